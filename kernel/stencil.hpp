// Cubic B-spline stencil of one sample on one grid axis.
//
// Every value here is defined to the last bit by the evaluation order written
// out below; the build must round each operation to double on its own
// (-ffp-contract=off, no fast-math, SSE2 on x86). Do not "simplify" the
// expressions: a reassociated form gives different bits.
#pragma once

#include <cmath>
#include <cstdint>

namespace plumegrid {

// One grid axis. Node j sits at lo + (j - 1/2) * step, so node 0 lies half a
// step below lo and the last node at hi - 1.5 * step.
struct GridAxis {
    double lo;
    double hi;
    std::uint64_t count; // number of nodes; at most 2^31 - 1 (node numbers are int32)
    double step;         // (hi - lo) / count
};

inline GridAxis gridAxis(double lo, double hi, std::uint64_t count) {
    // A true division by the count as a double: the step is what the positions divide by.
    return GridAxis{lo, hi, count, (hi - lo) / static_cast<double>(count)};
}

// Four slots in the fixed order k + 2, k + 1, k, k - 1. A slot outside the grid
// keeps its place with node 0 and weight (and slope) +0.0, so consumers never
// branch on it.
struct AxisStencil {
    std::int32_t node[4];
    double weight[4];
    double slope[4]; // d weight / d t; zero unless asked for
};

// The double nearest to 1/6 (0x3FC5555555555555).
inline constexpr double kSixth = 1.0 / 6.0;

// Never fails: NaN, infinities and far-away coordinates give four masked slots.
inline AxisStencil axisStencil(double x, const GridAxis& axis, bool wantSlopes) {
    const double u = (x - axis.lo) / axis.step + 0.5;
    const double f = std::floor(u);

    AxisStencil s{};
    // Converting NaN, an infinity or an out-of-range value to int32 is undefined
    // behaviour, so the range is tested on the double first; NaN fails both tests.
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) {
        return s; // value-initialised: nodes 0, weights and slopes +0.0
    }
    const std::int32_t k = static_cast<std::int32_t>(f);
    const double t = u - f;

    const double w0 = ((t * kSixth) * t) * t;
    const double w3 = ((t - 1.0) * (t * 0.5) + kSixth) - w0;
    const double w1 = (t - w0 * 2.0) + w3;
    const double w2 = ((1.0 - w0) - w1) - w3;
    const double weight[4] = {w0, w1, w2, w3};

    double slope[4] = {0.0, 0.0, 0.0, 0.0};
    if (wantSlopes) {
        const double s0 = (t * 0.5) * t;
        const double s3 = (t - 0.5) - s0;
        const double s1 = (1.0 - s0 * 2.0) + s3;
        const double s2 = ((-s0) - s1) - s3;
        slope[0] = s0;
        slope[1] = s1;
        slope[2] = s2;
        slope[3] = s3;
    }

    for (int slot = 0; slot < 4; ++slot) {
        // In 64 bits so that k + 2 near INT32_MAX cannot overflow; a node above
        // INT32_MAX is not representable and therefore outside, as is any node
        // at or beyond count.
        const std::int64_t node = static_cast<std::int64_t>(k) + 2 - slot;
        const bool inside =
            node >= 0 && node <= INT32_MAX && static_cast<std::uint64_t>(node) < axis.count;
        if (inside) {
            s.node[slot] = static_cast<std::int32_t>(node);
            s.weight[slot] = weight[slot];
            s.slope[slot] = slope[slot];
        }
    }
    return s;
}

} // namespace plumegrid
