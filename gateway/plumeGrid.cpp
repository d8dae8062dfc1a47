// plumeGrid host entry point: [density, jacobian] = plumeGrid(TD, RD, tdLo, tdHi,
// tdCount, rdLo, rdHi, rdCount).
//
// The one source serves every host. The build picks the host's "mex.h": GNU
// Octave's (64-bit mwIndex), MATLAB's with its 32-bit index interface, or the
// test stand-in's 32-bit one. The argument rules (gateway/arguments.hpp) run
// before the first output is created, and each error call leaves this function
// for good, so nothing here may own a resource or need a destructor.

#include "host_arrays.hpp"

#include "density.hpp"
#include "outputs.hpp"

#include <cstdint>

namespace {

using plumegrid::gateway::HostIndex;

constexpr plumegrid::ModuleForm kForm{"plumeGrid", plumegrid::Operand::None, 2, 2};

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const plumegrid::DecodedCall call = plumegrid::gateway::readArguments(kForm, nlhs, nrhs, prhs);
    const double* TD = call.TD;
    const double* RD = call.RD;
    const std::uint64_t sampleCount = call.sampleCount;
    const std::uint64_t cellCount = call.grid.cells();
    const bool wantJacobian = call.wantJacobian;
    const std::uint64_t capacity = 16 * sampleCount;

    // The kernel writes every element of both outputs.
    plhs[0] = plumegrid::outputs::createFullOutput(cellCount, 1);
    double* density = mxGetPr(plhs[0]);
    if (!wantJacobian) {
        const plumegrid::SplineCall spline = plumegrid::splineCall(TD, RD, sampleCount, call.grid);
        plumegrid::splineDensity(
            spline, density,
            plumegrid::outputs::KernelScratch(spline, plumegrid::dispatch::Kernel::density).get());
        return;
    }

    const plumegrid::outputs::SparseOutput out =
        plumegrid::outputs::createSparseOutput(cellCount, sampleCount, capacity);
    plhs[1] = out.array;
    const plumegrid::BasicSparseView<HostIndex> jacobian{
        out.values,
        reinterpret_cast<HostIndex*>(out.rows),
        reinterpret_cast<HostIndex*>(out.colStart),
        static_cast<HostIndex>(capacity),
        static_cast<HostIndex>(cellCount),
        static_cast<HostIndex>(sampleCount),
    };
    const plumegrid::SplineCall spline = plumegrid::splineCall(TD, RD, sampleCount, call.grid);
    plumegrid::splineDensityJacobian(
        spline, density, jacobian,
        plumegrid::outputs::KernelScratch(spline, plumegrid::dispatch::Kernel::densityJacobian)
            .get());
}
