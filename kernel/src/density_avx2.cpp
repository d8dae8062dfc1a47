// AVX2 path of the density and the fixed-layout Jacobian. The density on a
// grid held in cache goes four samples at a time straight from registers;
// otherwise samples go through in chunks: the stencils of a chunk are
// computed four samples at a time, and on large grids the cells they will
// touch are prefetched, before the chunk is added into the grid sample by
// sample, in order. Samples that are not interior take the scalar path's own
// code in their place in the order.
//
// Only target("avx2") functions use the wider instructions, so the module
// still loads and runs on any x86.
#include "density_avx2.hpp"

#include "engine_avx2.hpp"
#include "plumegrid/index_widths.hpp"
#include "scalar_density.hpp"

#include <cstddef>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

namespace {

using engine::Factor;
using engine::GridRows;

// Everything the additions (and Jacobian columns) of four samples need, laid
// out for the loads that use it; [l] is sample l of the group.
struct alignas(32) Group {
    double tdFloor[4], tdFrac[4], rdFloor[4], rdFrac[4]; // f = floor(u) and t = u - f, per axis
    double tdWeight[4][4];          // [l][n]: mass * weight of TD node k - 1 + n (slots 3, 2, 1, 0)
    double rdWeight[4][4];          // [m][l]: weight of RD slot m
    double tdSlope[4][4];           // [j][l]: slope factor * slope of TD slot j (Jacobian only)
    double rdWeightBySample[4][4];  // [l][m] (Jacobian only)
    std::int32_t cell[4][4];        // [m][l]: cell of TD node k - 1 in the row of RD slot m
    std::int32_t rowBySample[4][4]; // [l][m]: the same at stride tdCount (Jacobian only)
    int interior;                   // bit l: all four TD slots of sample l inside
    bool spread; // largest minus smallest TD floor of the four >= 4: no TD node shared
};
// Aligned vector loads and stores: every double row on 32 bytes, int rows on 16.
static_assert(offsetof(Group, rdWeightBySample) % 32 == 0 && offsetof(Group, cell) % 16 == 0 &&
              offsetof(Group, rowBySample) % 16 == 0);

PLUMEGRID_AVX2_INLINE void storeTransposed(__m256d r0, __m256d r1, __m256d r2, __m256d r3,
                                           double out[4][4]) {
    __m256d t[4];
    transpose(r0, r1, r2, r3, t);
    for (int l = 0; l < 4; ++l)
        _mm256_store_pd(out[l], t[l]);
}

PLUMEGRID_AVX2_INLINE void storeTransposed(const __m128i r[4], std::int32_t out[4][4]) {
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_store_si128(o, _mm_unpacklo_epi64(t0, t1));
    _mm_store_si128(o + 1, _mm_unpackhi_epi64(t0, t1));
    _mm_store_si128(o + 2, _mm_unpacklo_epi64(t2, t3));
    _mm_store_si128(o + 3, _mm_unpackhi_epi64(t2, t3));
}

// Floor and fraction of samples first .. first + 3 on both axes. A pass of
// its own: the divisions then follow each other closely, instead of each
// waiting behind the long chain of arithmetic that depends on the one before.
PLUMEGRID_AVX2_INLINE void locate(const SplineCall& call, std::size_t first, const CallLanes& c,
                                  Group& g) {
    const GroupPosition p = locateGroup(c, call.TD + first, call.RD + first);
    _mm256_store_pd(g.tdFloor, p.tdF);
    _mm256_store_pd(g.tdFrac, p.tdT);
    _mm256_store_pd(g.rdFloor, p.rdF);
    _mm256_store_pd(g.rdFrac, p.rdT);
}

// The rest of the record of the four samples: factors, cells and whether the
// vector update applies.
template <bool withJacobian>
PLUMEGRID_AVX2_INLINE void prepare(const CallLanes& c, __m256d stride, __m256d mass, __m256d slope,
                                   Group& g) {
    __m256d w[4], node[4], inside[4];
    const __m256d tdF = _mm256_load_pd(g.tdFloor), rdF = _mm256_load_pd(g.rdFloor);

    // TD: only interior samples use these factors, and they have no masked
    // slot, so the TD factors need no masking.
    const __m256d interior = interiorLanes(tdF, c.td.count);
    g.interior = _mm256_movemask_pd(interior);
    // Largest minus smallest floor of the four. min_pd and max_pd return their
    // second operand when either is NaN, so a NaN lane is dropped here rather
    // than failing the test: spread counts only when all four are interior.
    const __m256d swapped = _mm256_permute4x64_pd(tdF, 0x4E);
    const __m256d low2 = _mm256_min_pd(tdF, swapped), high2 = _mm256_max_pd(tdF, swapped);
    const __m256d width = _mm256_sub_pd(_mm256_max_pd(high2, _mm256_permute_pd(high2, 0x5)),
                                        _mm256_min_pd(low2, _mm256_permute_pd(low2, 0x5)));
    g.spread = _mm256_cvtsd_f64(width) >= 4.0;
    const __m256d tdT = _mm256_load_pd(g.tdFrac);
    axisFactors(tdT, Factor::weight, mass, w);
    storeTransposed(w[3], w[2], w[1], w[0], g.tdWeight);
    if constexpr (withJacobian) {
        axisFactors(tdT, Factor::slope, slope, w);
        for (int j = 0; j < 4; ++j)
            _mm256_store_pd(g.tdSlope[j], w[j]);
    }
    // TD node k - 1, or 0 for samples that take the scalar path, so that every
    // cell below stays inside the grid.
    const __m128i low =
        _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_sub_pd(tdF, _mm256_set1_pd(1.0)), interior));

    // RD: masked weights, and cells. A row offset node * stride is below the
    // grid's size, 2^31, so exact in double.
    axisFactors(_mm256_load_pd(g.rdFrac), Factor::weight, w);
    slotMasks(rdF, c.rd.count, node, inside);
    // The Jacobian's rows are the cells unless the grid is padded.
    const bool padded = _mm256_movemask_pd(_mm256_cmp_pd(stride, c.td.count, _CMP_NEQ_OQ)) != 0;
    __m128i rows[4];
    for (int m = 0; m < 4; ++m) {
        w[m] = _mm256_and_pd(w[m], inside[m]);
        _mm256_store_pd(g.rdWeight[m], w[m]);
        rows[m] = _mm_add_epi32(low, _mm256_cvttpd_epi32(_mm256_mul_pd(node[m], stride)));
        _mm_store_si128(reinterpret_cast<__m128i*>(g.cell[m]), rows[m]);
        if (withJacobian && padded)
            rows[m] = _mm_add_epi32(low, _mm256_cvttpd_epi32(_mm256_mul_pd(node[m], c.td.count)));
    }
    if constexpr (withJacobian) {
        storeTransposed(w[0], w[1], w[2], w[3], g.rdWeightBySample);
        storeTransposed(rows, g.rowBySample);
    }
}

