// AVX2 path of the products, four samples at a time, one per lane.
//
// Gradient: chunk by chunk, first the stencils of every group of the chunk
// (and, on grids beyond the caches, prefetches of the cells they read), then
// its sums. A group of four samples interior on both axes (no masked slot)
// reads its 4 x 4 blocks as four adjacent cells per RD slot, one vector per
// sample and row, transposed into lanes; any other group forms the masked
// stencils the scalar path forms and reads each entry at its own cell. Each
// lane's sum keeps the scalar order from +0.0. The last N mod 4 samples take
// the scalar path.
//
// J * Y adds into shared cells in sample order, so a group with a sample that
// is not interior goes through the scalar path whole, as do the last N mod 4.
#include "vector_products.hpp"

#include "engine_avx2.hpp"
#include "scalar_products.hpp"

#include <cstddef>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

namespace {

using engine::Axis;
using engine::Factor;
using engine::GridRows;

// Samples per chunk of the gradient: the stencils of a chunk are formed in a
// pass of their own, so that its divisions follow each other closely and the
// sums of one group overlap the stencils of the next, instead of each waiting
// behind the long chain of arithmetic that depends on the one before.
constexpr std::size_t kChunk = 32;
constexpr std::size_t kGroups = kChunk / 4;

// The factors of four samples interior on both axes, lanes = samples: those
// of J_TD (td*) and of J_RD (rd*), each product's value being the TD factor
// of slot j times the RD factor of slot m.
struct Group {
    __m256d tdOfTd[4], rdOfTd[4]; // J_TD: slope factor * T.slope[j]; R.weight[m]
    __m256d tdOfRd[4], rdOfRd[4]; // J_RD: T.weight[j]; slope factor * R.slope[m]
    std::uint32_t top[4];         // topCell at stride tdCount
    int interior;                 // bit l: sample l interior on both axes
};

// The factors of samples `at` .. at + 3 as if all four were interior;
// returns the interior bits, and forms nothing unless all four are.
template <bool withTd, bool withRd>
PLUMEGRID_AVX2_INLINE int stencils(const SplineCall& call, std::size_t at, const CallLanes& c,
                                   Group& g) {
    const GroupPosition p = locateGroup(c, call.TD + at, call.RD + at);
    const int inside = interior(p, c);
    if (inside != 0xF) return inside; // only groups of four interior samples use the rest
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g.top), topCell(p, c.td.count));
    if constexpr (withTd)
        jacobianFactors(p.tdT, p.rdT, Axis::td, c.slopeAt(Axis::td, at), g.tdOfTd, g.rdOfTd);
    if constexpr (withRd)
        jacobianFactors(p.tdT, p.rdT, Axis::rd, c.slopeAt(Axis::rd, at), g.tdOfRd, g.rdOfRd);
    return inside;
}

// The first and last cell of each of a group's rows in G, so that they are in
// cache by the time its sums read them.
PLUMEGRID_AVX2_INLINE void prefetchRows(const Group& g, const double* G, std::size_t stride) {
    for (int l = 0; l < 4; ++l) {
        const double* p = G + g.top[l];
        for (int m = 0; m < 4; ++m, p -= stride) {
            _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(p + 3), _MM_HINT_T0);
        }
    }
}

// J_TD' * G and J_RD' * G of a group of four interior samples for one column
// of G.
template <bool withTd, bool withRd>
PLUMEGRID_AVX2_INLINE void sums(const Group& g, const double* G, std::size_t stride, double* gTD,
                                double* gRD) {
    // block[m][n]: G at TD node k - 1 + n (slot j = 3 - n) in the row of RD
    // slot m, lanes = samples.
    __m256d block[4][4];
    for (int m = 0; m < 4; ++m) {
        const double* row = G - m * stride;
        transpose(_mm256_loadu_pd(row + g.top[0]), _mm256_loadu_pd(row + g.top[1]),
                  _mm256_loadu_pd(row + g.top[2]), _mm256_loadu_pd(row + g.top[3]), block[m]);
    }
    __m256d sum = _mm256_setzero_pd(), rdSum = _mm256_setzero_pd();
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m) {
            if constexpr (withTd) {
                const __m256d value = _mm256_mul_pd(g.tdOfTd[j], g.rdOfTd[m]);
                sum = _mm256_add_pd(sum, _mm256_mul_pd(value, block[m][3 - j]));
            }
            if constexpr (withRd) {
                const __m256d rdValue = _mm256_mul_pd(g.tdOfRd[j], g.rdOfRd[m]);
                rdSum = _mm256_add_pd(rdSum, _mm256_mul_pd(rdValue, block[m][3 - j]));
            }
        }
    if constexpr (withTd) _mm256_storeu_pd(gTD, sum);
    if constexpr (withRd) _mm256_storeu_pd(gRD, rdSum);
}

