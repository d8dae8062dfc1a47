// The engine's gather over four lanes, one sample per lane (gather.hpp is the
// same one sample at a time, and its bits). Chunk by chunk: first the
// stencils of every group of four samples in the chunk (and, on grids beyond
// the caches, prefetches of the cells they read), so that the divisions
// follow each other closely and the sums of one group overlap the stencils of
// the next; then the sums. A group interior on both axes reads its 4 x 4
// block as four adjacent cells per RD slot, transposed into lanes; any other
// group forms the masked stencils the scalar path forms and reads each entry
// at its own cell. Each lane's sum keeps the scalar order from +0.0; the last
// N mod 4 samples take the scalar path.
//
// Only for target("avx2") code (see engine_avx2.hpp).
#pragma once

#include "engine_avx2.hpp"
#include "gather.hpp"

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

// A gather's values as the lanes form them: the factor kinds fixed at compile
// time (each selects its stencil formulas), the scales as vectors.
template <engine::Factor Td, engine::Factor Rd, bool TdScaled, bool RdScaled> struct GatherLanes {
    static constexpr engine::Factor td = Td, rd = Rd;
    static constexpr bool tdScaled = TdScaled, rdScaled = RdScaled;
    engine::GatherValues values; // the same for the scalar path
    __m256d tdScale, rdScale;
    PLUMEGRID_AVX2_INLINE explicit GatherLanes(const engine::GatherValues& v)
        : values(v), tdScale(_mm256_set1_pd(v.tdScale)), rdScale(_mm256_set1_pd(v.rdScale)) {}
};

namespace gathering {

constexpr std::size_t kChunk = 32; // samples whose stencils are formed in one pass
constexpr std::size_t kGroups = kChunk / 4;

// The factors of four samples interior on both axes, lanes = samples.
struct Group {
    __m256d td[4], rd[4];
    std::uint32_t top[4]; // topCell at stride tdCount
    int interior;         // bit l: sample l interior on both axes
};

PLUMEGRID_AVX2_INLINE void scaledFactors(__m256d t, engine::Factor kind, bool scaled, __m256d scale,
                                         __m256d (&out)[4]) {
    if (scaled)
        axisFactors(t, kind, scale, out);
    else
        axisFactors(t, kind, out);
}

// Forms nothing unless all four samples are interior; returns the bits.
template <typename V>
PLUMEGRID_AVX2_INLINE int stencils(const double* TD, const double* RD, const CallLanes& c,
                                   const V& v, Group& g) {
    const GroupPosition p = locateGroup(c, TD, RD);
    const int inside = interior(p, c);
    if (inside != 0xF) return inside;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g.top), topCell(p, c.td.count));
    scaledFactors(p.tdT, V::td, V::tdScaled, v.tdScale, g.td);
    scaledFactors(p.rdT, V::rd, V::rdScaled, v.rdScale, g.rd);
    return inside;
}

// The first and last cell of each of a group's rows, into L2: prefetched
// into L1, the lines of a chunk evicted one another before their sums read
// them (an interpolation on 1024^2 to 2048^2 grids ran up to 1.6x behind; into
// L2 it runs 0.8x to 1.0x of the gradient's time, which prefetches into L1).
PLUMEGRID_AVX2_INLINE void prefetchRows(const Group& g, const double* A, std::size_t stride) {
    for (int l = 0; l < 4; ++l) {
        const double* p = A + g.top[l];
        for (int m = 0; m < 4; ++m, p -= stride) {
            _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1);
            _mm_prefetch(reinterpret_cast<const char*>(p + 3), _MM_HINT_T1);
        }
    }
}

// One column of a group of four interior samples.
PLUMEGRID_AVX2_INLINE void sums(const Group& g, const double* A, std::size_t stride, double* out) {
    // block[m][n]: A at TD node k - 1 + n (slot j = 3 - n) in the row of RD
    // slot m, lanes = samples.
    __m256d block[4][4];
    for (int m = 0; m < 4; ++m) {
        const double* row = A - m * stride;
        transpose(_mm256_loadu_pd(row + g.top[0]), _mm256_loadu_pd(row + g.top[1]),
                  _mm256_loadu_pd(row + g.top[2]), _mm256_loadu_pd(row + g.top[3]), block[m]);
    }
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m)
            sum =
                _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(g.td[j], g.rd[m]), block[m][3 - j]));
    _mm256_storeu_pd(out, sum);
}