// The four cells of a row segment may straddle two cache lines.
PLUMEGRID_AVX2_INLINE void prefetch(const Group& g, const double* grid) {
    for (int l = 0; l < 4; ++l) {
        const int last = (g.interior >> l) & 1 ? 3 : 0;
        for (int m = 0; m < 4; ++m) {
            _mm_prefetch(reinterpret_cast<const char*>(grid + g.cell[m][l]), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(grid + g.cell[m][l] + last), _MM_HINT_T0);
        }
    }
}

// Adds the sixteen products of interior sample l, one vector of four adjacent
// TD cells per RD slot. The products of masked RD slots are +-0 and land on
// row 0, which leaves those cells' bits unchanged (a cell is never -0.0).
PLUMEGRID_AVX2_INLINE void addInterior(const Group& g, int l, double* grid) {
    const __m256d a = _mm256_load_pd(g.tdWeight[l]);
    for (int m = 0; m < 4; ++m) {
        double* p = grid + g.cell[m][l];
        const __m256d product = _mm256_mul_pd(a, _mm256_broadcast_sd(&g.rdWeight[m][l]));
        _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), product));
    }
}

template <typename Index> PLUMEGRID_AVX2_INLINE void storeRowIndices(Index* rows, __m128i values) {
    if constexpr (sizeof(Index) == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), values);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows), _mm256_cvtepi32_epi64(values));
}

