// The canonical Jacobian one sample at a time: the reference every faster path
// of canonicalJacobian must match bit for bit, and the path for samples near
// a border.
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/sparse_view.hpp"
#include "plumegrid/stencil.hpp"

#include <cmath>
#include <cstdint>

namespace plumegrid::scalar {

// The distinct nodes the four slots of one sample land on, ascending. Inside
// slots occupy consecutive nodes; masked slots all land on node 0, which then
// comes first, holding the inside slot on node 0 too if there is one.
struct AxisNodes {
    int count;            // 1 to 4
    std::int32_t node[4]; // ascending
    int slot[4];          // the inside slot on node[p], or -1 when only masked slots land there
    bool masked;          // some slot is outside the grid (its entries are on node 0)
    double t;             // the fraction the inside slots' weights and slopes come from
};

// Same position, floor, fraction and inside test as axisStencil.
inline AxisNodes axisNodes(double x, const GridAxis& axis) {
    double u;
    stencilPosition(x, axis.lo, axis.step, u);
    const double f = std::floor(u);
    const NodeRange r = nodeRange(f, axis.count);
    AxisNodes a{};
    a.t = u - f;
    a.masked = r.masked;
    if (a.masked && (r.last < r.first || r.first > 0)) {
        a.node[0] = 0;
        a.slot[0] = -1;
        a.count = 1;
    }
    for (std::int64_t n = r.first; n <= r.last; ++n, ++a.count) {
        a.node[a.count] = static_cast<std::int32_t>(n);
        a.slot[a.count] = static_cast<int>(r.k + 2 - n);
    }
    return a;
}

// The stored value of a masked entry of the fixed layout: +-0 for a finite
// slope factor (invNh, or the sample's mass / tdStep), otherwise NaN. The
// same two products, so the same bits.
inline double maskedValue(double slope) {
    return (slope * 0.0) * 0.0;
}

// Column i of sample i from entry `entry` on; returns the entry after the
// column. Without `store`, only that count: nothing is written.
template <typename Index, bool store = true>
Index addCanonicalSample(const SplineCall& c, std::uint64_t i, BasicSparseView<Index> jacobian,
                         Index entry) {
    const AxisNodes tn = axisNodes(c.TD[i], c.tdAxis);
    const AxisNodes rn = axisNodes(c.RD[i], c.rdAxis);
    // Only the inside slots' values are read.
    double tdSlope[4], rdWeight[4];
    stencilSlopes(tn.t, tdSlope);
    stencilWeights(rn.t, rdWeight);
    const std::uint64_t tdCount = c.tdAxis.count;

    if constexpr (store) jacobian.colStart[i] = entry;
    const double slope = engine::slopeOf(c, engine::Axis::td).at(i);
    const double masked = maskedValue(slope);
    for (int q = 0; q < rn.count; ++q) {
        const std::uint64_t offset = static_cast<std::uint64_t>(rn.node[q]) * tdCount;
        const bool rdMasked = rn.masked && rn.node[q] == 0;
        for (int p = 0; p < tn.count; ++p) {
            const bool maskedHere = rdMasked || (tn.masked && tn.node[p] == 0);
            double v = masked;
            if (tn.slot[p] >= 0 && rn.slot[q] >= 0) {
                v = (slope * tdSlope[tn.slot[p]]) * rdWeight[rn.slot[q]];
                if (maskedHere) v = v + masked;
            }
            if (v != 0.0) {
                if constexpr (store) {
                    jacobian.rowIndex[entry] = static_cast<Index>(offset + tn.node[p]);
                    jacobian.values[entry] = v;
                }
                ++entry;
            }
        }
    }
    return entry;
}

// Every column and column start, from entry `entry` on (a chunk of a
// threaded call starts at its place); returns the entry after the last
// column, the stored count for a whole call. The final start is written
// when `close` (a chunk leaves it to the next); without `store` nothing is
// written, the count alone returned.
template <typename Index, bool store = true>
Index canonicalColumns(const SplineCall& c, BasicSparseView<Index> jacobian, Index entry = 0,
                       bool close = true) {
    for (std::uint64_t i = 0; i < c.sampleCount; ++i)
        entry = addCanonicalSample<Index, store>(c, i, jacobian, entry);
    if (store && close) jacobian.colStart[c.sampleCount] = entry;
    return entry;
}

} // namespace plumegrid::scalar
