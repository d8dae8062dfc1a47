// The engine's gather over four lanes, one sample per lane (gather.hpp is the
// same one sample at a time, and its bits), for one target or two that read
// the same cells (J_TD' * G with its RD mirror). Chunk by chunk: first the
// stencils of every group of four samples in the chunk (and, on grids beyond
// the caches, prefetches of the cells they read), so that the divisions
// follow each other closely and the sums of one group overlap the stencils
// of the next; then the sums. A group interior on both axes reads its 4 x 4
// block as four adjacent cells per RD slot, transposed into lanes; any other
// group forms the masked stencils the scalar path forms and reads each entry
// at its own cell. Each lane's sum keeps the scalar order from +0.0; the last
// N mod 4 samples take the scalar path.
//
// Only for target("avx2") code (see engine_avx2.hpp).
#pragma once

#include "engine_avx2.hpp"
#include "gather.hpp"

#include <type_traits>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

// A sample scale as vectors: one per call, or the samples' own masses
// (divided by the step for a slope factor, as SampleScale::at).
struct ScaleLanes {
    __m256d constant;
    StepDivision byStep;
    const double* perSample;
    bool divided;
    PLUMEGRID_AVX2_INLINE explicit ScaleLanes(const engine::SampleScale& s)
        : constant(_mm256_set1_pd(s.constant)), byStep(s.step), perSample(s.perSample),
          divided(s.divided) {}
    // Samples i .. i + 3.
    PLUMEGRID_AVX2_INLINE __m256d at(std::size_t i) const {
        if (!perSample) return constant;
        const __m256d w = _mm256_loadu_pd(perSample + i);
        return divided ? byStep(w) : w;
    }
};

// One target of a gather as the lanes form it: the factor kinds fixed at
// compile time (each selects its stencil formulas), the scales as vectors.
template <engine::Factor Td, engine::Factor Rd, bool TdScaled, bool RdScaled> struct LaneTarget {
    static constexpr engine::Factor td = Td, rd = Rd;
    static constexpr bool tdScaled = TdScaled, rdScaled = RdScaled;
    engine::GatherTarget target; // the same for the scalar path
    ScaleLanes tdScale, rdScale;
    PLUMEGRID_AVX2_INLINE LaneTarget(const engine::GatherValues& v, double* out,
                                     std::uint64_t stride)
        : target{v, out, stride}, tdScale(v.tdScale), rdScale(v.rdScale) {}
};

// One target, or two that share the samples' stencils and cells.
struct NoTarget {};
template <typename First, typename Second = NoTarget> struct Targets {
    static constexpr int count = std::is_same_v<Second, NoTarget> ? 1 : 2;
    First first;
    Second second;
};

namespace gathering {

// One target's factors of four samples, lanes = samples.
struct Factors {
    __m256d td[4], rd[4];
};

// A group of four samples interior on both axes.
template <int count> struct Group {
    Factors f[count];
    std::uint32_t top[4]; // topCell at stride tdCount
    int interior;         // bit l: sample l interior on both axes
};

template <typename T>
PLUMEGRID_AVX2_INLINE void factorsOf(const GroupPosition& p, const T& t, std::size_t at,
                                     Factors& f) {
    if constexpr (T::tdScaled)
        axisFactors(p.tdT, T::td, t.tdScale.at(at), f.td);
    else
        axisFactors(p.tdT, T::td, f.td);
    if constexpr (T::rdScaled)
        axisFactors(p.rdT, T::rd, t.rdScale.at(at), f.rd);
    else
        axisFactors(p.rdT, T::rd, f.rd);
}

// Samples at .. at + 3: forms nothing unless all four are interior; returns
// the bits.
template <typename Ts>
PLUMEGRID_AVX2_INLINE int stencils(const SplineCall& call, std::size_t at, const CallLanes& c,
                                   const Ts& ts, Group<Ts::count>& g) {
    const GroupPosition p = locateGroup(c, call.TD + at, call.RD + at);
    const int inside = interior(p, c);
    if (inside != 0xF) return inside;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g.top), topCell(p, c.td.count));
    factorsOf(p, ts.first, at, g.f[0]);
    if constexpr (Ts::count == 2) factorsOf(p, ts.second, at, g.f[1]);
    return inside;
}

