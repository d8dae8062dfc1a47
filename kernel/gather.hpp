// The engine's gather, one sample at a time: for each sample and column of a
// grid operand A, +0.0 plus value * A(cell) over the sample's 16 cells in
// storage order, the values tdFactor[j] * rdFactor[m] of a configuration.
// That is a host's top-level product M' * A of the materialised fixed-layout
// matrix M with those values. The reference every faster gather must match
// bit for bit, and its path for samples near a border.
#pragma once

#include "call.hpp"
#include "engine.hpp"

#include <cstdint>

namespace plumegrid::engine {

// What a gather's value is made of: each axis's weight or slope, times a
// call-wide scale where the axis has one.
struct GatherValues {
    Factor td, rd;
    bool tdScaled, rdScaled;
    double tdScale, rdScale;
};

// S, the spreading matrix without a mass: R.weight[m] * T.weight[j].
inline GatherValues spreadingValues() {
    return {Factor::weight, Factor::weight, false, false, 1.0, 1.0};
}

inline AxisFactors gatherFactors(const AxisStencil& s, Factor kind, bool scaled, double scale) {
    return scaled ? axisFactors(s, kind, scale) : axisFactors(s, kind);
}

// Samples [first, last) of out (N x K) = M' * A for A (cells x K).
inline void gather(const SplineCall& c, const GatherValues& v, std::uint64_t first,
                   std::uint64_t last, const double* A, std::uint64_t columns, double* out) {
    const std::uint64_t n = c.sampleCount, cells = c.cells();
    for (std::uint64_t i = first; i < last; ++i) {
        const SampleStencils s = locate(c, i, v.td == Factor::slope, v.rd == Factor::slope);
        const SampleCells e =
            sampleCells(s, c.tdAxis.count, gatherFactors(s.td, v.td, v.tdScaled, v.tdScale),
                        gatherFactors(s.rd, v.rd, v.rdScaled, v.rdScale));
        for (std::uint64_t k = 0; k < columns; ++k) {
            const double* a = A + cells * k;
            double sum = 0.0;
            for (int q = 0; q < 16; ++q)
                sum += e.value[q] * a[e.cell[q]];
            out[i + n * k] = sum;
        }
    }
}

} // namespace plumegrid::engine
