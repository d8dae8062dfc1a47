// One kernel call as every code path behind the entry points sees it: the
// samples, the grid they are spread over, and the factors derived from them
// once per call (never inside a sample loop).
#pragma once

#include "plumegrid/stencil.hpp"

#include <cstdint>

namespace plumegrid {

// The grid as a caller describes it: bounds and node count of each axis.
struct GridSpec {
    double tdLo, tdHi;
    std::uint64_t tdCount;
    double rdLo, rdHi;
    std::uint64_t rdCount;

    std::uint64_t cells() const { return tdCount * rdCount; }
};

struct SplineCall {
    const double* TD;
    const double* RD;
    std::uint64_t sampleCount;
    GridAxis tdAxis, rdAxis;
    double invN;    // 1 / N: the mass of one sample
    double invNh;   // 1 / (N * tdStep): d weight / d TD is slope / tdStep, times the mass
    double invNhRD; // 1 / (N * rdStep): the same for RD
    // The samples' masses (a weighted call: the user's weights, which the
    // kernel calls masses so that "weight" is always the spline's): null
    // gives every sample the mass invN and the slope
    // factors invNh and invNhRD; otherwise sample i carries mass[i] and the
    // slope factors mass[i] / tdStep and mass[i] / rdStep, each one rounding
    // (so not invNh's bits when every mass[i] is 1 / N).
    const double* mass;

    std::uint64_t cells() const { return tdAxis.count * rdAxis.count; }
};

inline SplineCall splineCall(const double* TD, const double* RD, std::uint64_t sampleCount,
                             const GridSpec& grid) {
    const GridAxis tdAxis = gridAxis(grid.tdLo, grid.tdHi, grid.tdCount);
    const GridAxis rdAxis = gridAxis(grid.rdLo, grid.rdHi, grid.rdCount);
    const double n = static_cast<double>(sampleCount);
    return {TD,
            RD,
            sampleCount,
            tdAxis,
            rdAxis,
            1.0 / n,
            1.0 / (n * tdAxis.step),
            1.0 / (n * rdAxis.step),
            nullptr};
}

} // namespace plumegrid