// block[m][n]: A at TD node k - 1 + n (slot j = 3 - n) in the row of RD slot
// m, lanes = samples.
PLUMEGRID_AVX2_INLINE __m256d sumOf(const Factors& f, const __m256d (&block)[4][4]) {
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m)
            sum =
                _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(f.td[j], f.rd[m]), block[m][3 - j]));
    return sum;
}

// Column k of a group of four interior samples, from A's column k.
template <typename Ts>
PLUMEGRID_AVX2_INLINE void sums(const Group<Ts::count>& g, const Ts& ts, const double* A,
                                std::size_t stride, std::size_t at, std::uint64_t k) {
    __m256d block[4][4];
    for (int m = 0; m < 4; ++m) {
        const double* row = A - m * stride;
        transpose(_mm256_loadu_pd(row + g.top[0]), _mm256_loadu_pd(row + g.top[1]),
                  _mm256_loadu_pd(row + g.top[2]), _mm256_loadu_pd(row + g.top[3]), block[m]);
    }
    const engine::GatherTarget& first = ts.first.target;
    _mm256_storeu_pd(first.out + at + first.stride * k, sumOf(g.f[0], block));
    if constexpr (Ts::count == 2) {
        const engine::GatherTarget& second = ts.second.target;
        _mm256_storeu_pd(second.out + at + second.stride * k, sumOf(g.f[1], block));
    }
}

// A target's factors as the scalar stencil forms them: masked slots +0.0,
// masked before they are scaled.
template <typename T>
PLUMEGRID_AVX2_INLINE void maskedFactorsOf(const GroupPosition& p, const T& t, std::size_t at,
                                           const __m256d (&tdInside)[4],
                                           const __m256d (&rdInside)[4], Factors& f) {
    axisFactors(p.tdT, T::td, f.td);
    axisFactors(p.rdT, T::rd, f.rd);
    __m256d tdScale = _mm256_setzero_pd(), rdScale = tdScale;
    if constexpr (T::tdScaled) tdScale = t.tdScale.at(at);
    if constexpr (T::rdScaled) rdScale = t.rdScale.at(at);
    for (int slot = 0; slot < 4; ++slot) {
        f.td[slot] = _mm256_and_pd(f.td[slot], tdInside[slot]);
        f.rd[slot] = _mm256_and_pd(f.rd[slot], rdInside[slot]);
        if constexpr (T::tdScaled) f.td[slot] = _mm256_mul_pd(tdScale, f.td[slot]);
        if constexpr (T::rdScaled) f.rd[slot] = _mm256_mul_pd(rdScale, f.rd[slot]);
    }
}

// Samples at .. at + 3 whatever their place, each entry read at its own cell.
template <typename Ts>
PLUMEGRID_AVX2_INLINE void maskedSums(const SplineCall& call, std::size_t at, const CallLanes& c,
                                      const Ts& ts, const double* A, std::uint64_t columns) {
    const std::size_t cells = call.cells();
    const GroupPosition p = locateGroup(c, call.TD + at, call.RD + at);
    __m256d tdNode[4], tdInside[4], rdNode[4], rdInside[4];
    slotMasks(p.tdF, c.td.count, tdNode, tdInside);
    slotMasks(p.rdF, c.rd.count, rdNode, rdInside);
    Factors f[Ts::count];
    maskedFactorsOf(p, ts.first, at, tdInside, rdInside, f[0]);
    if constexpr (Ts::count == 2) maskedFactorsOf(p, ts.second, at, tdInside, rdInside, f[1]);
    __m128i cell[4][4]; // [j][m]; below the cell count, so exact
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m)
            cell[j][m] =
                _mm256_cvttpd_epi32(_mm256_add_pd(tdNode[j], _mm256_mul_pd(rdNode[m], c.td.count)));
    for (std::uint64_t k = 0; k < columns; ++k) {
        const double* a = A + cells * k;
        __m256d sum[Ts::count];
        for (int q = 0; q < Ts::count; ++q)
            sum[q] = _mm256_setzero_pd();
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                // Plain loads, not a gather instruction: qemu-user 7.2 (the
                // i686 build of the build matrix) emulates VGATHERDPD wrongly.
                alignas(16) std::int32_t at32[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(at32), cell[j][m]);
                const __m256d v = _mm256_set_pd(a[at32[3]], a[at32[2]], a[at32[1]], a[at32[0]]);
                for (int q = 0; q < Ts::count; ++q)
                    sum[q] = _mm256_add_pd(sum[q],
                                           _mm256_mul_pd(_mm256_mul_pd(f[q].td[j], f[q].rd[m]), v));
            }
        const engine::GatherTarget& first = ts.first.target;
        _mm256_storeu_pd(first.out + at + first.stride * k, sum[0]);
        if constexpr (Ts::count == 2) {
            const engine::GatherTarget& second = ts.second.target;
            _mm256_storeu_pd(second.out + at + second.stride * k, sum[1]);
        }
    }
}