// Column i of interior sample l: entry 4 j + m has value slope_j * rdWeight_m
// and row (k + 2 - j) + rdNode_m * tdCount = row_m + 3 - j.
template <typename Index>
PLUMEGRID_AVX2_INLINE void writeColumn(const Group& g, int l, std::size_t i,
                                       BasicSparseView<Index> jacobian) {
    double* values = jacobian.values + 16 * i;
    Index* rows = jacobian.rowIndex + 16 * i;
    const __m256d rdWeight = _mm256_load_pd(g.rdWeightBySample[l]);
    const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(g.rowBySample[l]));
    for (int j = 0; j < 4; ++j) {
        _mm256_storeu_pd(values + 4 * j,
                         _mm256_mul_pd(_mm256_broadcast_sd(&g.tdSlope[j][l]), rdWeight));
        storeRowIndices(rows + 4 * j, _mm_add_epi32(row, _mm_set1_epi32(3 - j)));
    }
    jacobian.colStart[i] = static_cast<Index>(16 * i);
}

// Sample first + l of group g: the vector update when interior on TD,
// otherwise the scalar path's own per-sample code, in its place in the order
// either way. Inlined (an out-of-line call per border sample measured up to
// 20% slower on sorted input): here it may take the VEX forms of the same
// scalar operations, which round identically.
template <bool withJacobian, typename Index, bool withDensity = true>
PLUMEGRID_AVX2_INLINE void addSample(const Group& g, int l, std::size_t first,
                                     const SplineCall& call, GridRows grid,
                                     BasicSparseView<Index> jacobian) {
    const std::size_t i = first + l;
    if ((g.interior >> l) & 1) {
        if constexpr (withDensity) addInterior(g, l, grid.cells);
        if constexpr (withJacobian) writeColumn(g, l, i, jacobian);
    } else if constexpr (!withDensity) {
        scalar::writeColumn(call, i, jacobian);
    } else if constexpr (withJacobian) {
        scalar::addSampleWithJacobian(call, i, grid, jacobian);
    } else {
        scalar::addSample(call, i, grid, engine::massOf(call));
    }
}

// Density of samples first .. first + 3 straight from registers, when all four
// are interior on both axes; returns false, having added nothing, otherwise.
// Nothing but the grid cells goes through memory, which saves the record's
// store and reload round trips. Same operations as prepare and addInterior.
PLUMEGRID_AVX2_INLINE bool addGroupInterior(__m256d tdU, __m256d rdU, __m256d mass,
                                            const CallLanes& c, __m256d stride, GridRows grid) {
    const GroupPosition p = positionFrom(tdU, rdU);
    if (interior(p, c) != 0xF) return false;
    const __m128i top = topCell(p, stride);
    __m256d w[4], a[4], r[4];
    axisFactors(p.tdT, Factor::weight, mass, w);
    bySample(w, a);
    axisFactors(p.rdT, Factor::weight, r);
    scatterGroup(grid.cells, top, grid.stride, a, r, AddValue{});
    return true;
}

// Density on a grid held in cache, four samples at a time in order; a group
// with a sample near a border (or outside) takes the record path.
PLUMEGRID_AVX2 void runInCache(const SplineCall& call, GridRows grid) {
    const CallLanes c(call);
    const __m256d stride = _mm256_set1_pd(static_cast<double>(grid.stride));
    const std::size_t n = static_cast<std::size_t>(call.sampleCount);
    const std::size_t whole = n / 4 * 4;
    __m256d tdU = _mm256_setzero_pd(), rdU = tdU;
    if (whole > 0) {
        tdU = c.td.position(call.TD);
        rdU = c.rd.position(call.RD);
    }
    for (std::size_t first = 0; first < whole; first += 4) {
        // The positions of the next group are divided here, one group ahead:
        // otherwise the long chain behind each division fills the scheduler
        // and the next division cannot start until the chain drains.
        const std::size_t next = first + 4 < whole ? first + 4 : first;
        const __m256d tdNext = c.td.position(call.TD + next),
                      rdNext = c.rd.position(call.RD + next);
        // Even with the grid in cache, inputs that are not wait for memory
        // (10^6 samples on 300^2, caches emptied before: 0.90x weighted).
        if ((first & (kChunk - 1)) == 0) prefetchInputs(call, first);
        const bool added = addGroupInterior(tdU, rdU, c.massAt(first), c, stride, grid);
        tdU = tdNext;
        rdU = rdNext;
        if (added) continue;
        Group g;
        locate(call, first, c, g);
        prepare<false>(c, stride, c.massAt(first), c.invNh, g);
        for (int l = 0; l < 4; ++l)
            addSample<false>(g, l, first, call, grid, SparseView{});
    }
    scalar::addSamples(call, whole, n, grid);
}