// Four samples whatever their place: masked slots as the scalar stencil forms
// them (factor +0.0 on node 0, masked before it is scaled), each entry read
// at its own cell.
template <typename V>
PLUMEGRID_AVX2_INLINE void maskedSums(const double* TD, const double* RD, const CallLanes& c,
                                      const V& v, std::size_t n, std::size_t cells, const double* A,
                                      std::uint64_t columns, double* out) {
    const GroupPosition p = locateGroup(c, TD, RD);
    __m256d tdNode[4], tdInside[4], rdNode[4], rdInside[4];
    slotMasks(p.tdF, c.td.count, tdNode, tdInside);
    slotMasks(p.rdF, c.rd.count, rdNode, rdInside);
    __m256d td[4], rd[4];
    axisFactors(p.tdT, V::td, td);
    axisFactors(p.rdT, V::rd, rd);
    for (int slot = 0; slot < 4; ++slot) {
        td[slot] = _mm256_and_pd(td[slot], tdInside[slot]);
        rd[slot] = _mm256_and_pd(rd[slot], rdInside[slot]);
        if constexpr (V::tdScaled) td[slot] = _mm256_mul_pd(v.tdScale, td[slot]);
        if constexpr (V::rdScaled) rd[slot] = _mm256_mul_pd(v.rdScale, rd[slot]);
    }
    __m128i cell[4][4]; // [j][m]; below the cell count, so exact
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m)
            cell[j][m] =
                _mm256_cvttpd_epi32(_mm256_add_pd(tdNode[j], _mm256_mul_pd(rdNode[m], c.td.count)));
    for (std::uint64_t k = 0; k < columns; ++k) {
        const double* a = A + cells * k;
        __m256d sum = _mm256_setzero_pd();
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                // Plain loads, not a gather instruction: qemu-user 7.2 (the
                // i686 build of the build matrix) emulates VGATHERDPD wrongly.
                alignas(16) std::int32_t at32[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(at32), cell[j][m]);
                const __m256d at = _mm256_set_pd(a[at32[3]], a[at32[2]], a[at32[1]], a[at32[0]]);
                sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(td[j], rd[m]), at));
            }
        _mm256_storeu_pd(out + n * k, sum);
    }
}

// Groups [0, count) of the samples from first.
template <typename V, bool withPrefetch>
PLUMEGRID_AVX2_INLINE void groups(const SplineCall& call, const CallLanes& c, const V& v,
                                  std::size_t first, std::size_t count, const double* A,
                                  std::uint64_t columns, double* out) {
    const std::size_t n = call.sampleCount, stride = c.tdCount, cells = call.cells();
    Group g[kGroups];
    for (std::size_t q = 0; q < count; ++q) {
        g[q].interior = stencils(call.TD + first + 4 * q, call.RD + first + 4 * q, c, v, g[q]);
        if constexpr (withPrefetch)
            if (g[q].interior == 0xF) prefetchRows(g[q], A, stride);
    }
    for (std::size_t q = 0; q < count; ++q) {
        const std::size_t at = first + 4 * q;
        if (g[q].interior == 0xF) {
            for (std::size_t k = 0; k < columns; ++k)
                sums(g[q], A + cells * k, stride, out + n * k + at);
        } else {
            maskedSums(call.TD + at, call.RD + at, c, v, n, cells, A, columns, out + at);
        }
    }
}

template <typename V, bool withPrefetch>
PLUMEGRID_AVX2 void run(const SplineCall& call, const V& v, const double* A, std::uint64_t columns,
                        double* out) {
    const std::size_t n = call.sampleCount;
    const CallLanes c(call);
    const std::size_t whole = n / kChunk * kChunk;
    for (std::size_t first = 0; first < whole; first += kChunk)
        groups<V, withPrefetch>(call, c, v, first, kGroups, A, columns, out);
    const std::size_t tail = (n - whole) / 4;
    groups<V, withPrefetch>(call, c, v, whole, tail, A, columns, out);
    engine::gather(call, v.values, whole + 4 * tail, n, A, columns, out);
}

} // namespace gathering

// out (N x K) = M' * A on this path, the values of v; with prefetch (grids
// beyond the caches) each chunk's cells of A are prefetched into L2 after
// its stencils.
template <typename V>
PLUMEGRID_AVX2_INLINE void gather(const SplineCall& call, const V& v, const double* A,
                                  std::uint64_t columns, double* out, bool prefetch) {
    if (prefetch)
        gathering::run<V, true>(call, v, A, columns, out);
    else
        gathering::run<V, false>(call, v, A, columns, out);
}

} // namespace plumegrid::avx2

#endif