// Groups [0, count) of the samples from first.
template <typename Ts, bool withPrefetch>
PLUMEGRID_AVX2_INLINE void groups(const SplineCall& call, const CallLanes& c, const Ts& ts,
                                  std::size_t first, std::size_t count, const double* A,
                                  std::uint64_t columns) {
    const std::size_t stride = c.tdCount, cells = call.cells();
    Group<Ts::count> g[kGroups];
    prefetchInputs(call, first);
    for (std::size_t q = 0; q < count; ++q) {
        g[q].interior = stencils(call, first + 4 * q, c, ts, g[q]);
        if constexpr (withPrefetch)
            // Into L2: prefetched into L1, the lines of a chunk evicted one
            // another before their sums read them (an interpolation on 1024^2
            // to 2048^2 grids ran up to 1.6x behind).
            if (g[q].interior == 0xF) prefetchRows<_MM_HINT_T1>(A, g[q].top, stride);
    }
    for (std::size_t q = 0; q < count; ++q) {
        const std::size_t at = first + 4 * q;
        if (g[q].interior == 0xF) {
            for (std::uint64_t k = 0; k < columns; ++k)
                sums(g[q], ts, A + cells * k, stride, at, k);
        } else {
            maskedSums(call, at, c, ts, A, columns);
        }
    }
}

template <typename Ts, bool withPrefetch>
PLUMEGRID_AVX2 void run(const SplineCall& call, const Ts& targets, const double* A,
                        std::uint64_t columns) {
    const std::size_t n = call.sampleCount;
    const CallLanes c(call);
    // A copy of its own: the outputs' stores could alias the caller's, which
    // would then be reloaded after every store.
    const Ts ts = targets;
    const std::size_t whole = n / kChunk * kChunk;
    for (std::size_t first = 0; first < whole; first += kChunk)
        groups<Ts, withPrefetch>(call, c, ts, first, kGroups, A, columns);
    const std::size_t tail = (n - whole) / 4;
    groups<Ts, withPrefetch>(call, c, ts, whole, tail, A, columns);
    if constexpr (Ts::count == 2) {
        const engine::GatherTarget both[2] = {ts.first.target, ts.second.target};
        engine::gather(call, both, whole + 4 * tail, n, A, columns);
    } else {
        const engine::GatherTarget one[1] = {ts.first.target};
        engine::gather(call, one, whole + 4 * tail, n, A, columns);
    }
}

} // namespace gathering

// Every target's M' * A on this path; with prefetch (grids beyond the
// caches) each chunk's cells of A are prefetched into L2 after its stencils.
template <typename Ts>
PLUMEGRID_AVX2_INLINE void gather(const SplineCall& call, const Ts& ts, const double* A,
                                  std::uint64_t columns, bool prefetch) {
    if (prefetch)
        gathering::run<Ts, true>(call, ts, A, columns);
    else
        gathering::run<Ts, false>(call, ts, A, columns);
}

} // namespace plumegrid::avx2

#endif
