// The steps every kernel shares, one sample at a time: locate the sample on
// both axes (stencil.hpp), form one factor per axis slot, and visit its 16
// cells in storage order (TD slot j major, RD slot m minor) with the value
// tdFactor[j] * rdFactor[m]. A kernel is a configuration of these: which
// factor each axis gives, which per-sample scale multiplies it, and what is
// read or written at each cell. engine_avx2.hpp is the same over four lanes.
//
// The factors of one product are never both NaN (weights and slopes are
// finite, a masked slot is +0.0), so the two operands' order does not matter
// for the bits; every sum below keeps the order of the cells.
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/stencil.hpp"

#include <cstdint>

namespace plumegrid::engine {

// What an axis contributes to a cell's value.
enum class Factor { weight, slope };

// The per-sample scale of a configuration: one value per call (the mass
// 1 / N, or 1 / (N * step) for slopes), or one per sample when perSample is
// not null (a mass per sample instead of 1 / N), divided by `step` for a
// slope factor.
struct SampleScale {
    double constant;
    const double* perSample;
    bool divided = false;
    double step = 1.0;

    double at(std::uint64_t i) const {
        if (!perSample) return constant;
        return divided ? perSample[i] / step : perSample[i];
    }
};

inline SampleScale callScale(double constant) {
    return {constant, nullptr};
}

// The density's per-sample scale: each sample's mass.
inline SampleScale massOf(const SplineCall& c) {
    return {c.invN, c.mass};
}

// The variable a derivative is taken with respect to.
enum class Axis { td, rd };

// The slope factor of a derivative along an axis: invNh (invNhRD), or the
// sample's mass divided by the step.
inline SampleScale slopeOf(const SplineCall& c, Axis axis) {
    if (axis == Axis::td) return {c.invNh, c.mass, true, c.tdAxis.step};
    return {c.invNhRD, c.mass, true, c.rdAxis.step};
}

// One sample on both axes; slopes only where asked for.
struct SampleStencils {
    AxisStencil td, rd;
};

inline SampleStencils locate(const SplineCall& c, std::uint64_t i, bool tdSlopes, bool rdSlopes) {
    return {axisStencil(c.TD[i], c.tdAxis, tdSlopes), axisStencil(c.RD[i], c.rdAxis, rdSlopes)};
}

// scale * (weight or slope) of every slot; masked slots give +-0.
struct AxisFactors {
    double at[4];
};

inline AxisFactors axisFactors(const AxisStencil& s, Factor kind, double scale) {
    const double* f = kind == Factor::weight ? s.weight : s.slope;
    return {{scale * f[0], scale * f[1], scale * f[2], scale * f[3]}};
}

// The same without a scale: the slot values themselves.
inline AxisFactors axisFactors(const AxisStencil& s, Factor kind) {
    const double* f = kind == Factor::weight ? s.weight : s.slope;
    return {{f[0], f[1], f[2], f[3]}};
}

// The factors of a Jacobian's values at sample i: the slope times the
// sample's slope factor on the derivative's axis, the weight on the other.
// J_TD's value is (slope * T.slope[j]) * R.weight[m], J_RD's
// T.weight[j] * (slope * R.slope[m]): the host's products of the same two
// doubles in either order.
struct JacobianFactors {
    AxisFactors td, rd;
};

inline JacobianFactors jacobianFactors(const SplineCall& c, const SampleStencils& s, Axis axis,
                                       std::uint64_t i) {
    const double scale = slopeOf(c, axis).at(i);
    if (axis == Axis::td)
        return {axisFactors(s.td, Factor::slope, scale), axisFactors(s.rd, Factor::weight)};
    return {axisFactors(s.td, Factor::weight), axisFactors(s.rd, Factor::slope, scale)};
}

inline SampleStencils locateFor(const SplineCall& c, std::uint64_t i, Axis axis) {
    return locate(c, i, axis == Axis::td, axis == Axis::rd);
}

// visit(e, cell, value) for the 16 cells e = 4 j + m in storage order, the
// cell of TD node a and RD node b at a + b * stride (tdCount for the
// Jacobian's rows, a padded stride for a scratch grid).
template <typename Visit>
PLUMEGRID_LANES_INLINE void visitCells(const SampleStencils& s, std::uint64_t stride,
                                       const AxisFactors& td, const AxisFactors& rd,
                                       Visit&& visit) {
    std::uint64_t row[4];
    for (int m = 0; m < 4; ++m)
        row[m] = static_cast<std::uint64_t>(s.rd.node[m]) * stride;
    for (int j = 0; j < 4; ++j) {
        const std::uint64_t node = static_cast<std::uint64_t>(s.td.node[j]);
        for (int m = 0; m < 4; ++m)
            visit(4 * j + m, node + row[m], td.at[j] * rd.at[m]);
    }
}

// A sample's 16 cells and values, for configurations that use them more
// than once (one pass per operand column).
struct SampleCells {
    std::uint64_t cell[16];
    double value[16];
};

inline SampleCells sampleCells(const SampleStencils& s, std::uint64_t stride, const AxisFactors& td,
                               const AxisFactors& rd) {
    SampleCells out;
    visitCells(s, stride, td, rd, [&](int e, std::uint64_t cell, double v) {
        out.cell[e] = cell;
        out.value[e] = v;
    });
    return out;
}

// A grid being added into: its cells and the distance from one RD row to the
// next (tdCount, or more for a padded scratch grid).
struct GridRows {
    double* cells;
    std::uint64_t stride;
};

} // namespace plumegrid::engine