// Samples at .. at + 3 whatever their place: masked slots as the scalar path
// forms them (factor +0.0 on node 0), each of the 16 entries read at its own
// cell. For groups with a sample that is not interior; interior lanes give
// the same bits here as in sums.
template <bool withTd, bool withRd>
PLUMEGRID_AVX2_INLINE void maskedSums(const SplineCall& call, std::size_t at, const CallLanes& c,
                                      const double* G, std::uint64_t columns, GradientOut out) {
    const std::size_t cells = call.cells();
    const GroupPosition p = locateGroup(c, call.TD + at, call.RD + at);
    __m256d tdNode[4], tdInside[4], rdNode[4], rdInside[4];
    slotMasks(p.tdF, c.td.count, tdNode, tdInside);
    slotMasks(p.rdF, c.rd.count, rdNode, rdInside);
    __m256d slope[4], rdWeight[4], tdWeight[4], rdSlope[4];
    axisFactors(p.tdT, Factor::weight, tdWeight);
    axisFactors(p.rdT, Factor::weight, rdWeight);
    if constexpr (withTd) axisFactors(p.tdT, Factor::slope, slope);
    if constexpr (withRd) axisFactors(p.rdT, Factor::slope, rdSlope);
    // Masked first, then scaled: the scalar stencil's masked slope is +0.0
    // before its scale multiplies it.
    const __m256d tdScale = withTd ? c.slopeAt(Axis::td, at) : c.invNh;
    const __m256d rdScale = withRd ? c.slopeAt(Axis::rd, at) : c.invNhRD;
    for (int slot = 0; slot < 4; ++slot) {
        rdWeight[slot] = _mm256_and_pd(rdWeight[slot], rdInside[slot]);
        tdWeight[slot] = _mm256_and_pd(tdWeight[slot], tdInside[slot]);
        if constexpr (withTd)
            slope[slot] = _mm256_mul_pd(tdScale, _mm256_and_pd(slope[slot], tdInside[slot]));
        if constexpr (withRd)
            rdSlope[slot] = _mm256_mul_pd(rdScale, _mm256_and_pd(rdSlope[slot], rdInside[slot]));
    }
    __m128i cell[4][4]; // [j][m]; row offsets below the cell count, so exact
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m)
            cell[j][m] =
                _mm256_cvttpd_epi32(_mm256_add_pd(tdNode[j], _mm256_mul_pd(rdNode[m], c.td.count)));
    for (std::uint64_t k = 0; k < columns; ++k) {
        const double* g = G + cells * k;
        __m256d sum = _mm256_setzero_pd(), rdSum = _mm256_setzero_pd();
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                // Four plain loads, not a gather instruction: qemu-user 7.2,
                // which runs the i686 build of the build matrix, gets
                // VGATHERDPD wrong here, and these groups are the rare ones.
                alignas(16) std::int32_t at32[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(at32), cell[j][m]);
                const __m256d v = _mm256_set_pd(g[at32[3]], g[at32[2]], g[at32[1]], g[at32[0]]);
                if constexpr (withTd)
                    sum =
                        _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(slope[j], rdWeight[m]), v));
                if constexpr (withRd)
                    rdSum = _mm256_add_pd(rdSum,
                                          _mm256_mul_pd(_mm256_mul_pd(tdWeight[j], rdSlope[m]), v));
            }
        if constexpr (withTd) _mm256_storeu_pd(out.td + at + out.stride * k, sum);
        if constexpr (withRd) _mm256_storeu_pd(out.rd + at + out.stride * k, rdSum);
    }
}

// Groups [0, count) of the samples from first: stencils (and prefetches),
// then the sums of every column, groups with a sample that is not interior
// on their own.
template <bool withTd, bool withRd, bool withPrefetch>
PLUMEGRID_AVX2_INLINE void groups(const SplineCall& call, const CallLanes& c, std::size_t first,
                                  std::size_t count, const double* G, std::uint64_t columns,
                                  GradientOut out) {
    const std::size_t stride = c.tdCount;
    const std::size_t cells = call.cells();
    Group g[kGroups];
    for (std::size_t q = 0; q < count; ++q) {
        g[q].interior = stencils<withTd, withRd>(call, first + 4 * q, c, g[q]);
        if constexpr (withPrefetch)
            if (g[q].interior == 0xF) prefetchRows(g[q], G, stride);
    }
    for (std::size_t q = 0; q < count; ++q) {
        const std::size_t at = first + 4 * q;
        if (g[q].interior == 0xF) {
            for (std::size_t k = 0; k < columns; ++k)
                sums<withTd, withRd>(g[q], G + cells * k, stride,
                                     withTd ? out.td + out.stride * k + at : nullptr,
                                     withRd ? out.rd + out.stride * k + at : nullptr);
        } else {
            maskedSums<withTd, withRd>(call, at, c, G, columns, out);
        }
    }
}

