// AVX2 path of the products. Four samples at a time, one per lane: samples
// interior on both axes (no masked slot) have their stencils formed in lanes
// and their 4 x 4 blocks read as four adjacent cells per RD slot. Gradient
// results stand alone, so in a group with any interior sample the others'
// lanes read a stand-in block and are then overwritten by the scalar path;
// J * Y adds into shared cells in sample order, so a group with any other
// sample goes through the scalar path whole. The last N mod 4 samples too.
// Only target("avx2") functions use the wider instructions, and "fma" is
// deliberately not enabled, so no fused multiply-add can be emitted.
#include "vector_products.hpp"

#include "scalar_products.hpp"

#include <cstddef>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define PLUMEGRID_AVX2 __attribute__((target("avx2")))
#define PLUMEGRID_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace plumegrid::avx2 {

namespace {

// Rows r0..r3 (lane l = sample l) into c[n] = (r0[n], r1[n], r2[n], r3[n]).
PLUMEGRID_AVX2_INLINE void transpose(__m256d r0, __m256d r1, __m256d r2, __m256d r3, __m256d c[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// One axis as vectors, formed once per call.
struct AxisLanes {
    __m256d lo, step, count;
    PLUMEGRID_AVX2_INLINE explicit AxisLanes(const GridAxis& axis)
        : lo(_mm256_set1_pd(axis.lo)), step(_mm256_set1_pd(axis.step)),
          count(_mm256_set1_pd(static_cast<double>(axis.count))) {}
};

// The stencils of four samples interior on both axes, lanes = samples.
struct Group {
    __m256d slope[4];    // invNh * T.slope[j]
    __m256d rdWeight[4]; // R.weight[m]
    __m256d tdWeight[4]; // T.weight[j] (RD mirror only)
    __m256d rdSlope[4];  // invNhRD * R.slope[m] (RD mirror only)
    // Cell of TD node k - 1 in the row of RD slot 0 (node k + 2); RD slot m
    // is m rows lower, TD slot j at offset 3 - j.
    std::uint32_t top[4];
};

// The stencils of samples first .. first + 3; returns a mask with bit l set
// when sample l is interior (TD and RD nodes k - 1 .. k + 2 inside the grid).
// Lanes of other samples get a stand-in cell whose block lies inside the grid,
// so that reading it is safe; their results are to be replaced. Nothing is
// filled when no sample is interior.
template <bool withRd>
PLUMEGRID_AVX2_INLINE int interiorLanes(const double* TD, const double* RD, const AxisLanes& td,
                                        const AxisLanes& rd, __m256d invNh, __m256d invNhRD,
                                        Group& g) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    __m256d tdU, rdU;
    stencilPosition(_mm256_loadu_pd(TD), td.lo, td.step, tdU);
    stencilPosition(_mm256_loadu_pd(RD), rd.lo, rd.step, rdU);
    const __m256d tdF = _mm256_round_pd(tdU, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d rdF = _mm256_round_pd(rdU, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // 1 <= f and f + 2 < count on both axes; NaN fails. Exact in double.
    const __m256d interior =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(tdF, one, _CMP_GE_OQ),
                                    _mm256_cmp_pd(_mm256_add_pd(tdF, two), td.count, _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(rdF, one, _CMP_GE_OQ),
                                    _mm256_cmp_pd(_mm256_add_pd(rdF, two), rd.count, _CMP_LT_OQ)));
    const int mask = _mm256_movemask_pd(interior);
    if (mask == 0) return 0;

    // Below the cell count, 2^31, so exact in double and in int32. With an
    // interior sample both counts are at least 4, so the stand-in, TD node 0
    // in the row of RD node 3, has its whole block inside.
    const __m256d cell =
        _mm256_add_pd(_mm256_sub_pd(tdF, one), _mm256_mul_pd(_mm256_add_pd(rdF, two), td.count));
    const __m128i top = _mm256_cvttpd_epi32(
        _mm256_blendv_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), td.count), cell, interior));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g.top), top);

    const __m256d tdT = _mm256_sub_pd(tdU, tdF), rdT = _mm256_sub_pd(rdU, rdF);
    stencilSlopes(tdT, g.slope);
    for (int j = 0; j < 4; ++j)
        g.slope[j] = _mm256_mul_pd(invNh, g.slope[j]);
    stencilWeights(rdT, g.rdWeight);
    if constexpr (withRd) {
        stencilWeights(tdT, g.tdWeight);
        stencilSlopes(rdT, g.rdSlope);
        for (int m = 0; m < 4; ++m)
            g.rdSlope[m] = _mm256_mul_pd(invNhRD, g.rdSlope[m]);
    }
    return mask;
}

// J' * G (and the RD mirror) of one interior group for one column of G.
template <bool withRd>
PLUMEGRID_AVX2_INLINE void gradientGroup(const Group& g, const double* G, std::size_t stride,
                                         double* gTD, double* gRD) {
    // block[m][n]: G at TD node k - 1 + n (slot j = 3 - n) in the row of RD
    // slot m, lanes = samples.
    __m256d block[4][4];
    for (int m = 0; m < 4; ++m) {
        const std::size_t down = m * stride;
        transpose(_mm256_loadu_pd(G + g.top[0] - down), _mm256_loadu_pd(G + g.top[1] - down),
                  _mm256_loadu_pd(G + g.top[2] - down), _mm256_loadu_pd(G + g.top[3] - down),
                  block[m]);
    }
    __m256d sum = _mm256_setzero_pd(), rdSum = _mm256_setzero_pd();
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m) {
            const __m256d value = _mm256_mul_pd(g.slope[j], g.rdWeight[m]);
            sum = _mm256_add_pd(sum, _mm256_mul_pd(value, block[m][3 - j]));
            if constexpr (withRd) {
                const __m256d rdValue = _mm256_mul_pd(g.rdSlope[m], g.tdWeight[j]);
                rdSum = _mm256_add_pd(rdSum, _mm256_mul_pd(rdValue, block[m][3 - j]));
            }
        }
    _mm256_storeu_pd(gTD, sum);
    if constexpr (withRd) _mm256_storeu_pd(gRD, rdSum);
}

