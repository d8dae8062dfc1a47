// The straightforward transcription of both kernels: one sample at a time, one
// stencil per axis, sixteen scalar additions. It is the fallback on machines
// without the vector path and the reference that path must match bit for bit
// (the tests and the benchmark compare the two).
#pragma once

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

// Samples [first, last) of splineDensity into an already zero-filled grid.
inline void accumulate(const double* TD, const double* RD, std::uint64_t first, std::uint64_t last,
                       const GridAxis& tdAxis, const GridAxis& rdAxis, double invN,
                       double* density) {
    for (std::uint64_t i = first; i < last; ++i) {
        const AxisStencil t = axisStencil(TD[i], tdAxis, false);
        const AxisStencil r = axisStencil(RD[i], rdAxis, false);
        const RowOffsets o = rowOffsets(r, tdAxis.count);
        for (int j = 0; j < 4; ++j) {
            addTdSlot(density, static_cast<std::uint64_t>(t.node[j]), invN * t.weight[j], r, o);
        }
    }
}

// Samples [first, last) of splineDensityJacobian: density additions and columns
// first .. last - 1, including their column starts.
template <typename Index>
void accumulateWithJacobian(const double* TD, const double* RD, std::uint64_t first,
                            std::uint64_t last, const GridAxis& tdAxis, const GridAxis& rdAxis,
                            double invN, double invNh, double* density,
                            BasicSparseView<Index> jacobian) {
    for (std::uint64_t i = first; i < last; ++i) {
        const AxisStencil t = axisStencil(TD[i], tdAxis, true);
        const AxisStencil r = axisStencil(RD[i], rdAxis, false);
        const RowOffsets o = rowOffsets(r, tdAxis.count);

        const Index entry = static_cast<Index>(16 * i);
        jacobian.colStart[i] = entry;
        double* values = jacobian.values + entry;
        Index* rows = jacobian.rowIndex + entry;

        for (int j = 0; j < 4; ++j) {
            const std::uint64_t tdNode = static_cast<std::uint64_t>(t.node[j]);
            const double a = invN * t.weight[j];
            const double b = invNh * t.slope[j];
            addTdSlot(density, tdNode, a, r, o);
            for (int m = 0; m < 4; ++m) {
                rows[4 * j + m] = static_cast<Index>(tdNode + o.at[m]);
                values[4 * j + m] = b * r.weight[m];
            }
        }
    }
}

// What both kernels derive once per call: the two axes, the sample mass
// invN = 1/N and invNh = 1/(N * tdStep) (d weight / d TD = slope / tdStep, times
// the mass). Computed once, never inside the sample loop.
struct CallFactors {
    GridAxis tdAxis, rdAxis;
    double invN, invNh;
};

inline CallFactors callFactors(std::uint64_t sampleCount, double tdLo, double tdHi,
                               std::uint64_t tdCount, double rdLo, double rdHi,
                               std::uint64_t rdCount) {
    const GridAxis tdAxis = gridAxis(tdLo, tdHi, tdCount);
    const double n = static_cast<double>(sampleCount);
    return {tdAxis, gridAxis(rdLo, rdHi, rdCount), 1.0 / n, 1.0 / (n * tdAxis.step)};
}

// The whole kernels on this path alone: the reference for the vector path.
inline void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount,
                          double tdLo, double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                          std::uint64_t rdCount, double* density) {
    const CallFactors f = callFactors(sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount);
    zeroFill(density, tdCount * rdCount);
    accumulate(TD, RD, 0, sampleCount, f.tdAxis, f.rdAxis, f.invN, density);
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    const CallFactors f = callFactors(sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount);
    zeroFill(density, tdCount * rdCount);
    accumulateWithJacobian(TD, RD, 0, sampleCount, f.tdAxis, f.rdAxis, f.invN, f.invNh, density,
                           jacobian);
    jacobian.colStart[sampleCount] = static_cast<Index>(16 * sampleCount);
}

} // namespace plumegrid::scalar
