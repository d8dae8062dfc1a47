// The straightforward transcription of both kernels: one sample at a time, one
// stencil per axis, sixteen scalar additions. It is the fallback on machines
// without the vector path and the reference that path must match bit for bit
// (the tests and the benchmark compare the two).
#pragma once

#include "call.hpp"
#include "density.hpp"
#include "stencil.hpp"

#include <cstdint>

namespace plumegrid::scalar {

inline void zeroFill(double* density, std::uint64_t cells) {
    for (std::uint64_t c = 0; c < cells; ++c)
        density[c] = 0.0;
}

// The four RD row offsets of one sample, formed once and reused by every TD slot.
struct RowOffsets {
    std::uint64_t at[4];
};

inline RowOffsets rowOffsets(const AxisStencil& r, std::uint64_t tdCount) {
    RowOffsets o;
    for (int m = 0; m < 4; ++m)
        o.at[m] = static_cast<std::uint64_t>(r.node[m]) * tdCount;
    return o;
}

// Adds the products of one TD slot; RD slots in order, written out in full.
inline void addTdSlot(double* density, std::uint64_t tdNode, double a, const AxisStencil& r,
                      const RowOffsets& o) {
    density[tdNode + o.at[0]] += r.weight[0] * a;
    density[tdNode + o.at[1]] += r.weight[1] * a;
    density[tdNode + o.at[2]] += r.weight[2] * a;
    density[tdNode + o.at[3]] += r.weight[3] * a;
}

// Sample i of splineDensity, added into the grid.
inline void addSample(const SplineCall& c, std::uint64_t i, double* density) {
    const AxisStencil t = axisStencil(c.TD[i], c.tdAxis, false);
    const AxisStencil r = axisStencil(c.RD[i], c.rdAxis, false);
    const RowOffsets o = rowOffsets(r, c.tdAxis.count);
    for (int j = 0; j < 4; ++j)
        addTdSlot(density, static_cast<std::uint64_t>(t.node[j]), c.invN * t.weight[j], r, o);
}

// Sample i of splineDensityJacobian: its density additions and column i,
// including its column start.
template <typename Index>
void addSampleWithJacobian(const SplineCall& c, std::uint64_t i, double* density,
                           BasicSparseView<Index> jacobian) {
    const AxisStencil t = axisStencil(c.TD[i], c.tdAxis, true);
    const AxisStencil r = axisStencil(c.RD[i], c.rdAxis, false);
    const RowOffsets o = rowOffsets(r, c.tdAxis.count);

    const Index entry = static_cast<Index>(16 * i);
    jacobian.colStart[i] = entry;
    double* values = jacobian.values + entry;
    Index* rows = jacobian.rowIndex + entry;

    for (int j = 0; j < 4; ++j) {
        const std::uint64_t tdNode = static_cast<std::uint64_t>(t.node[j]);
        const double a = c.invN * t.weight[j];
        const double b = c.invNh * t.slope[j];
        addTdSlot(density, tdNode, a, r, o);
        for (int m = 0; m < 4; ++m) {
            rows[4 * j + m] = static_cast<Index>(tdNode + o.at[m]);
            values[4 * j + m] = b * r.weight[m];
        }
    }
}

// Samples [first, last) into an already zero-filled grid (and their columns),
// out of line in density.cpp. The vector path runs its tails through these and
// its border samples through addSample and addSampleWithJacobian above.
void addSamples(const SplineCall& c, std::uint64_t first, std::uint64_t last, double* density);
template <typename Index>
void addSamplesWithJacobian(const SplineCall& c, std::uint64_t first, std::uint64_t last,
                            double* density, BasicSparseView<Index> jacobian);
extern template void addSamplesWithJacobian<std::int32_t>(const SplineCall&, std::uint64_t,
                                                          std::uint64_t, double*, SparseView);
extern template void addSamplesWithJacobian<std::int64_t>(const SplineCall&, std::uint64_t,
                                                          std::uint64_t, double*,
                                                          BasicSparseView<std::int64_t>);

// The whole kernels on this path alone: the reference for the vector path.
void splineDensity(const SplineCall& c, double* density);
template <typename Index>
void splineDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian);
extern template void splineDensityJacobian<std::int32_t>(const SplineCall&, double*, SparseView);
extern template void splineDensityJacobian<std::int64_t>(const SplineCall&, double*,
                                                         BasicSparseView<std::int64_t>);

} // namespace plumegrid::scalar
