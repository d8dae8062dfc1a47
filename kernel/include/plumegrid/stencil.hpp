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

// The formulas of a stencil, written once over a lane type L: a double here,
// a 4-lane vector in the AVX2 path (one sample per lane), so that both paths
// evaluate the same operations in the same order by construction. Arguments
// by const reference and results through references: clang rejects AVX
// vectors passed by value to a function not compiled for AVX, and these must
// inline into target("avx2") callers at every optimisation level.
#if defined(__GNUC__)
#define PLUMEGRID_LANES_INLINE __attribute__((always_inline)) inline
#else
#define PLUMEGRID_LANES_INLINE inline
#endif

// Position of x on the axis in steps, node 0 at 0: the sample's nodes are
// floor(u) + 2 - slot. A true division by the step (no stored reciprocal).
template <typename L>
PLUMEGRID_LANES_INLINE void stencilPosition(const L& x, const L& lo, const L& step, L& u) {
    u = (x - lo) / step + 0.5;
}

// Weights of slots 0..3 (nodes k + 2, k + 1, k, k - 1) at fraction t = u - floor(u).
// w1 and w2 are remainders, so that the four sum to one up to rounding.
template <typename L> PLUMEGRID_LANES_INLINE void stencilWeights(const L& t, L (&w)[4]) {
    w[0] = ((t * kSixth) * t) * t;
    w[3] = ((t - 1.0) * (t * 0.5) + kSixth) - w[0];
    w[1] = (t - w[0] * 2.0) + w[3];
    w[2] = ((1.0 - w[0]) - w[1]) - w[3];
}

// d weight / d t of the same slots; they sum to zero up to rounding.
template <typename L> PLUMEGRID_LANES_INLINE void stencilSlopes(const L& t, L (&s)[4]) {
    s[0] = (t * 0.5) * t;
    s[3] = (t - 0.5) - s[0];
    s[1] = (1.0 - s[0] * 2.0) + s[3];
    s[2] = ((-s[0]) - s[1]) - s[3];
}

// The nodes inside the grid of a sample whose position has floor f: its
// slots' nodes k + 2 .. k - 1 (k = f) clipped to 0 .. count - 1, a node above
// INT32_MAX outside too (node numbers are int32); none (last < first) when f
// is NaN, infinite or beyond int32. masked: some slot is outside, and its
// entries sit on node 0.
struct NodeRange {
    std::int64_t k; // f as an integer; 0 when it is out of range
    std::int64_t first, last;
    bool masked;
};

inline NodeRange nodeRange(double f, std::uint64_t count) {
    NodeRange r{0, 0, -1, true};
    // Converting NaN, an infinity or an out-of-range value to an integer is
    // undefined behaviour, so the range is tested on the double first; NaN
    // fails both tests.
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) return r;
    r.k = static_cast<std::int64_t>(f);
    const std::int64_t top =
        count <= INT32_MAX ? static_cast<std::int64_t>(count) - 1 : std::int64_t{INT32_MAX};
    r.first = r.k - 1 < 0 ? 0 : r.k - 1;
    r.last = r.k + 2 < top ? r.k + 2 : top;
    r.masked = r.last - r.first + 1 < 4;
    return r;
}

// The stencil of position u (stencilPosition). Never fails: NaN, infinities
// and far-away positions give four masked slots.
inline AxisStencil axisStencilAt(double u, const GridAxis& axis, bool wantSlopes) {
    const double f = std::floor(u);

    AxisStencil s{};
    const NodeRange r = nodeRange(f, axis.count);
    if (r.last < r.first) return s; // value-initialised: nodes 0, weights and slopes +0.0
    const double t = u - f;

    double weight[4];
    stencilWeights(t, weight);
    double slope[4] = {0.0, 0.0, 0.0, 0.0};
    if (wantSlopes) stencilSlopes(t, slope);

    for (int slot = 0; slot < 4; ++slot) {
        const std::int64_t node = r.k + 2 - slot;
        if (node >= r.first && node <= r.last) {
            s.node[slot] = static_cast<std::int32_t>(node);
            s.weight[slot] = weight[slot];
            s.slope[slot] = slope[slot];
        }
    }
    return s;
}

inline AxisStencil axisStencil(double x, const GridAxis& axis, bool wantSlopes) {
    double u;
    stencilPosition(x, axis.lo, axis.step, u);
    return axisStencilAt(u, axis, wantSlopes);
}

} // namespace plumegrid
