// A test-only module: S = spreadingMatrixProbe(TD, RD, tdLo, tdHi, tdCount,
// rdLo, rdHi, rdCount), the spreading matrix that plumeGridInterp multiplies
// with without forming it, materialised in the Jacobian's fixed layout (16
// entries per column in slot order, masked slots as explicit zeros on node 0),
// written out here from the stencils alone, so that the Octave tests can
// compare plumeGridInterp with Octave's own S' * F. Never installed.
#include "module_entry.hpp"

#include "plumegrid/stencil.hpp"

#include <cstdint>

namespace {

constexpr plumegrid::ModuleForm kForm{"spreadingMatrixProbe", plumegrid::Operand::None, 1, 1};

template <typename Host> void spreadingMatrixProbe(Host& host) {
    const plumegrid::DecodedCall call = host.inputData(host.arguments(kForm));
    const std::uint64_t n = call.sampleCount, tdCount = call.grid.tdCount;
    const plumegrid::GridAxis tdAxis = plumegrid::gridAxis(call.grid.tdLo, call.grid.tdHi, tdCount);
    const plumegrid::GridAxis rdAxis =
        plumegrid::gridAxis(call.grid.rdLo, call.grid.rdHi, call.grid.rdCount);
    const auto s = host.sparseOutput(0, call.grid.cells(), n, 16 * n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const plumegrid::AxisStencil t = plumegrid::axisStencil(call.TD[i], tdAxis, false);
        const plumegrid::AxisStencil r = plumegrid::axisStencil(call.RD[i], rdAxis, false);
        s.colStart[i] = static_cast<decltype(s.capacity)>(16 * i);
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                const std::uint64_t e = 16 * i + 4 * j + m;
                s.values[e] = r.weight[m] * t.weight[j];
                s.rowIndex[e] = static_cast<decltype(s.capacity)>(t.node[j] + tdCount * r.node[m]);
            }
    }
    s.colStart[n] = static_cast<decltype(s.capacity)>(16 * n);
}

} // namespace

PLUMEGRID_MODULE(spreadingMatrixProbe, spreadingMatrixProbe)
