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
    const DecodedCall shape = host.arguments(form);
    const std::uint64_t sampleCount = shape.sampleCount;
    const std::uint64_t cellCount = shape.grid.cells();
    const dispatch::Kernel kernel =
        shape.wantJacobian ? dispatch::Kernel::densityJacobian : dispatch::Kernel::density;

    // The kernel writes every element of both outputs. They come before the
    // samples' data (so that outputs that cannot be had stop the call before
    // a lazy input is built), the scratch after them: its size (none for
    // most grids) depends on the samples' order, and it only speeds the
    // kernel up.
    double* density = host.fullOutput(0, cellCount, 1);
    BasicSparseView<typename Host::Index> jacobian{};
    if (shape.wantJacobian)
        jacobian = host.sparseOutput(1, cellCount, sampleCount, 16 * sampleCount);
    const SplineCall spline = splineCallOf(host.inputData(shape));
    const unsigned workers = workersOf(form, shape);
    double* scratch = kernelScratch(host, spline, kernel, workers);
    const dispatch::Plan plan = dispatch::plan(spline, kernel, scratch, workers);
    if (!shape.wantJacobian) {
        splineDensity(spline, density, plan);
    } else {
        splineDensityJacobian(spline, density, jacobian, plan);
    }
    if (scratch) host.release(scratch);
}

} // namespace plumegrid::gateway
