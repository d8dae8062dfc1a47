// The products of products.hpp one sample at a time, straight from the
// definition of the stored Jacobian: the reference any faster path must match
// bit for bit, and the path for samples near a border.
#pragma once

#include "call.hpp"
#include "scalar_density.hpp"
#include "stencil.hpp"

#include <cstdint>

namespace plumegrid::scalar {

// 1 / (N * rdStep): the RD counterpart of invNh.
inline double invNhRD(const SplineCall& call) {
    return 1.0 / (static_cast<double>(call.sampleCount) * call.rdAxis.step);
}

// One sample's 16 rows and J values in storage order, and, when asked, the
// values of the RD mirror.
struct SampleEntries {
    std::uint64_t row[16];
    double value[16];
    double rdValue[16];
};

inline SampleEntries sampleEntries(const SplineCall& call, std::uint64_t i, bool wantRd,
                                   double rdScale) {
    const AxisStencil t = axisStencil(call.TD[i], call.tdAxis, true);
    const AxisStencil r = axisStencil(call.RD[i], call.rdAxis, wantRd);
    const RowOffsets o = rowOffsets(r, call.tdAxis.count);
    SampleEntries e;
    for (int j = 0; j < 4; ++j) {
        const double b = call.invNh * t.slope[j];
        for (int m = 0; m < 4; ++m) {
            e.row[4 * j + m] = static_cast<std::uint64_t>(t.node[j]) + o.at[m];
            e.value[4 * j + m] = b * r.weight[m];
            if (wantRd) e.rdValue[4 * j + m] = (rdScale * r.slope[m]) * t.weight[j];
        }
    }
    return e;
}

inline double dot16(const std::uint64_t row[16], const double value[16], const double* g) {
    double sum = 0.0;
    for (int e = 0; e < 16; ++e)
        sum += value[e] * g[row[e]];
    return sum;
}

// Samples [first, last) of splineGradient.
inline void gradient(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                     const double* G, std::uint64_t columns, double* gTD, double* gRD) {
    const std::uint64_t n = call.sampleCount, cells = call.tdAxis.count * call.rdAxis.count;
    const double rdScale = gRD ? invNhRD(call) : 0.0;
    for (std::uint64_t i = first; i < last; ++i) {
        const SampleEntries e = sampleEntries(call, i, gRD != nullptr, rdScale);
        for (std::uint64_t k = 0; k < columns; ++k) {
            const double* g = G + cells * k;
            gTD[i + n * k] = dot16(e.row, e.value, g);
            if (gRD) gRD[i + n * k] = dot16(e.row, e.rdValue, g);
        }
    }
}

// Samples [first, last) of jacobianTimes into an already zeroed W.
inline void scatter(const SplineCall& call, std::uint64_t first, std::uint64_t last,
                    const double* Y, std::uint64_t columns, double* W) {
    const std::uint64_t n = call.sampleCount, cells = call.tdAxis.count * call.rdAxis.count;
    for (std::uint64_t i = first; i < last; ++i) {
        const SampleEntries e = sampleEntries(call, i, false, 0.0);
        for (std::uint64_t k = 0; k < columns; ++k) {
            double* w = W + cells * k;
            const double y = Y[i + n * k];
            for (int s = 0; s < 16; ++s)
                w[e.row[s]] += e.value[s] * y;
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
    zeroFill(W, call.tdAxis.count * call.rdAxis.count * columns);
    scatter(call, 0, call.sampleCount, Y, columns, W);
}

inline void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                                double* scratch, double* W) {
    scalar::jacobianTimes(call, Y, columns, scratch);
    scalar::splineGradient(call, scratch, columns, W, nullptr);
}

} // namespace plumegrid::scalar
