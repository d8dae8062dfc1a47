// AVX2 path of canonicalJacobian's columns (the density, when asked, comes from
// splineDensity itself). Four samples at a time, one per lane, with the scalar
// reference's operations in its order; a sample whose 16 slots are all inside
// and whose 16 values are all nonzero stores its column straight from
// registers in ascending row order, every other sample goes through the
// scalar reference in its place. "fma" is deliberately not enabled.
#include "canonical_avx2.hpp"

#include "scalar_canonical.hpp"
#include "vector_density.hpp"

#include <cstddef>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define PLUMEGRID_AVX2 __attribute__((target("avx2")))
#define PLUMEGRID_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace plumegrid::avx2 {

namespace {

// Position, floor and fraction of four samples on one axis, as axisStencil.
PLUMEGRID_AVX2_INLINE void locate(const double* x, const GridAxis& axis, __m256d& f, __m256d& t) {
    const __m256d lo = _mm256_set1_pd(axis.lo), step = _mm256_set1_pd(axis.step);
    __m256d u;
    stencilPosition(_mm256_loadu_pd(x), lo, step, u);
    f = _mm256_round_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    t = _mm256_sub_pd(u, f);
}

// Nodes f - 1 .. f + 2 all inside: 1 <= f and f + 2 < count (NaN fails).
PLUMEGRID_AVX2_INLINE __m256d allInside(__m256d f, const GridAxis& axis) {
    return _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(1.0), _CMP_GE_OQ),
                         _mm256_cmp_pd(_mm256_add_pd(f, _mm256_set1_pd(2.0)),
                                       _mm256_set1_pd(static_cast<double>(axis.count)),
                                       _CMP_LT_OQ));
}

// Rows r0..r3 (lane l = sample l) into per-sample vectors (r0[l], r1[l], r2[l], r3[l]).
PLUMEGRID_AVX2_INLINE void transpose(__m256d r0, __m256d r1, __m256d r2, __m256d r3,
                                     __m256d out[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

template <typename Index> PLUMEGRID_AVX2_INLINE void storeRows(Index* rows, std::int64_t first) {
    if constexpr (sizeof(Index) == 4) {
        const std::int32_t r = static_cast<std::int32_t>(first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows),
                         _mm_add_epi32(_mm_set1_epi32(r), _mm_setr_epi32(0, 1, 2, 3)));
    } else {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(rows),
            _mm256_add_epi64(_mm256_set1_epi64x(first), _mm256_setr_epi64x(0, 1, 2, 3)));
    }
}

template <typename Index>
PLUMEGRID_AVX2 Index columns(const SplineCall& c, BasicSparseView<Index> jacobian) {
    const std::size_t n = c.sampleCount, whole = n / 4 * 4;
    const std::int64_t tdCount = static_cast<std::int64_t>(c.tdAxis.count);
    const __m256d invNh = _mm256_set1_pd(c.invNh);
    Index entry = 0;
    for (std::size_t first = 0; first < whole; first += 4) {
        __m256d tdF, tdT, rdF, rdT;
        locate(c.TD + first, c.tdAxis, tdF, tdT);
        locate(c.RD + first, c.rdAxis, rdF, rdT);
        const int interior =
            _mm256_movemask_pd(_mm256_and_pd(allInside(tdF, c.tdAxis), allInside(rdF, c.rdAxis)));
        if (interior == 0) {
            for (std::size_t i = first; i < first + 4; ++i)
                entry = scalar::addCanonicalSample(c, i, nullptr, jacobian, entry);
            continue;
        }
        __m256d s[4], w[4], b[4];
        stencilSlopes(tdT, s);
        for (int j = 0; j < 4; ++j)
            s[j] = _mm256_mul_pd(invNh, s[j]);
        // b[l]: sample l's TD factors on nodes k - 1 .. k + 2 (slots 3 .. 0).
        transpose(s[3], s[2], s[1], s[0], b);
        stencilWeights(rdT, w);
        alignas(32) double rdWeight[4][4]; // [m][l]
        for (int m = 0; m < 4; ++m)
            _mm256_store_pd(rdWeight[m], w[m]);
        // Row of TD node k - 1 in the row block of RD node k - 1; exact in
        // double for interior samples (below the cell count, 2^31).
        alignas(32) double lowCell[4];
        _mm256_store_pd(lowCell,
                        _mm256_add_pd(_mm256_sub_pd(tdF, _mm256_set1_pd(1.0)),
                                      _mm256_mul_pd(_mm256_sub_pd(rdF, _mm256_set1_pd(1.0)),
                                                    _mm256_set1_pd(static_cast<double>(tdCount)))));
        for (int l = 0; l < 4; ++l) {
            const std::size_t i = first + l;
            if (!((interior >> l) & 1)) {
                entry = scalar::addCanonicalSample(c, i, nullptr, jacobian, entry);
                continue;
            }
            // Row block q holds RD node k - 1 + q, that is RD slot 3 - q.
            __m256d v[4];
            __m256d zero = _mm256_setzero_pd();
            for (int q = 0; q < 4; ++q) {
                v[q] = _mm256_mul_pd(b[l], _mm256_broadcast_sd(&rdWeight[3 - q][l]));
                zero = _mm256_or_pd(zero, _mm256_cmp_pd(v[q], _mm256_setzero_pd(), _CMP_EQ_OQ));
            }
            jacobian.colStart[i] = entry;
            const std::int64_t low = static_cast<std::int64_t>(lowCell[l]);
            if (_mm256_movemask_pd(zero) == 0) {
                for (int q = 0; q < 4; ++q) {
                    _mm256_storeu_pd(jacobian.values + entry + 4 * q, v[q]);
                    storeRows(jacobian.rowIndex + entry + 4 * q, low + q * tdCount);
                }
                entry += 16;
            } else {
                // Exact zeros (t = 0 on an axis, or an underflow) are left out.
                alignas(32) double value[4][4];
                for (int q = 0; q < 4; ++q)
                    _mm256_store_pd(value[q], v[q]);
                for (int q = 0; q < 4; ++q)
                    for (int p = 0; p < 4; ++p)
                        if (value[q][p] != 0.0) {
                            jacobian.rowIndex[entry] = static_cast<Index>(low + q * tdCount + p);
                            jacobian.values[entry] = value[q][p];
                            ++entry;
                        }
            }
        }
    }
    for (std::size_t i = whole; i < n; ++i)
        entry = scalar::addCanonicalSample(c, i, nullptr, jacobian, entry);
    jacobian.colStart[n] = entry;
    return entry;
}

} // namespace

template <typename Index>
Index canonicalColumns(const SplineCall& call, BasicSparseView<Index> jacobian) {
    return columns(call, jacobian);
}

} // namespace plumegrid::avx2

#else // not x86 with GCC or Clang: usable() is false and this is never called

namespace plumegrid::avx2 {
template <typename Index>
Index canonicalColumns(const SplineCall& call, BasicSparseView<Index> jacobian) {
    return scalar::canonicalJacobian(call, nullptr, jacobian);
}
} // namespace plumegrid::avx2

#endif

namespace plumegrid::avx2 {
template std::int32_t canonicalColumns<std::int32_t>(const SplineCall&, SparseView);
template std::int64_t canonicalColumns<std::int64_t>(const SplineCall&,
                                                     BasicSparseView<std::int64_t>);
} // namespace plumegrid::avx2
