// plumeGridJacobianMultiply: W = plumeGridJacobianMultiply(TD, RD, tdLo, tdHi,
// tdCount, rdLo, rdHi, rdCount, Y, flag), the Jacobian-multiply convention of
// least-squares solvers, for the Jacobian J plumeGrid returns: flag > 0
// J * Y, flag < 0 J' * Y, flag == 0 J' * (J * Y), without forming J and with
// the bits of the host's own products. The argument rules
// (gateway/arguments.hpp) run before the first output is created. Written
// once over the host adapter (gateway/module_entry.hpp).

#include "module_entry.hpp"

#include "plumegrid/products.hpp"

#include <cstddef>

namespace {

constexpr const plumegrid::ModuleForm& kForm = plumegrid::moduleForm("plumeGridJacobianMultiply");

template <typename Host> void plumeGridJacobianMultiply(Host& host) {
    const plumegrid::DecodedCall shape = host.arguments(kForm);
    const std::size_t n = shape.sampleCount, cells = shape.grid.cells();
    const std::size_t columns = shape.operand.cols;
    const plumegrid::Variables v = shape.variables;
    using plumegrid::dispatch::Kernel;
    const unsigned workers = plumegrid::gateway::workersOf(kForm, shape);
    // N, or 2 N for the variables [TD; RD].
    const std::size_t rows = plumegrid::variableRows(plumegrid::splineCallOf(shape), v);
    // Each branch makes its output (and J * Y's buffer) before the inputs'
    // data are fetched, which builds a lazy input; the kernel's own scratch
    // comes after, as its size depends on the samples' order.
    if (shape.flag > 0.0) {
        double* W = host.fullOutput(0, cells, columns);
        const plumegrid::DecodedCall call = host.inputData(shape);
        const plumegrid::SplineCall spline = plumegrid::splineCallOf(call);
        double* scratch =
            plumegrid::gateway::kernelScratch(host, spline, Kernel::jacobianTimes, workers);
        plumegrid::jacobianTimes(
            spline, v, call.operand.data, columns, W,
            plumegrid::dispatch::plan(spline, Kernel::jacobianTimes, scratch, workers));
        if (scratch) host.release(scratch);
    } else if (shape.flag < 0.0) {
        double* W = host.fullOutput(0, rows, columns);
        const plumegrid::DecodedCall call = host.inputData(shape);
        const plumegrid::SplineCall spline = plumegrid::splineCallOf(call);
        plumegrid::jacobianTransposeTimes(
            spline, v, call.operand.data, columns, W,
            plumegrid::dispatch::plan(spline, Kernel::gradient, nullptr, workers));
    } else if (n == 0) {
        // Nothing to add up, and J * Y is not needed.
        host.fullOutput(0, 0, columns);
    } else {
        double* W = host.fullOutput(0, rows, columns);
        // cells x K fits: the argument rules size this buffer too.
        double* JY = host.template scratch<double>(cells * columns);
        const plumegrid::DecodedCall call = host.inputData(shape);
        const plumegrid::SplineCall spline = plumegrid::splineCallOf(call);
        // J * Y's own scratch, as for flag > 0 (none for most grids).
        double* scratch =
            plumegrid::gateway::kernelScratch(host, spline, Kernel::jacobianTimes, workers);
        plumegrid::jacobianNormalTimes(
            spline, v, call.operand.data, columns, JY, W,
            plumegrid::dispatch::plan(spline, Kernel::jacobianTimes, scratch, workers),
            plumegrid::dispatch::plan(spline, Kernel::gradient, nullptr, workers));
        if (scratch) host.release(scratch);
        host.release(JY);
    }
}

} // namespace

PLUMEGRID_MODULE(plumeGridJacobianMultiply, plumeGridJacobianMultiply)
