// The products of products.hpp one sample at a time, as configurations of
// the engine: J's values are invNh * TD slope times RD weight, the RD
// mirror's TD weight times invNhRD * RD slope; J' * G sums value * G(cell)
// over a sample's cells from +0.0, J * Y adds value * Y(i) into them. The
// reference any faster path must match bit for bit, and the path for samples
// near a border.
#pragma once

#include "call.hpp"
#include "engine.hpp"
#include "scalar_density.hpp"

#include <cstdint>

namespace plumegrid::scalar {

// One sample's cells and J values in storage order, at the grid's row stride.
inline engine::SampleCells jacobianCells(const SplineCall& c, const engine::SampleStencils& s,
                                         std::uint64_t stride) {
    using namespace engine;
    return sampleCells(s, stride, axisFactors(s.td, Factor::slope, c.invNh),
                       axisFactors(s.rd, Factor::weight));
}

// The RD mirror's values of the same cells.
inline engine::SampleCells mirrorCells(const SplineCall& c, const engine::SampleStencils& s) {
    using namespace engine;
    return sampleCells(s, c.tdAxis.count, axisFactors(s.td, Factor::weight),
                       axisFactors(s.rd, Factor::slope, c.invNhRD));
}

inline double dot16(const engine::SampleCells& e, const double* g) {
    double sum = 0.0;
    for (int k = 0; k < 16; ++k)
        sum += e.value[k] * g[e.cell[k]];
    return sum;
}

// Samples [first, last) of splineGradient.
inline void gradient(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                     const double* G, std::uint64_t columns, double* gTD, double* gRD) {
    const std::uint64_t n = call.sampleCount, cells = call.cells();
    for (std::uint64_t i = first; i < last; ++i) {
        const engine::SampleStencils s = engine::locate(call, i, true, gRD != nullptr);
        const engine::SampleCells e = jacobianCells(call, s, call.tdAxis.count);
        engine::SampleCells mirror{};
        if (gRD) mirror = mirrorCells(call, s);
        for (std::uint64_t k = 0; k < columns; ++k) {
            const double* g = G + cells * k;
            gTD[i + n * k] = dot16(e, g);
            if (gRD) gRD[i + n * k] = dot16(mirror, g);
        }
    }
}

// Samples [first, last) of jacobianTimes into already zeroed grids, one per
// column of Y, `columnStride` doubles apart, each at the given row stride.
inline void scatter(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                    const double* Y, std::uint64_t columns, engine::GridRows W,
                    std::uint64_t columnStride) {
    const std::uint64_t n = call.sampleCount;
    for (std::uint64_t i = first; i < last; ++i) {
        const engine::SampleCells e =
            jacobianCells(call, engine::locate(call, i, true, false), W.stride);
        for (std::uint64_t k = 0; k < columns; ++k) {
            double* w = W.cells + columnStride * k;
            const double y = Y[i + n * k];
            for (int s = 0; s < 16; ++s)
                w[e.cell[s]] += e.value[s] * y;
        }
    }
}

// The whole products on this path alone.
inline void splineGradient(const SplineCall& call, const double* G, std::uint64_t columns,
                           double* gTD, double* gRD) {
    gradient(call, 0, call.sampleCount, G, columns, gTD, gRD);
}

inline void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                          double* W) {
    zeroFill(W, call.cells() * columns);
    scatter(call, 0, call.sampleCount, Y, columns, {W, call.tdAxis.count}, call.cells());
}

inline void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                                double* scratch, double* W) {
    scalar::jacobianTimes(call, Y, columns, scratch);
    scalar::splineGradient(call, scratch, columns, W, nullptr);
}

} // namespace plumegrid::scalar
