// Cubic B-spline density of sample pairs on a regular grid, and its
// derivative with respect to every TD sample.
//
// Grid cell (a, b), for TD node a and RD node b, lives at a + b * tdCount: the
// TD node varies fastest. Additions into a cell happen in sample order, then
// TD slot order, then RD slot order; that order fixes the floating-point result.
//
// Preconditions, which these functions do not test (the host gateway does):
//  - TD and RD hold sampleCount doubles each, density holds tdCount * rdCount;
//  - when sampleCount > 0, tdCount >= 1 and rdCount >= 1 (masked slots point at
//    node 0, which must exist);
//  - sampleCount and tdCount * rdCount are at most 2^31 - 1 (node numbers and
//    row numbers are int32 in the 32-bit index interface);
//  - for splineDensityJacobian, 16 * sampleCount fits the view's Index type, and
//    the view's capacity, rows and cols are those of the call (asserted in
//    debug builds).
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/index_widths.hpp"
#include "plumegrid/plan.hpp"
#include "plumegrid/sparse_view.hpp"

#include <cstdint>

namespace plumegrid {

// Zero-fills density and adds each sample's 16 weight products, each scaled by
// 1 / sampleCount. Out-of-grid, NaN and infinite samples contribute nothing.
void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount, double tdLo,
                   double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                   std::uint64_t rdCount, double* density);

// The same density, bit for bit, plus column i of the Jacobian for sample i:
// entries 16 i .. 16 i + 15 in slot order (TD slot major, RD slot minor), row
// T.node[j] + tdCount * R.node[m], value slope / (sampleCount * tdStep) times the
// RD weight. Masked slots stay as explicit entries on node 0, so rows may repeat
// within a column and are not sorted.
template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian);

// The same two kernels over one SplineCall, which is what the fixed-signature
// forms above call. scratch is null or holds
// dispatch::scratchSize(call, Kernel::density or Kernel::densityJacobian)
// doubles (plan.hpp); with it, scatters on grids whose rows alias in the
// processor's store-to-load checks accumulate at a padded row stride, by
// destination tile or, for samples in TD order, by bands of TD nodes
// (src/dispatch.hpp chooses). Same bits either way. With a user's masses
// (call.mass not null) sample i carries mass[i] in the density and the slope
// factor mass[i] / tdStep in the Jacobian.
void splineDensity(const SplineCall& call, double* density, double* scratch = nullptr);
template <typename Index>
void splineDensityJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian,
                           double* scratch = nullptr);

// The same under a plan the caller chose (dispatch::plan): its path, scratch
// and workers. Same bits for every plan.
void splineDensity(const SplineCall& call, double* density, const dispatch::Plan& plan);
template <typename Index>
void splineDensityJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian,
                           const dispatch::Plan& plan);

#define PLUMEGRID_DECLARE(Index)                                                                   \
    extern template void splineDensityJacobian<Index>(                                             \
        const double*, const double*, std::uint64_t, double, double, std::uint64_t, double,        \
        double, std::uint64_t, double*, BasicSparseView<Index>);                                   \
    extern template void splineDensityJacobian<Index>(const SplineCall&, double*,                  \
                                                      BasicSparseView<Index>, double*);            \
    extern template void splineDensityJacobian<Index>(                                             \
        const SplineCall&, double*, BasicSparseView<Index>, const dispatch::Plan&);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_DECLARE)
#undef PLUMEGRID_DECLARE

} // namespace plumegrid
