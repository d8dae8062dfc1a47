// AVX2 path of both kernels. Samples go through in chunks: the stencils of a
// chunk are computed four samples at a time (one sample per lane) and the grid
// lines they will touch are prefetched while the previous chunk is added into
// the grid, sample by sample in order. Only target("avx2") functions use the
// wider instructions, so the rest of the module still runs on any x86-64;
// "fma" is deliberately not enabled, so no fused multiply-add can be emitted.
#include "vector_density.hpp"

#include "scalar_density.hpp"

#include <cstddef>
#include <immintrin.h>

#define PLUMEGRID_AVX2 __attribute__((target("avx2")))
#define PLUMEGRID_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace plumegrid::avx2 {

namespace {

// What the grid (and Jacobian) update of one sample needs, laid out for
// vector loads.
struct alignas(32) SampleRecord {
    double tdWeight[4];    // invN * weight, in memory order: nodes k - 1, k, k + 1, k + 2
    double rdWeight[4];    // slot order
    double tdSlope[4];     // invNh * slope, slot order (Jacobian only)
    std::int32_t cell[4];  // cell of node k - 1 in each RD slot's row
    std::int32_t interior; // all four TD slots inside: the four TD nodes are adjacent cells
};

// Samples per chunk: enough that prefetched lines arrive before use, few enough
// that two chunks of records stay in L1.
constexpr std::size_t kChunk = 32;

// One axis stencil for four samples; lane l is sample l. Masked slots get
// weight, slope and node +0.0, as in axisStencil.
struct Stencil4 {
    __m256d weight[4];
    __m256d slope[4];
    __m256d node[4];
    __m256d inside[4];
};

template <bool wantSlopes>
PLUMEGRID_AVX2_INLINE Stencil4 stencil4(__m256d x, const GridAxis& axis) {
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0), sixth = _mm256_set1_pd(kSixth);
    const __m256d u = _mm256_add_pd(
        _mm256_div_pd(_mm256_sub_pd(x, _mm256_set1_pd(axis.lo)), _mm256_set1_pd(axis.step)), half);
    const __m256d f = _mm256_round_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d t = _mm256_sub_pd(u, f);

    Stencil4 s;
    const __m256d w0 = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(t, sixth), t), t);
    const __m256d w3 = _mm256_sub_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(t, one), _mm256_mul_pd(t, half)), sixth), w0);
    const __m256d w1 = _mm256_add_pd(_mm256_sub_pd(t, _mm256_mul_pd(w0, two)), w3);
    const __m256d w2 = _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(one, w0), w1), w3);
    s.weight[0] = w0;
    s.weight[1] = w1;
    s.weight[2] = w2;
    s.weight[3] = w3;
    if (wantSlopes) {
        const __m256d s0 = _mm256_mul_pd(_mm256_mul_pd(t, half), t);
        const __m256d s3 = _mm256_sub_pd(_mm256_sub_pd(t, half), s0);
        const __m256d s1 = _mm256_add_pd(_mm256_sub_pd(one, _mm256_mul_pd(s0, two)), s3);
        const __m256d minusS0 = _mm256_xor_pd(s0, _mm256_set1_pd(-0.0));
        s.slope[0] = s0;
        s.slope[1] = s1;
        s.slope[2] = _mm256_sub_pd(_mm256_sub_pd(minusS0, s1), s3);
        s.slope[3] = s3;
    }

    // Node numbers as doubles: f + 2 - slot is exact wherever it can be inside,
    // and comparing it with the count in double needs no int32 range test
    // (NaN compares false, far values fall outside either bound).
    const __m256d count = _mm256_set1_pd(static_cast<double>(axis.count));
    for (int slot = 0; slot < 4; ++slot) {
        const __m256d node = _mm256_add_pd(f, _mm256_set1_pd(2.0 - slot));
        const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(node, _mm256_setzero_pd(), _CMP_GE_OQ),
                                             _mm256_cmp_pd(node, count, _CMP_LT_OQ));
        s.inside[slot] = inside;
        s.node[slot] = _mm256_and_pd(node, inside);
        s.weight[slot] = _mm256_and_pd(s.weight[slot], inside);
        if (wantSlopes) s.slope[slot] = _mm256_and_pd(s.slope[slot], inside);
    }
    return s;
}

