// The AVX2 pieces the vector kernels share, beside the stencil formulas they
// instantiate for four lanes (stencil.hpp): an axis as vectors and its
// positions, floor, the interior test, the 4 x 4 transpose. Only for
// target("avx2") code; on other processors or compilers this header defines
// nothing but leaves PLUMEGRID_AVX2_LANES undefined.
#pragma once

#include "stencil.hpp"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define PLUMEGRID_AVX2_LANES 1
#define PLUMEGRID_AVX2 __attribute__((target("avx2")))
#define PLUMEGRID_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace plumegrid::avx2 {

// One axis as vectors, formed once per call (the grid stores could alias the
// GridAxis, which would otherwise be reloaded and converted in every loop).
struct AxisLanes {
    __m256d lo, step, count;
    PLUMEGRID_AVX2_INLINE explicit AxisLanes(const GridAxis& axis)
        : lo(_mm256_set1_pd(axis.lo)), step(_mm256_set1_pd(axis.step)),
          count(_mm256_set1_pd(static_cast<double>(axis.count))) {}
    // Positions u of x[0..3], as axisStencil computes them.
    PLUMEGRID_AVX2_INLINE __m256d position(const double* x) const {
        __m256d u;
        stencilPosition(_mm256_loadu_pd(x), lo, step, u);
        return u;
    }
};

PLUMEGRID_AVX2_INLINE __m256d floorOf(__m256d u) {
    return _mm256_round_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Lanes whose nodes f - 1 .. f + 2 all lie in [0, count): 1 <= f and
// f + 2 < count. Exact in double wherever it can hold; NaN fails both.
PLUMEGRID_AVX2_INLINE __m256d interiorLanes(__m256d f, __m256d count) {
    return _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(1.0), _CMP_GE_OQ),
                         _mm256_cmp_pd(_mm256_add_pd(f, _mm256_set1_pd(2.0)), count, _CMP_LT_OQ));
}

// Rows r0..r3 (lane l = sample l) into per-sample vectors
// out[l] = (r0[l], r1[l], r2[l], r3[l]).
PLUMEGRID_AVX2_INLINE void transpose(__m256d r0, __m256d r1, __m256d r2, __m256d r3,
                                     __m256d out[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Slot masks of an axis: node f + 2 - slot inside [0, count), and the node
// (0 where masked) as a double. The node number is exact wherever it can be
// inside, NaN compares false and far values fail either bound: the masks are
// those axisStencil applies.
PLUMEGRID_AVX2_INLINE void slotMasks(__m256d f, __m256d count, __m256d node[4], __m256d inside[4]) {
    for (int slot = 0; slot < 4; ++slot) {
        const __m256d at = _mm256_add_pd(f, _mm256_set1_pd(2.0 - slot));
        inside[slot] = _mm256_and_pd(_mm256_cmp_pd(at, _mm256_setzero_pd(), _CMP_GE_OQ),
                                     _mm256_cmp_pd(at, count, _CMP_LT_OQ));
        node[slot] = _mm256_and_pd(at, inside[slot]);
    }
}

} // namespace plumegrid::avx2

#endif
