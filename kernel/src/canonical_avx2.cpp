// AVX2 path of canonicalJacobian's columns (the density, when asked, comes from
// splineDensity itself). Four samples at a time, one per lane, with the scalar
// reference's operations in its order; a sample whose 16 slots are all inside
// and whose 16 values are all nonzero stores its column straight from
// registers in ascending row order, every other sample goes through the
// scalar reference in its place. No fused multiply-add is emitted because the
// build passes -ffp-contract=off.
#include "canonical_avx2.hpp"

#include "engine_avx2.hpp"
#include "plumegrid/index_widths.hpp"
#include "scalar_canonical.hpp"

#include <cstddef>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

namespace {

template <typename Index>
PLUMEGRID_AVX2_INLINE void storeConsecutiveRows(Index* rows, std::int64_t first) {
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

template <bool store, typename Index>
PLUMEGRID_AVX2 Index columns(const SplineCall& c, BasicSparseView<Index> jacobian, Index entry,
                             bool close) {
    const std::size_t n = c.sampleCount, whole = n / 4 * 4;
    const std::int64_t tdCount = static_cast<std::int64_t>(c.tdAxis.count);
    const CallLanes lanes(c);
    for (std::size_t first = 0; first < whole; first += 4) {
        const GroupPosition p = locateGroup(lanes, c.TD + first, c.RD + first);
        const int inside = interior(p, lanes);
        if (inside == 0) {
            for (std::size_t i = first; i < first + 4; ++i)
                entry = scalar::addCanonicalSample<Index, store>(c, i, jacobian, entry);
            continue;
        }
        __m256d s[4], w[4], b[4];
        axisFactors(p.tdT, engine::Factor::slope, lanes.slopeAt(engine::Axis::td, first), s);
        // b[l]: sample l's TD factors on nodes k - 1 .. k + 2 (slots 3 .. 0).
        bySample(s, b);
        axisFactors(p.rdT, engine::Factor::weight, w);
        alignas(32) double rdWeight[4][4]; // [m][l]
        for (int m = 0; m < 4; ++m)
            _mm256_store_pd(rdWeight[m], w[m]);
        // Row of TD node k - 1 in the row block of RD node k - 1; exact in
        // double for interior samples (below the cell count, 2^31).
        alignas(32) double lowCell[4];
        _mm256_store_pd(lowCell,
                        _mm256_add_pd(_mm256_sub_pd(p.tdF, _mm256_set1_pd(1.0)),
                                      _mm256_mul_pd(_mm256_sub_pd(p.rdF, _mm256_set1_pd(1.0)),
                                                    lanes.td.count)));
        for (int l = 0; l < 4; ++l) {
            const std::size_t i = first + l;
            if (!((inside >> l) & 1)) {
                entry = scalar::addCanonicalSample<Index, store>(c, i, jacobian, entry);
                continue;
            }
            // Row block q holds RD node k - 1 + q, that is RD slot 3 - q.
            __m256d v[4];
            __m256d zero = _mm256_setzero_pd();
            for (int q = 0; q < 4; ++q) {
                v[q] = _mm256_mul_pd(b[l], _mm256_broadcast_sd(&rdWeight[3 - q][l]));
                zero = _mm256_or_pd(zero, _mm256_cmp_pd(v[q], _mm256_setzero_pd(), _CMP_EQ_OQ));
            }
            const std::int64_t low = static_cast<std::int64_t>(lowCell[l]);
            if constexpr (!store) {
                // Every value not +-0 is stored.
                for (int q = 0; q < 4; ++q)
                    entry +=
                        static_cast<Index>(4 - __builtin_popcount(_mm256_movemask_pd(_mm256_cmp_pd(
                                                   v[q], _mm256_setzero_pd(), _CMP_EQ_OQ))));
                continue;
            }
            jacobian.colStart[i] = entry;
            if (_mm256_movemask_pd(zero) == 0) {
                for (int q = 0; q < 4; ++q) {
                    _mm256_storeu_pd(jacobian.values + entry + 4 * q, v[q]);
                    storeConsecutiveRows(jacobian.rowIndex + entry + 4 * q, low + q * tdCount);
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
        entry = scalar::addCanonicalSample<Index, store>(c, i, jacobian, entry);
    if (store && close) jacobian.colStart[n] = entry;
    return entry;
}

} // namespace

template <typename Index>
Index canonicalColumns(const SplineCall& call, BasicSparseView<Index> jacobian, Index entry,
                       bool close) {
    return columns<true>(call, jacobian, entry, close);
}

template <typename Index>
Index canonicalCount(const SplineCall& call, BasicSparseView<Index> jacobian) {
    return columns<false>(call, jacobian, Index{0}, false);
}

#define PLUMEGRID_INSTANTIATE(Index)                                                               \
    template Index canonicalColumns<Index>(const SplineCall&, BasicSparseView<Index>, Index,       \
                                           bool);                                                  \
    template Index canonicalCount<Index>(const SplineCall&, BasicSparseView<Index>);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_INSTANTIATE)
#undef PLUMEGRID_INSTANTIATE

} // namespace plumegrid::avx2

#endif
