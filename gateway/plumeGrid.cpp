// plumeGrid: [density, jacobian] = plumeGrid(TD, RD, tdLo, tdHi, tdCount,
// rdLo, rdHi, rdCount).
//
// Written once over the host adapter (gateway/module_entry.hpp), built once
// per host interface. The argument rules (gateway/arguments.hpp) run before
// the first output is created.

#include "module_entry.hpp"

#include "density.hpp"

#include <cstdint>

namespace {

constexpr plumegrid::ModuleForm kForm{"plumeGrid", plumegrid::Operand::None, 2, 2};

template <typename Host> void plumeGrid(Host& host) {
    const plumegrid::DecodedCall call = host.arguments(kForm);
    const std::uint64_t sampleCount = call.sampleCount;
    const std::uint64_t cellCount = call.grid.cells();
    const plumegrid::SplineCall spline =
        plumegrid::splineCall(call.TD, call.RD, sampleCount, call.grid);
    const plumegrid::dispatch::Kernel kernel = call.wantJacobian
                                                   ? plumegrid::dispatch::Kernel::densityJacobian
                                                   : plumegrid::dispatch::Kernel::density;

    // The kernel writes every element of both outputs; its scratch (none for
    // most grids) only speeds it up.
    double* density = host.fullOutput(0, cellCount, 1);
    double* scratch = plumegrid::gateway::kernelScratch(host, spline, kernel);
    if (!call.wantJacobian) {
        plumegrid::splineDensity(spline, density, scratch);
    } else {
        const auto jacobian = host.sparseOutput(1, cellCount, sampleCount, 16 * sampleCount);
        plumegrid::splineDensityJacobian(spline, density, jacobian, scratch);
    }
    if (scratch) host.release(scratch);
}

} // namespace

PLUMEGRID_MODULE(plumeGrid, plumeGrid)
