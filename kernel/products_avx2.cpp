// AVX2 path of the products, four samples at a time, one per lane.
//
// Gradient: chunk by chunk, first the stencils of every group of the chunk,
// then its sums. A group of four samples interior on both axes (no masked
// slot) reads its 4 x 4 blocks as four adjacent cells per RD slot, one vector
// per sample and row, transposed into lanes; any other group forms the masked
// stencils the scalar path forms and reads each entry at its own cell. Each
// lane's sum keeps the scalar order from +0.0. The last N mod 4 samples take
// the scalar path.
//
// J * Y adds into shared cells in sample order, so a group with a sample that
// is not interior goes through the scalar path whole, as do the last N mod 4.
//
// The stencil formulas are stencil.hpp's, instantiated for four lanes; no
// fused multiply-add is emitted because the build passes -ffp-contract=off.
#include "vector_products.hpp"

#include "avx2_lanes.hpp"
#include "scalar_products.hpp"

#include <cstddef>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

namespace {

// Samples per chunk of the gradient: the stencils of a chunk are formed in a
// pass of their own, so that its divisions follow each other closely and the
// sums of one group overlap the stencils of the next, instead of each waiting
// behind the long chain of arithmetic that depends on the one before.
constexpr std::size_t kChunk = 32;
constexpr std::size_t kGroups = kChunk / 4;

// The stencils of four samples interior on both axes, lanes = samples.
struct Group {
    __m256d slope[4];    // invNh * T.slope[j]
    __m256d rdWeight[4]; // R.weight[m]
    __m256d tdWeight[4]; // T.weight[j] (RD mirror only)
    __m256d rdSlope[4];  // invNhRD * R.slope[m] (RD mirror only)
    // Cell of TD node k - 1 in the row of RD slot 0 (node k + 2); RD slot m
    // is m rows lower, TD slot j at offset 3 - j.
    std::uint32_t top[4];
    int interior; // bit l: sample l interior on both axes
};

// What the sample loops use of a call, as vectors formed once per call.
struct CallLanes {
    AxisLanes td, rd;
    __m256d invNh, invNhRD;
    PLUMEGRID_AVX2_INLINE CallLanes(const SplineCall& c, double rdScale)
        : td(c.tdAxis), rd(c.rdAxis), invNh(_mm256_set1_pd(c.invNh)),
          invNhRD(_mm256_set1_pd(rdScale)) {}
};

// The stencils of samples TD[0..3], RD[0..3] as if all four were interior;
// the lanes of those that are not are never used.
template <bool withRd>
PLUMEGRID_AVX2_INLINE int stencils(const double* TD, const double* RD, const CallLanes& c,
                                   Group& g) {
    const __m256d tdU = c.td.position(TD), rdU = c.rd.position(RD);
    const __m256d tdF = floorOf(tdU), rdF = floorOf(rdU);
    const int interior = _mm256_movemask_pd(
        _mm256_and_pd(interiorLanes(tdF, c.td.count), interiorLanes(rdF, c.rd.count)));
    if (interior != 0xF) return interior; // only groups of four interior samples use the rest
    // Below the cell count, 2^31, for interior samples, so exact in double and
    // in int32; for the others the conversion gives some value never used.
    const __m256d cell =
        _mm256_add_pd(_mm256_sub_pd(tdF, _mm256_set1_pd(1.0)),
                      _mm256_mul_pd(_mm256_add_pd(rdF, _mm256_set1_pd(2.0)), c.td.count));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g.top), _mm256_cvttpd_epi32(cell));

    const __m256d tdT = _mm256_sub_pd(tdU, tdF), rdT = _mm256_sub_pd(rdU, rdF);
    stencilSlopes(tdT, g.slope);
    for (int j = 0; j < 4; ++j)
        g.slope[j] = _mm256_mul_pd(c.invNh, g.slope[j]);
    stencilWeights(rdT, g.rdWeight);
    if constexpr (withRd) {
        stencilWeights(tdT, g.tdWeight);
        stencilSlopes(rdT, g.rdSlope);
        for (int m = 0; m < 4; ++m)
            g.rdSlope[m] = _mm256_mul_pd(c.invNhRD, g.rdSlope[m]);
    }
    return interior;
}

// J' * G (and the RD mirror) of a group of four interior samples for one
// column of G.
template <bool withRd>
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