// Chunk by chunk: prepare (and prefetch) all of it, then add its samples in
// order. Samples that are not interior on TD, and the last n mod kChunk
// samples, take the scalar path in their place in the order.
template <bool withJacobian, bool withPrefetch, typename Index, bool withDensity = true>
PLUMEGRID_AVX2 void runRecords(const SplineCall& call, GridRows grid,
                               BasicSparseView<Index> jacobian) {
    const CallLanes c(call);
    const __m256d stride = _mm256_set1_pd(static_cast<double>(grid.stride));
    const std::size_t n = static_cast<std::size_t>(call.sampleCount);
    Group groups[kGroups];
    const std::size_t whole = n / kChunk * kChunk;
    for (std::size_t first = 0; first < whole; first += kChunk) {
        if constexpr (withPrefetch && withDensity) prefetchInputs(call, first);
        for (std::size_t q = 0; q < kGroups; ++q)
            locate(call, first + 4 * q, c, groups[q]);
        for (std::size_t q = 0; q < kGroups; ++q) {
            const std::size_t at = first + 4 * q;
            prepare<withJacobian>(c, stride, c.massAt(at), c.slopeAt(engine::Axis::td, at),
                                  groups[q]);
            if constexpr (withPrefetch && withDensity) prefetch(groups[q], grid.cells);
        }
        for (std::size_t q = 0; q < kGroups; ++q) {
            const Group& g = groups[q];
            const std::size_t at = first + 4 * q;
            if (g.interior == 0xF && g.spread) {
                // The common case, without a branch per sample: fewer
                // instructions between grid accesses lets more of them be in
                // flight at once. Not for samples close along TD (sorted
                // input): their accesses then pile up on the same columns,
                // rows apart, and measure faster one sample at a time.
                for (int l = 0; l < 4; ++l) {
                    if constexpr (withDensity) addInterior(g, l, grid.cells);
                    if constexpr (withJacobian) writeColumn(g, l, at + l, jacobian);
                }
            } else {
                for (int l = 0; l < 4; ++l)
                    addSample<withJacobian, Index, withDensity>(g, l, at, call, grid, jacobian);
            }
        }
    }
    if constexpr (!withDensity)
        for (std::size_t i = whole; i < n; ++i)
            scalar::writeColumn(call, i, jacobian);
    else if constexpr (withJacobian)
        scalar::addSamplesWithJacobian(call, whole, n, grid, jacobian);
    else
        scalar::addSamples(call, whole, n, grid);
}

} // namespace

template <typename Index>
void writeColumns(const SplineCall& call, BasicSparseView<Index> jacobian) {
    runRecords<true, false, Index, false>(call, GridRows{nullptr, call.tdAxis.count}, jacobian);
}

void accumulate(const SplineCall& call, GridRows grid, bool prefetch) {
    if (prefetch)
        runRecords<false, true>(call, grid, SparseView{});
    else
        runInCache(call, grid);
}

template <typename Index>
void accumulateWithJacobian(const SplineCall& call, GridRows grid, BasicSparseView<Index> jacobian,
                            bool prefetch) {
    if (prefetch)
        runRecords<true, true>(call, grid, jacobian);
    else
        runRecords<true, false>(call, grid, jacobian);
}

} // namespace plumegrid::avx2

namespace plumegrid::avx2 {
#define PLUMEGRID_INSTANTIATE(Index)                                                               \
    template void accumulateWithJacobian<Index>(const SplineCall&, engine::GridRows,               \
                                                BasicSparseView<Index>, bool);                     \
    template void writeColumns<Index>(const SplineCall&, BasicSparseView<Index>);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_INSTANTIATE)
#undef PLUMEGRID_INSTANTIATE
} // namespace plumegrid::avx2

#endif