template <bool withTd, bool withRd, bool withPrefetch>
PLUMEGRID_AVX2 void runGradient(const SplineCall& call, const double* G, std::uint64_t columns,
                                GradientOut out) {
    const std::size_t n = call.sampleCount;
    const CallLanes c(call);
    const std::size_t whole = n / kChunk * kChunk;
    for (std::size_t first = 0; first < whole; first += kChunk)
        groups<withTd, withRd, withPrefetch>(call, c, first, kGroups, G, columns, out);
    const std::size_t tail = (n - whole) / 4;
    groups<withTd, withRd, withPrefetch>(call, c, whole, tail, G, columns, out);
    scalar::gradient(call, whole + 4 * tail, n, G, columns, out);
}

template <bool withPrefetch>
void gradientOf(const SplineCall& call, const double* G, std::uint64_t columns, GradientOut out) {
    if (out.td && out.rd) return runGradient<true, true, withPrefetch>(call, G, columns, out);
    if (out.td) return runGradient<true, false, withPrefetch>(call, G, columns, out);
    if (out.rd) runGradient<false, true, withPrefetch>(call, G, columns, out);
}

// Group by group, each from registers: on input sorted along TD, neighbours
// add into the same columns, rows apart, and any load between those stores
// (a chunk's records, or weights read from memory) measured up to 20% slower.
// A group with a sample that is not interior takes the scalar path whole; the
// same lane by lane, or chunks of records as for the gradient, measured
// slower on sorted input too.
PLUMEGRID_AVX2 void runScatter(const SplineCall& call, scalar::ScatterOperand Y,
                               std::uint64_t columns, GridRows W, std::size_t columnStride) {
    const std::size_t n = call.sampleCount;
    const CallLanes c(call);
    const __m256d stride = _mm256_set1_pd(static_cast<double>(W.stride));
    const std::size_t whole = n / 4 * 4;
    for (std::size_t first = 0; first < whole; first += 4) {
        const GroupPosition p = locateGroup(c, call.TD + first, call.RD + first);
        if (interior(p, c) != 0xF) {
            scalar::scatter(call, first, first + 4, Y, columns, W, columnStride);
            continue;
        }
        const __m128i top = topCell(p, stride);
        __m256d td[4], bySampleTd[4], rd[4];
        jacobianFactors(p.tdT, p.rdT, Y.axis, c.slopeAt(Y.axis, first), td, rd);
        bySample(td, bySampleTd);
        for (std::size_t k = 0; k < columns; ++k) {
            const double* y = Y.data + Y.stride * k + first;
            scatterGroup(W.cells + columnStride * k, top, W.stride, bySampleTd, rd,
                         AddValueTimesOperand{y});
        }
    }
    scalar::scatter(call, whole, n, Y, columns, W, columnStride);
}

} // namespace

void gradient(const SplineCall& call, const double* G, std::uint64_t columns, GradientOut out,
              bool prefetch) {
    prefetch ? gradientOf<true>(call, G, columns, out) : gradientOf<false>(call, G, columns, out);
}

void scatter(const SplineCall& call, scalar::ScatterOperand Y, std::uint64_t columns, GridRows W,
             std::uint64_t columnStride) {
    runScatter(call, Y, columns, W, columnStride);
}

} // namespace plumegrid::avx2

#else // not x86 with GCC or Clang: the scalar path computes everything

namespace plumegrid::avx2 {
void gradient(const SplineCall& call, const double* G, std::uint64_t columns, GradientOut out,
              bool) {
    scalar::gradient(call, 0, call.sampleCount, G, columns, out);
}
void scatter(const SplineCall& call, scalar::ScatterOperand Y, std::uint64_t columns,
             engine::GridRows W, std::uint64_t columnStride) {
    scalar::scatter(call, 0, call.sampleCount, Y, columns, W, columnStride);
}
} // namespace plumegrid::avx2

#endif