// Samples TD[0..3], RD[0..3] whatever their place: masked slots as the
// scalar path forms them (weight and slope +0.0 on node 0), each of the 16
// entries read at its own cell. For groups with a sample that is not
// interior; interior lanes give the same bits here as in sums.
template <bool withRd>
PLUMEGRID_AVX2_INLINE void maskedSums(const double* TD, const double* RD, const CallLanes& c,
                                      std::size_t n, std::size_t cells, const double* G,
                                      std::uint64_t columns, double* gTD, double* gRD) {
    const __m256d tdU = c.td.position(TD), rdU = c.rd.position(RD);
    const __m256d tdF = floorOf(tdU), rdF = floorOf(rdU);
    const __m256d tdT = _mm256_sub_pd(tdU, tdF), rdT = _mm256_sub_pd(rdU, rdF);
    __m256d tdNode[4], tdInside[4], rdNode[4], rdInside[4];
    slotMasks(tdF, c.td.count, tdNode, tdInside);
    slotMasks(rdF, c.rd.count, rdNode, rdInside);
    __m256d slope[4], rdWeight[4], tdWeight[4], rdSlope[4];
    stencilSlopes(tdT, slope);
    stencilWeights(rdT, rdWeight);
    if constexpr (withRd) {
        stencilWeights(tdT, tdWeight);
        stencilSlopes(rdT, rdSlope);
    }
    __m128i cell[4][4]; // [j][m]; row offsets below the cell count, so exact
    for (int slot = 0; slot < 4; ++slot) {
        slope[slot] = _mm256_mul_pd(c.invNh, _mm256_and_pd(slope[slot], tdInside[slot]));
        rdWeight[slot] = _mm256_and_pd(rdWeight[slot], rdInside[slot]);
        if constexpr (withRd) {
            tdWeight[slot] = _mm256_and_pd(tdWeight[slot], tdInside[slot]);
            rdSlope[slot] = _mm256_mul_pd(c.invNhRD, _mm256_and_pd(rdSlope[slot], rdInside[slot]));
        }
    }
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
                const __m256d at = _mm256_set_pd(g[at32[3]], g[at32[2]], g[at32[1]], g[at32[0]]);
                sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(slope[j], rdWeight[m]), at));
                if constexpr (withRd)
                    rdSum = _mm256_add_pd(
                        rdSum, _mm256_mul_pd(_mm256_mul_pd(rdSlope[m], tdWeight[j]), at));
            }
        _mm256_storeu_pd(gTD + n * k, sum);
        if constexpr (withRd) _mm256_storeu_pd(gRD + n * k, rdSum);
    }
}

// Groups [0, count) of the samples from first: stencils, then the sums of
// every column, groups with a sample that is not interior on their own.
template <bool withRd>
PLUMEGRID_AVX2_INLINE void groups(const SplineCall& call, const CallLanes& c, std::size_t first,
                                  std::size_t count, const double* G, std::uint64_t columns,
                                  double* gTD, double* gRD) {
    const std::size_t n = call.sampleCount, stride = call.tdAxis.count;
    const std::size_t cells = call.tdAxis.count * call.rdAxis.count;
    Group g[kGroups];
    for (std::size_t q = 0; q < count; ++q)
        g[q].interior = stencils<withRd>(call.TD + first + 4 * q, call.RD + first + 4 * q, c, g[q]);
    for (std::size_t q = 0; q < count; ++q) {
        const std::size_t at = first + 4 * q;
        if (g[q].interior == 0xF) {
            for (std::size_t k = 0; k < columns; ++k)
                sums<withRd>(g[q], G + cells * k, stride, gTD + n * k + at,
                             withRd ? gRD + n * k + at : nullptr);
        } else {
            maskedSums<withRd>(call.TD + at, call.RD + at, c, n, cells, G, columns, gTD + at,
                               withRd ? gRD + at : nullptr);
        }
    }
}

template <bool withRd>
PLUMEGRID_AVX2 void runGradient(const SplineCall& call, const double* G, std::uint64_t columns,
                                double* gTD, double* gRD) {
    const std::size_t n = call.sampleCount;
    const CallLanes c(call, withRd ? scalar::invNhRD(call) : 0.0);
    const std::size_t whole = n / kChunk * kChunk;
    for (std::size_t first = 0; first < whole; first += kChunk)
        groups<withRd>(call, c, first, kGroups, G, columns, gTD, gRD);
    const std::size_t tail = (n - whole) / 4;
    groups<withRd>(call, c, whole, tail, G, columns, gTD, gRD);
    scalar::gradient(call, whole + 4 * tail, n, G, columns, gTD, gRD);
}

// The sixteen additions of one interior sample for one column: per RD slot,
// four adjacent TD cells, each value * y. A sample's 16 cells are distinct,
// so only the order between samples matters, and that is kept.
PLUMEGRID_AVX2_INLINE void scatterSample(__m256d slopeByNode, const double rdWeight[4], double y,
                                         std::uint32_t top, std::size_t stride, double* W) {
    const __m256d factor = _mm256_set1_pd(y);
    double* p = W + top;
    for (int m = 0; m < 4; ++m, p -= stride) {
        const __m256d value = _mm256_mul_pd(slopeByNode, _mm256_set1_pd(rdWeight[m]));
        _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), _mm256_mul_pd(value, factor)));
    }
}

// Group by group, each from registers: on input sorted along TD, neighbours
// add into the same columns, rows apart, and any load between those stores
// (a chunk's records, or weights read from memory) measured up to 20% slower.
// A group with a sample that is not interior takes the scalar path whole; the
// same lane by lane, or chunks of records as for the gradient, measured
// slower on sorted input too.
PLUMEGRID_AVX2 void runScatter(const SplineCall& call, const double* Y, std::uint64_t columns,
                               double* W) {
    const std::size_t n = call.sampleCount, stride = call.tdAxis.count;
    const std::size_t cells = call.tdAxis.count * call.rdAxis.count;
    const CallLanes c(call, 0.0);
    const std::size_t whole = n / 4 * 4;
    for (std::size_t first = 0; first < whole; first += 4) {
        Group g;
        if (stencils<false>(call.TD + first, call.RD + first, c, g) != 0xF) {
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
