#include "density.hpp"

#include "stencil.hpp"

#include <cstddef>

namespace plumegrid {

namespace {

void zeroFill(double* density, std::uint64_t cells) {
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

} // namespace

void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount, double tdLo,
                   double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                   std::uint64_t rdCount, double* density) {
    const GridAxis tdAxis = gridAxis(tdLo, tdHi, tdCount);
    const GridAxis rdAxis = gridAxis(rdLo, rdHi, rdCount);
    const double invN = 1.0 / static_cast<double>(sampleCount);

    zeroFill(density, tdCount * rdCount);
    for (std::uint64_t i = 0; i < sampleCount; ++i) {
        const AxisStencil t = axisStencil(TD[i], tdAxis, false);
        const AxisStencil r = axisStencil(RD[i], rdAxis, false);
        const RowOffsets o = rowOffsets(r, tdCount);
        for (int j = 0; j < 4; ++j) {
            addTdSlot(density, static_cast<std::uint64_t>(t.node[j]), invN * t.weight[j], r, o);
        }
    }
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    const GridAxis tdAxis = gridAxis(tdLo, tdHi, tdCount);
    const GridAxis rdAxis = gridAxis(rdLo, rdHi, rdCount);
    const double invN = 1.0 / static_cast<double>(sampleCount);
    // d weight / d TD = slope / tdStep; with the mass 1/N this is the one factor.
    const double invNh = 1.0 / (static_cast<double>(sampleCount) * tdAxis.step);

    zeroFill(density, tdCount * rdCount);
    Index entry = 0;
    for (std::uint64_t i = 0; i < sampleCount; ++i) {
        const AxisStencil t = axisStencil(TD[i], tdAxis, true);
        const AxisStencil r = axisStencil(RD[i], rdAxis, false);
        const RowOffsets o = rowOffsets(r, tdCount);

        jacobian.colStart[i] = entry;
        double* values = jacobian.values + entry;
        Index* rows = jacobian.rowIndex + entry;
        entry += 16;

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
    jacobian.colStart[sampleCount] = entry;
}

template void splineDensityJacobian<std::int32_t>(const double*, const double*, std::uint64_t,
                                                  double, double, std::uint64_t, double, double,
                                                  std::uint64_t, double*, SparseView);
template void splineDensityJacobian<std::int64_t>(const double*, const double*, std::uint64_t,
                                                  double, double, std::uint64_t, double, double,
                                                  std::uint64_t, double*,
                                                  BasicSparseView<std::int64_t>);

} // namespace plumegrid
