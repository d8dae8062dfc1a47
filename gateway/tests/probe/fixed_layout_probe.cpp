// A test-only module: [JTD, JRD] = fixedLayoutProbe(TD, RD, tdLo, tdHi,
// tdCount, rdLo, rdHi, rdCount[, 'Weights', W]), the fixed-layout Jacobians
// with respect to TD and RD (16 entries per sample in slot order, masked
// slots as explicit zeros on node 0; with weights, slope factors W(i) / step)
// that the products are defined by, so that tests can form the host's own
// products of them. Never a public module.
#include "module_entry.hpp"

#include "jacobian_columns.hpp"
#include "plumegrid/density.hpp"

namespace {

constexpr plumegrid::ModuleForm kForm{"fixedLayoutProbe", plumegrid::Operand::None, 2, 1,
                                      plumegrid::kWeights};

template <typename Host> void fixedLayoutProbe(Host& host) {
    const plumegrid::DecodedCall call = host.inputData(host.arguments(kForm));
    const std::uint64_t n = call.sampleCount, cells = call.grid.cells();
    const plumegrid::SplineCall spline = plumegrid::splineCallOf(call);
    plumegrid::scalar::jacobianColumns(spline, plumegrid::engine::Axis::td,
                                       host.sparseOutput(0, cells, n, 16 * n));
    if (host.outputCount() >= 2)
        plumegrid::scalar::jacobianColumns(spline, plumegrid::engine::Axis::rd,
                                           host.sparseOutput(1, cells, n, 16 * n));
}

} // namespace

PLUMEGRID_MODULE(fixedLayoutProbe, fixedLayoutProbe)