// Rows r0..r3 (lane l = sample l) into per-sample vectors (r0[l], r1[l], r2[l], r3[l]).
PLUMEGRID_AVX2_INLINE void storeTransposed(__m256d r0, __m256d r1, __m256d r2, __m256d r3,
                                           double* d0, double* d1, double* d2, double* d3) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    _mm256_store_pd(d0, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_store_pd(d1, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_store_pd(d2, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_store_pd(d3, _mm256_permute2f128_pd(t1, t3, 0x31));
}

// The same for four int32 rows.
PLUMEGRID_AVX2_INLINE void storeTransposed(__m128i r0, __m128i r1, __m128i r2, __m128i r3,
                                           std::int32_t* d0, std::int32_t* d1, std::int32_t* d2,
                                           std::int32_t* d3) {
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    _mm_store_si128(reinterpret_cast<__m128i*>(d0), _mm_unpacklo_epi64(t0, t1));
    _mm_store_si128(reinterpret_cast<__m128i*>(d1), _mm_unpackhi_epi64(t0, t1));
    _mm_store_si128(reinterpret_cast<__m128i*>(d2), _mm_unpacklo_epi64(t2, t3));
    _mm_store_si128(reinterpret_cast<__m128i*>(d3), _mm_unpackhi_epi64(t2, t3));
}

struct Factors {
    double invN, invNh;
};

// Records for samples first .. first + 3, and prefetches of their grid lines.
template <bool withJacobian>
PLUMEGRID_AVX2_INLINE void prepare4(const double* TD, const double* RD, std::size_t first,
                                    const GridAxis& tdAxis, const GridAxis& rdAxis, Factors factors,
                                    const double* density, SampleRecord* rec) {
    const Stencil4 t = stencil4<withJacobian>(_mm256_loadu_pd(TD + first), tdAxis);
    const Stencil4 r = stencil4<false>(_mm256_loadu_pd(RD + first), rdAxis);

    const __m256d invN = _mm256_set1_pd(factors.invN);
    storeTransposed(_mm256_mul_pd(invN, t.weight[3]), _mm256_mul_pd(invN, t.weight[2]),
                    _mm256_mul_pd(invN, t.weight[1]), _mm256_mul_pd(invN, t.weight[0]),
                    rec[0].tdWeight, rec[1].tdWeight, rec[2].tdWeight, rec[3].tdWeight);
    storeTransposed(r.weight[0], r.weight[1], r.weight[2], r.weight[3], rec[0].rdWeight,
                    rec[1].rdWeight, rec[2].rdWeight, rec[3].rdWeight);
    if (withJacobian) {
        const __m256d invNh = _mm256_set1_pd(factors.invNh);
        storeTransposed(_mm256_mul_pd(invNh, t.slope[0]), _mm256_mul_pd(invNh, t.slope[1]),
                        _mm256_mul_pd(invNh, t.slope[2]), _mm256_mul_pd(invNh, t.slope[3]),
                        rec[0].tdSlope, rec[1].tdSlope, rec[2].tdSlope, rec[3].tdSlope);
    }

    // Row offsets node * tdCount are below 2^31 (the cell count), so exact in
    // double; the TD node of slot 3 is k - 1 for interior samples, 0 if masked.
    const __m256d tdCount = _mm256_set1_pd(static_cast<double>(tdAxis.count));
    const __m128i low = _mm256_cvttpd_epi32(t.node[3]);
    __m128i cell[4];
    for (int m = 0; m < 4; ++m)
        cell[m] = _mm_add_epi32(low, _mm256_cvttpd_epi32(_mm256_mul_pd(r.node[m], tdCount)));
    storeTransposed(cell[0], cell[1], cell[2], cell[3], rec[0].cell, rec[1].cell, rec[2].cell,
                    rec[3].cell);

    const int interior = _mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(t.inside[0], t.inside[1]),
                                                          _mm256_and_pd(t.inside[2], t.inside[3])));
    for (int l = 0; l < 4; ++l) {
        rec[l].interior = (interior >> l) & 1;
        // The four cells of a row segment may straddle two cache lines.
        const int last = rec[l].interior ? 3 : 0;
        for (int m = 0; m < 4; ++m) {
            _mm_prefetch(reinterpret_cast<const char*>(density + rec[l].cell[m]), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(density + rec[l].cell[m] + last),
                         _MM_HINT_T0);
        }
    }
}

template <bool withJacobian>
PLUMEGRID_AVX2_INLINE void prepareChunk(const double* TD, const double* RD, std::size_t first,
                                        const GridAxis& tdAxis, const GridAxis& rdAxis,
                                        Factors factors, const double* density, SampleRecord* rec) {
    for (std::size_t l = 0; l < kChunk; l += 4)
        prepare4<withJacobian>(TD, RD, first + l, tdAxis, rdAxis, factors, density, rec + l);
}

// Adds one interior sample's sixteen products, one vector of four adjacent TD
// cells per RD slot. The products of masked RD slots are +-0 and land on row
// 0, which leaves those cells' bits unchanged (a cell is never -0.0).
PLUMEGRID_AVX2_INLINE void addInterior(const SampleRecord& rec, double* density) {
    const __m256d a = _mm256_load_pd(rec.tdWeight);
    for (int m = 0; m < 4; ++m) {
        double* p = density + rec.cell[m];
        const __m256d product = _mm256_mul_pd(_mm256_broadcast_sd(&rec.rdWeight[m]), a);
        _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), product));
    }
}

