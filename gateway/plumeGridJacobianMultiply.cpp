// plumeGridJacobianMultiply host entry point: W = plumeGridJacobianMultiply(TD,
// RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount, Y, flag), the Jacobian-multiply
// convention of least-squares solvers, for the Jacobian J plumeGrid returns:
// flag > 0 J * Y, flag < 0 J' * Y, flag == 0 J' * (J * Y), without forming J
// and with the bits of the host's own products. The argument rules
// (gateway/arguments.hpp) run before the first output is created, and each
// error call leaves this function for good, so nothing here may own a
// resource or need a destructor.

#include "host_arrays.hpp"
#include "outputs.hpp"

#include "products.hpp"

#include <cstddef>
#include <limits>

namespace {

constexpr plumegrid::ModuleForm kForm{"plumeGridJacobianMultiply", plumegrid::Operand::YAndFlag, 1,
                                      0};

// cells x K elements of working memory for J * Y, through the host's
// allocator. A count that does not fit size_t asks for SIZE_MAX elements,
// which no allocator has: the host raises its own error.
double* allocateProduct(std::size_t cells, std::size_t cols) {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    return plumegrid::outputs::allocateScratch<double>(
        cols == 0 || cells <= most / cols ? cells * cols : most);
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const plumegrid::DecodedCall call = plumegrid::gateway::readArguments(kForm, nlhs, nrhs, prhs);
    const std::size_t n = call.sampleCount, cells = call.grid.cells();
    const std::size_t columns = call.operand.cols;
    const plumegrid::SplineCall spline = plumegrid::splineCall(call.TD, call.RD, n, call.grid);
    const double* Y = call.operand.data;

    if (call.flag > 0.0) {
        plhs[0] = plumegrid::outputs::createFullOutput(cells, columns);
        plumegrid::jacobianTimes(
            spline, Y, columns, mxGetPr(plhs[0]),
            plumegrid::outputs::KernelScratch(spline, plumegrid::dispatch::Kernel::jacobianTimes)
                .get());
    } else if (call.flag < 0.0) {
        plhs[0] = plumegrid::outputs::createFullOutput(n, columns);
        plumegrid::splineGradient(spline, Y, columns, mxGetPr(plhs[0]), nullptr);
    } else if (n == 0) {
        // Nothing to add up, and J * Y is not needed.
        plhs[0] = plumegrid::outputs::createFullOutput(0, columns);
    } else {
        plhs[0] = plumegrid::outputs::createFullOutput(n, columns);
        double* scratch = allocateProduct(cells, columns);
        plumegrid::jacobianNormalTimes(spline, Y, columns, scratch, mxGetPr(plhs[0]));
        mxFree(scratch);
    }
}
