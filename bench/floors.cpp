/*
 * Does the kernels' memory traffic with the arithmetic stripped down to known cells and constant
 * weights, giving the times the benchmarks divide by. The scatter adds a weighted 4 x 4 block per
 * sample into the grid and the gather sums such a block, both from cell numbers worked out
 * beforehand; the other two zero the grid and read the inputs, and store a Jacobian's worth of
 * entries. Nothing is range-checked, so the caller must size the grid for the last row of every
 * block. Before the AVX2 scatter is called on x86, avx2Available must have returned true.
 */
#include "floors.hpp"

#include "input_bits.hpp"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PLUMEGRID_BENCH_AVX2 1
#endif

namespace bench {

void floorScatterScalar(const std::uint32_t* cells, std::size_t n, std::uint64_t tdCount,
                        double* grid, const double tdWeights[4], const double rdWeights[4]) {
    // Local copies, because grid is also a double pointer: without them a store into the grid
    // might change a weight, and the compiler would have to reload it each time.
    const double a0 = tdWeights[0], a1 = tdWeights[1], a2 = tdWeights[2], a3 = tdWeights[3];
    const double w[4] = {rdWeights[0], rdWeights[1], rdWeights[2], rdWeights[3]};
    for (std::size_t i = 0; i < n; ++i) {
        double* p = grid + cells[i];
        // The block's last cell is cells[i] + 3 * tdCount + 3, which must lie inside the grid.
        for (int m = 0; m < 4; ++m, p += tdCount) {
            p[0] += w[m] * a0;
            p[1] += w[m] * a1;
            p[2] += w[m] * a2;
            p[3] += w[m] * a3;
        }
    }
}

void floorGather(const std::uint32_t* cells, std::size_t n, std::uint64_t stride, const double* G,
                 double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = G + cells[i];
        double sum = 0.0;
        for (int m = 0; m < 4; ++m, p += stride)
            sum += (p[0] + p[1]) + (p[2] + p[3]);
        out[i] = sum;
    }
}

#ifdef PLUMEGRID_BENCH_AVX2
// The target attribute compiles this one function for AVX2 while the rest of the program keeps its
// baseline, so the choice is made at run time.
__attribute__((target("avx2"))) void floorScatterAvx2(const std::uint32_t* cells, std::size_t n,
                                                      std::uint64_t tdCount, double* grid,
                                                      const double tdWeights[4],
                                                      const double rdWeights[4]) {
    const __m256d a = _mm256_loadu_pd(tdWeights);
    // The 16 weight products are formed once, which leaves a load, an add and a store per row.
    const __m256d w0 = _mm256_mul_pd(_mm256_set1_pd(rdWeights[0]), a);
    const __m256d w1 = _mm256_mul_pd(_mm256_set1_pd(rdWeights[1]), a);
    const __m256d w2 = _mm256_mul_pd(_mm256_set1_pd(rdWeights[2]), a);
    const __m256d w3 = _mm256_mul_pd(_mm256_set1_pd(rdWeights[3]), a);
    for (std::size_t i = 0; i < n; ++i) {
        double* p0 = grid + cells[i];
        double* p1 = p0 + tdCount;
        double* p2 = p1 + tdCount;
        double* p3 = p2 + tdCount;
        // Unaligned access, as a block may start in any column. The stores finish before the next
        // sample loads, so samples sharing cells add up correctly.
        _mm256_storeu_pd(p0, _mm256_add_pd(_mm256_loadu_pd(p0), w0));
        _mm256_storeu_pd(p1, _mm256_add_pd(_mm256_loadu_pd(p1), w1));
        _mm256_storeu_pd(p2, _mm256_add_pd(_mm256_loadu_pd(p2), w2));
        _mm256_storeu_pd(p3, _mm256_add_pd(_mm256_loadu_pd(p3), w3));
    }
}

bool avx2Available() {
    return __builtin_cpu_supports("avx2");
}
#else // no AVX2 off x86: the benchmarks register only the scalar floor
void floorScatterAvx2(const std::uint32_t* cells, std::size_t n, std::uint64_t tdCount,
                      double* grid, const double tdWeights[4], const double rdWeights[4]) {
    floorScatterScalar(cells, n, tdCount, grid, tdWeights, rdWeights);
}

bool avx2Available() {
    return false;
}
#endif

std::uint64_t floorZeroFillAndRead(double* grid, std::size_t cellCount, const double* TD,
                                   const double* RD, std::size_t n) {
    // All-zero bytes are the double 0.0.
    std::memset(grid, 0, cellCount * sizeof(double));
    return xorOfInputBits(TD, RD, n);
}

template <typename Index>
void floorJacobianStores(double* values, Index* rows, Index* colStart, std::size_t n,
                         const double pattern[16], const Index rowPattern[16]) {
    double v[16];
    Index r[16];
    // Copied for the same reason as the scatter's weights: stores through values and rows could
    // otherwise alias the patterns.
    std::memcpy(v, pattern, sizeof v);
    std::memcpy(r, rowPattern, sizeof r);
    for (std::size_t i = 0; i < n; ++i) {
        colStart[i] = static_cast<Index>(16 * i);
        for (int e = 0; e < 16; ++e) {
            values[16 * i + e] = v[e];
            rows[16 * i + e] = r[e];
        }
    }
    // The closing entry makes n + 1 column starts; n = 2 gives 0, 16, 32. With 32-bit indices 16 *
    // n has to stay below 2^31.
    colStart[n] = static_cast<Index>(16 * n);
}

// The template's body is visible only here, so another index width needs its own instantiation.
template void floorJacobianStores<std::int32_t>(double*, std::int32_t*, std::int32_t*, std::size_t,
                                                const double[16], const std::int32_t[16]);
template void floorJacobianStores<std::int64_t>(double*, std::int64_t*, std::int64_t*, std::size_t,
                                                const double[16], const std::int64_t[16]);

} // namespace bench
