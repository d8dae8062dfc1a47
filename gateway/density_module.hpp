// The body of plumeGrid and plumeGridDensity: [density, jacobian] of a call,
// the second only when asked for. plumeGridDensity takes the name-value
// option 'Weights' (sample i carries mass W(i) instead of 1 / N; its
// Jacobian's slope factor is W(i) / tdStep); plumeGrid keeps its eight
// arguments. The argument rules (gateway/arguments.hpp) run before the first
// output is created.
#pragma once

#include "module_entry.hpp"

#include "plumegrid/density.hpp"

#include <cstdint>

namespace plumegrid::gateway {

template <typename Host> void densityModule(Host& host, const ModuleForm& form) {
    const DecodedCall call = host.arguments(form);
    const std::uint64_t sampleCount = call.sampleCount;
    const std::uint64_t cellCount = call.grid.cells();
    const SplineCall spline = splineCallOf(call);
    const dispatch::Kernel kernel =
        call.wantJacobian ? dispatch::Kernel::densityJacobian : dispatch::Kernel::density;

    // The kernel writes every element of both outputs; its scratch (none for
    // most grids) only speeds it up.
    double* density = host.fullOutput(0, cellCount, 1);
    double* scratch = kernelScratch(host, spline, kernel);
    if (!call.wantJacobian) {
        splineDensity(spline, density, scratch);
    } else {
        const auto jacobian = host.sparseOutput(1, cellCount, sampleCount, 16 * sampleCount);
        splineDensityJacobian(spline, density, jacobian, scratch);
    }
    if (scratch) host.release(scratch);
}

} // namespace plumegrid::gateway
