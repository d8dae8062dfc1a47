// plumeGridInterp: V = plumeGridInterp(TD, RD, tdLo, tdHi, tdCount, rdLo,
// rdHi, rdCount, F).
//
// A grid field F (cells x K) at every sample with the density's kernel: S' * F
// for the cells x N spreading matrix S (values R.weight * T.weight in the
// Jacobian's fixed layout) without forming S, the bits of the host's own
// S' * F. Also the gradient of sum(G .* density) with respect to the samples'
// masses. The argument rules (gateway/arguments.hpp) run before the output
// is created. Written once over the host adapter (gateway/module_entry.hpp).

#include "module_entry.hpp"

#include "plumegrid/interp.hpp"

#include <cstddef>

namespace {

constexpr const plumegrid::ModuleForm& kForm = plumegrid::moduleForm("plumeGridInterp");

template <typename Host> void plumeGridInterp(Host& host) {
    const plumegrid::DecodedCall shape = host.arguments(kForm);
    const std::size_t n = shape.sampleCount, columns = shape.operand.cols;
    double* values = host.fullOutput(0, n, columns);
    // The inputs' data after the output (a lazy input is built by this).
    const plumegrid::DecodedCall call = host.inputData(shape);
    const plumegrid::SplineCall spline = plumegrid::splineCall(call.TD, call.RD, n, call.grid);
    const unsigned workers = plumegrid::gateway::workersOf(kForm, call);
    plumegrid::splineInterp(
        spline, call.operand.data, columns, values,
        plumegrid::dispatch::plan(spline, plumegrid::dispatch::Kernel::interp, nullptr, workers));
}

} // namespace

PLUMEGRID_MODULE(plumeGridInterp, plumeGridInterp)