template <typename Index> PLUMEGRID_AVX2_INLINE void storeRows(Index* rows, __m128i values) {
    if constexpr (sizeof(Index) == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), values);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows), _mm256_cvtepi32_epi64(values));
}

// Column i of an interior sample: entry 4 j + m has value slope_j * rdWeight_m
// and row (k + 2 - j) + rdNode_m * tdCount = cell_m + 3 - j.
template <typename Index>
PLUMEGRID_AVX2_INLINE void writeColumn(const SampleRecord& rec, std::size_t i,
                                       BasicSparseView<Index> jacobian) {
    double* values = jacobian.values + 16 * i;
    Index* rows = jacobian.rowIndex + 16 * i;
    const __m256d rdWeight = _mm256_load_pd(rec.rdWeight);
    const __m128i cell = _mm_load_si128(reinterpret_cast<const __m128i*>(rec.cell));
    for (int j = 0; j < 4; ++j) {
        _mm256_storeu_pd(values + 4 * j,
                         _mm256_mul_pd(_mm256_broadcast_sd(&rec.tdSlope[j]), rdWeight));
        storeRows(rows + 4 * j, _mm_add_epi32(cell, _mm_set1_epi32(3 - j)));
    }
    jacobian.colStart[i] = static_cast<Index>(16 * i);
}

// Prepares chunk c + 1 while adding chunk c; samples that are not interior on
// TD, and the last n mod kChunk samples, take the scalar path in their place in
// the order.
template <bool withJacobian, typename Index>
PLUMEGRID_AVX2 void run(const double* TD, const double* RD, std::size_t n, const GridAxis& tdAxis,
                        const GridAxis& rdAxis, Factors factors, double* density,
                        BasicSparseView<Index> jacobian) {
    SampleRecord records[2][kChunk];
    const std::size_t chunks = n / kChunk;
    if (chunks > 0)
        prepareChunk<withJacobian>(TD, RD, 0, tdAxis, rdAxis, factors, density, records[0]);
    for (std::size_t c = 0; c < chunks; ++c) {
        if (c + 1 < chunks)
            prepareChunk<withJacobian>(TD, RD, (c + 1) * kChunk, tdAxis, rdAxis, factors, density,
                                       records[(c + 1) & 1]);
        const SampleRecord* rec = records[c & 1];
        for (std::size_t l = 0; l < kChunk; ++l) {
            const std::size_t i = c * kChunk + l;
            if (!rec[l].interior) {
                if constexpr (withJacobian)
                    scalar::accumulateWithJacobian(TD, RD, i, i + 1, tdAxis, rdAxis, factors.invN,
                                                   factors.invNh, density, jacobian);
                else
                    scalar::accumulate(TD, RD, i, i + 1, tdAxis, rdAxis, factors.invN, density);
                continue;
            }
            addInterior(rec[l], density);
            if constexpr (withJacobian) writeColumn(rec[l], i, jacobian);
        }
    }
    if constexpr (withJacobian)
        scalar::accumulateWithJacobian(TD, RD, chunks * kChunk, n, tdAxis, rdAxis, factors.invN,
                                       factors.invNh, density, jacobian);
    else
        scalar::accumulate(TD, RD, chunks * kChunk, n, tdAxis, rdAxis, factors.invN, density);
}

} // namespace

bool usable(const GridAxis& tdAxis, const GridAxis& rdAxis) {
    const std::uint64_t int32Max = 2147483647u;
    return __builtin_cpu_supports("avx2") && tdAxis.count >= 1 && rdAxis.count >= 1 &&
           tdAxis.count <= int32Max && rdAxis.count <= int32Max &&
           tdAxis.count * rdAxis.count <= int32Max;
}

void accumulate(const double* TD, const double* RD, std::uint64_t sampleCount,
                const GridAxis& tdAxis, const GridAxis& rdAxis, double invN, double* density) {
    run<false, std::int32_t>(TD, RD, sampleCount, tdAxis, rdAxis, Factors{invN, 0.0}, density,
                             SparseView{});
}

template <typename Index>
void accumulateWithJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                            const GridAxis& tdAxis, const GridAxis& rdAxis, double invN,
                            double invNh, double* density, BasicSparseView<Index> jacobian) {
    run<true, Index>(TD, RD, sampleCount, tdAxis, rdAxis, Factors{invN, invNh}, density, jacobian);
}

template void accumulateWithJacobian<std::int32_t>(const double*, const double*, std::uint64_t,
                                                   const GridAxis&, const GridAxis&, double, double,
                                                   double*, SparseView);
template void accumulateWithJacobian<std::int64_t>(const double*, const double*, std::uint64_t,
                                                   const GridAxis&, const GridAxis&, double, double,
                                                   double*, BasicSparseView<std::int64_t>);

} // namespace plumegrid::avx2