template <bool withRd>
PLUMEGRID_AVX2 void runGradient(const SplineCall& call, const double* G, std::uint64_t columns,
                                double* gTD, double* gRD) {
    const std::size_t n = call.sampleCount, stride = call.tdAxis.count;
    const std::size_t cells = call.tdAxis.count * call.rdAxis.count;
    const AxisLanes td(call.tdAxis), rd(call.rdAxis);
    const __m256d invNh = _mm256_set1_pd(call.invNh);
    const __m256d invNhRD = _mm256_set1_pd(withRd ? scalar::invNhRD(call) : 0.0);
    const std::size_t whole = n / 4 * 4;
    for (std::size_t first = 0; first < whole; first += 4) {
        Group g;
        const int interior =
            interiorLanes<withRd>(call.TD + first, call.RD + first, td, rd, invNh, invNhRD, g);
        if (interior == 0) {
            scalar::gradient(call, first, first + 4, G, columns, gTD, gRD);
            continue;
        }
        for (std::size_t k = 0; k < columns; ++k)
            gradientGroup<withRd>(g, G + cells * k, stride, gTD + n * k + first,
                                  withRd ? gRD + n * k + first : nullptr);
        // Each sample's result stands alone, so the others are simply overwritten.
        for (int l = 0; l < 4; ++l)
            if (!((interior >> l) & 1))
                scalar::gradient(call, first + l, first + l + 1, G, columns, gTD, gRD);
    }
    scalar::gradient(call, whole, n, G, columns, gTD, gRD);
}

// The sixteen additions of interior sample l of a group for one column: per
// RD slot, four adjacent TD cells, each value * y. A sample's 16 cells are
// distinct, so only the order between samples matters, and that is kept.
PLUMEGRID_AVX2_INLINE void scatterSample(const __m256d slopeByNode, const double rdWeight[4],
                                         double y, std::uint32_t top, std::size_t stride,
                                         double* W) {
    const __m256d factor = _mm256_set1_pd(y);
    double* p = W + top;
    for (int m = 0; m < 4; ++m, p -= stride) {
        const __m256d value = _mm256_mul_pd(slopeByNode, _mm256_set1_pd(rdWeight[m]));
        _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), _mm256_mul_pd(value, factor)));
    }
}

PLUMEGRID_AVX2 void runScatter(const SplineCall& call, const double* Y, std::uint64_t columns,
                               double* W) {
    const std::size_t n = call.sampleCount, stride = call.tdAxis.count;
    const std::size_t cells = call.tdAxis.count * call.rdAxis.count;
    const AxisLanes td(call.tdAxis), rd(call.rdAxis);
    const __m256d invNh = _mm256_set1_pd(call.invNh), unused = _mm256_setzero_pd();
    const std::size_t whole = n / 4 * 4;
    for (std::size_t first = 0; first < whole; first += 4) {
        Group g;
        const int interior =
            interiorLanes<false>(call.TD + first, call.RD + first, td, rd, invNh, unused, g);
        if (interior != 0xF) {
            scalar::scatter(call, first, first + 4, Y, columns, W);
            continue;
        }
        // bySample[l]: sample l's scaled slopes for TD nodes k - 1 .. k + 2.
        __m256d bySample[4];
        transpose(g.slope[3], g.slope[2], g.slope[1], g.slope[0], bySample);
        alignas(32) double rdWeight[4][4]; // [m][l]
        for (int m = 0; m < 4; ++m)
            _mm256_store_pd(rdWeight[m], g.rdWeight[m]);
        for (std::size_t k = 0; k < columns; ++k) {
            const double* y = Y + n * k + first;
            double* w = W + cells * k;
            for (int l = 0; l < 4; ++l) {
                const double r[4] = {rdWeight[0][l], rdWeight[1][l], rdWeight[2][l],
                                     rdWeight[3][l]};
                scatterSample(bySample[l], r, y[l], g.top[l], stride, w);
            }
        }
    }
    scalar::scatter(call, whole, n, Y, columns, W);
}

} // namespace

void gradient(const SplineCall& call, const double* G, std::uint64_t columns, double* gTD,
              double* gRD) {
    if (gRD)
        runGradient<true>(call, G, columns, gTD, gRD);
    else
        runGradient<false>(call, G, columns, gTD, nullptr);
}

void scatter(const SplineCall& call, const double* Y, std::uint64_t columns, double* W) {
    runScatter(call, Y, columns, W);
}

} // namespace plumegrid::avx2

#else // not x86 with GCC or Clang: the scalar path is the only one (avx2::usable is false)

namespace plumegrid::avx2 {
void gradient(const SplineCall&, const double*, std::uint64_t, double*, double*) {}
void scatter(const SplineCall&, const double*, std::uint64_t, double*) {}
} // namespace plumegrid::avx2

#endif
