// The engine's gather, one sample at a time: for each sample and column of a
// grid operand A, +0.0 plus value * A(cell) over the sample's 16 cells in
// storage order, the values tdFactor[j] * rdFactor[m] of a configuration.
// That is a host's top-level product M' * A of the materialised fixed-layout
// matrix M with those values: S' * F (the interpolation) and J' * G (the
// gradient, with its RD mirror read from the same cells). The reference every
// faster gather must match bit for bit, and its path for samples near a
// border.
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"

#include <cstdint>

namespace plumegrid::engine {

// What a gather's value is made of: each axis's weight or slope, times a
// scale (one per call or one per sample) where the axis has one.
struct GatherValues {
    Factor td, rd;
    bool tdScaled, rdScaled;
    SampleScale tdScale, rdScale;
};

// S, the spreading matrix without a mass: R.weight[m] * T.weight[j].
inline GatherValues spreadingValues() {
    return {Factor::weight, Factor::weight, false, false, callScale(1.0), callScale(1.0)};
}

// J_axis: the slope along the axis times its slope factor, the weight along
// the other (jacobianFactors).
inline GatherValues jacobianValues(const SplineCall& c, Axis axis) {
    if (axis == Axis::td)
        return {Factor::slope, Factor::weight, true, false, slopeOf(c, Axis::td), callScale(1.0)};
    return {Factor::weight, Factor::slope, false, true, callScale(1.0), slopeOf(c, Axis::rd)};
}

// A gather's values and where they go: out[i + stride * k].
struct GatherTarget {
    GatherValues values;
    double* out;
    std::uint64_t stride;
};

inline AxisFactors gatherFactors(const AxisStencil& s, Factor kind, bool scaled,
                                 const SampleScale& scale, std::uint64_t i) {
    return scaled ? axisFactors(s, kind, scale.at(i)) : axisFactors(s, kind);
}

// Samples [first, last) of every target's M' * A for A (cells x K); targets
// of one call share the samples' stencils and A's reads.
template <int count>
inline void gather(const SplineCall& c, const GatherTarget (&targets)[count], std::uint64_t first,
                   std::uint64_t last, const double* A, std::uint64_t columns) {
    const std::uint64_t cells = c.cells();
    bool tdSlopes = false, rdSlopes = false;
    for (const GatherTarget& t : targets) {
        tdSlopes = tdSlopes || t.values.td == Factor::slope;
        rdSlopes = rdSlopes || t.values.rd == Factor::slope;
    }
    for (std::uint64_t i = first; i < last; ++i) {
        const SampleStencils s = locate(c, i, tdSlopes, rdSlopes);
        SampleCells e[count];
        for (int q = 0; q < count; ++q) {
            const GatherValues& v = targets[q].values;
            e[q] =
                sampleCells(s, c.tdAxis.count, gatherFactors(s.td, v.td, v.tdScaled, v.tdScale, i),
                            gatherFactors(s.rd, v.rd, v.rdScaled, v.rdScale, i));
        }
        for (std::uint64_t k = 0; k < columns; ++k) {
            const double* a = A + cells * k;
            for (int q = 0; q < count; ++q) {
                double sum = 0.0;
                for (int slot = 0; slot < 16; ++slot)
                    sum += e[q].value[slot] * a[e[q].cell[slot]];
                targets[q].out[i + targets[q].stride * k] = sum;
            }
        }
    }
}

// One target, out N x K (column k `stride` doubles after column k - 1).
inline void gather(const SplineCall& c, const GatherValues& v, std::uint64_t first,
                   std::uint64_t last, const double* A, std::uint64_t columns, double* out,
                   std::uint64_t stride) {
    const GatherTarget t[1] = {{v, out, stride}};
    gather(c, t, first, last, A, columns);
}
inline void gather(const SplineCall& c, const GatherValues& v, std::uint64_t first,
                   std::uint64_t last, const double* A, std::uint64_t columns, double* out) {
    const GatherTarget t[1] = {{v, out, c.sampleCount}};
    gather(c, t, first, last, A, columns);
}

} // namespace plumegrid::engine
