// plumeGridGrad: [gTD, gRD] = plumeGridGrad(TD, RD, tdLo, tdHi, tdCount, rdLo,
// rdHi, rdCount, G).
//
// The gradient of sum(G .* density) with respect to every sample, J' * G for
// the Jacobian plumeGrid returns, without forming J: memory O(N K), the bits
// of the host's own J' * G. The argument rules (gateway/arguments.hpp) run
// before the first output is created. Written once over the host adapter
// (gateway/module_entry.hpp).

#include "module_entry.hpp"

#include "plumegrid/products.hpp"

#include <cstddef>

namespace {

constexpr const plumegrid::ModuleForm& kForm = plumegrid::moduleForm("plumeGridGrad");

template <typename Host> void plumeGridGrad(Host& host) {
    const plumegrid::DecodedCall shape = host.arguments(kForm);
    const std::size_t n = shape.sampleCount, columns = shape.operand.cols;
    double* gTD = host.fullOutput(0, n, columns);
    double* gRD = host.outputCount() >= 2 ? host.fullOutput(1, n, columns) : nullptr;
    // The inputs' data after the outputs (a lazy input is built by this).
    const plumegrid::DecodedCall call = host.inputData(shape);
    const plumegrid::SplineCall spline = plumegrid::splineCallOf(call);
    const unsigned workers = plumegrid::gateway::workersOf(kForm, call);
    plumegrid::jacobianTransposeTimes(
        spline, call.operand.data, columns, gTD, gRD,
        plumegrid::dispatch::plan(spline, plumegrid::dispatch::Kernel::gradient, nullptr, workers));
}

} // namespace

PLUMEGRID_MODULE(plumeGridGrad, plumeGridGrad)
