// The products of products.hpp one sample at a time, as configurations of
// the engine: J_TD's values are the TD slope times the sample's TD slope
// factor times the RD weight, J_RD's the TD weight times the RD slope times
// its RD slope factor (engine::jacobianFactors); J' * G sums value * G(cell)
// over a sample's cells from +0.0, J * Y adds value * Y(i) into them. The
// reference any faster path must match bit for bit, and the path for samples
// near a border.
#pragma once

#include "engine.hpp"
#include "gather.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/variables.hpp"
#include "scalar_density.hpp"

#include <cstdint>

namespace plumegrid::scalar {

// One sample's cells and J_axis values in storage order, at a row stride.
inline engine::SampleCells jacobianCells(const SplineCall& c, const engine::SampleStencils& s,
                                         std::uint64_t stride, engine::Axis axis, std::uint64_t i) {
    const engine::JacobianFactors f = engine::jacobianFactors(c, s, axis, i);
    return sampleCells(s, stride, f.td, f.rd);
}

// Samples [first, last) of the transpose products: the engine's gather with
// J_TD's and J_RD's values, which share the samples' reads of G.
inline void gradient(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                     const double* G, std::uint64_t columns, GradientOut out) {
    using engine::Axis;
    const engine::GatherTarget td{engine::jacobianValues(call, Axis::td), out.td, out.stride};
    const engine::GatherTarget rd{engine::jacobianValues(call, Axis::rd), out.rd, out.stride};
    if (out.td && out.rd) {
        const engine::GatherTarget both[2] = {td, rd};
        return engine::gather(call, both, first, last, G, columns);
    }
    const engine::GatherTarget one[1] = {out.td ? td : rd};
    if (out.td || out.rd) engine::gather(call, one, first, last, G, columns);
}

inline void gradient(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                     const double* G, std::uint64_t columns, double* gTD, double* gRD) {
    gradient(call, first, last, G, columns, GradientOut{gTD, gRD, call.sampleCount});
}

// The operand of a J_axis * Y: column k of Y at data + stride * k.
struct ScatterOperand {
    engine::Axis axis;
    const double* data;
    std::uint64_t stride;
};

// Samples [first, last) of J_axis * Y added into grids, one per column of Y,
// `columnStride` doubles apart, each at the given row stride.
inline void scatter(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                    ScatterOperand Y, std::uint64_t columns, engine::GridRows W,
                    std::uint64_t columnStride) {
    for (std::uint64_t i = first; i < last; ++i) {
        const engine::SampleCells e =
            jacobianCells(call, engine::locateFor(call, i, Y.axis), W.stride, Y.axis, i);
        for (std::uint64_t k = 0; k < columns; ++k) {
            double* w = W.cells + columnStride * k;
            const double y = Y.data[i + Y.stride * k];
            for (int s = 0; s < 16; ++s)
                w[e.cell[s]] += e.value[s] * y;
        }
    }
}

inline void scatter(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                    const double* Y, std::uint64_t columns, engine::GridRows W,
                    std::uint64_t columnStride) {
    scatter(call, first, last, ScatterOperand{engine::Axis::td, Y, call.sampleCount}, columns, W,
            columnStride);
}

// The whole products on this path alone.
inline void jacobianTransposeTimes(const SplineCall& call, const double* G, std::uint64_t columns,
                                   double* gTD, double* gRD) {
    gradient(call, 0, call.sampleCount, G, columns, gTD, gRD);
}

inline void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                          double* W) {
    zeroFill(W, call.cells() * columns);
    scatter(call, 0, call.sampleCount, Y, columns, {W, call.tdAxis.count}, call.cells());
}

// The products with J_TD, J_RD or [J_TD, J_RD] (products.hpp) on this path.
inline void jacobianTimes(const SplineCall& call, Variables v, const double* Y,
                          std::uint64_t columns, double* W) {
    const std::uint64_t n = call.sampleCount, rows = variableRows(call, v);
    zeroFill(W, call.cells() * columns);
    const engine::GridRows grid{W, call.tdAxis.count};
    const VariableHalves y = variableHalves(call, v, Y);
    if (y.td)
        scatter(call, 0, n, ScatterOperand{engine::Axis::td, y.td, rows}, columns, grid,
                call.cells());
    if (y.rd)
        scatter(call, 0, n, ScatterOperand{engine::Axis::rd, y.rd, rows}, columns, grid,
                call.cells());
}

inline void jacobianTransposeTimes(const SplineCall& call, Variables v, const double* G,
                                   std::uint64_t columns, double* out) {
    gradient(call, 0, call.sampleCount, G, columns, gradientOut(call, v, out));
}

} // namespace plumegrid::scalar
