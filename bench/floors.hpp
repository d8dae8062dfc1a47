// What this machine needs at least for the kernels' memory traffic, with every
// address and weight known in advance; the kernels are judged by their ratio to
// these. Each returns something derived from what it touched so that the
// compiler must do the work.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// (a) 16 multiply-adds per sample into a 4 x 4 block of cells starting at
// cells[i] (rows tdCount apart), in sample order, weights in registers.
// Scalar form, and 4-wide AVX2 form (one vector per grid row).
void floorScatterScalar(const std::uint32_t* cells, std::size_t n, std::uint64_t tdCount,
                        double* grid, const double tdWeights[4], const double rdWeights[4]);
void floorScatterAvx2(const std::uint32_t* cells, std::size_t n, std::uint64_t tdCount,
                      double* grid, const double tdWeights[4], const double rdWeights[4]);
bool avx2Available();

// 16 loads of G per sample from its 4 x 4 block at cells[i] (rows stride
// apart), summed per sample (independent sums, as the gathers' are), one
// store per sample.
void floorGather(const std::uint32_t* cells, std::size_t n, std::uint64_t stride, const double* G,
                 double* out);

// (b) zero-fill of the grid plus one read of TD and RD.
std::uint64_t floorZeroFillAndRead(double* grid, std::size_t cellCount, const double* TD,
                                   const double* RD, std::size_t n);

// (c) plain stores of the Jacobian's bytes: 16 values, 16 row numbers and one
// column start per sample.
template <typename Index>
void floorJacobianStores(double* values, Index* rows, Index* colStart, std::size_t n,
                         const double pattern[16], const Index rowPattern[16]);

} // namespace bench
