// Products with the Jacobian of splineDensity without forming it.
//
// J is the cells x N matrix splineDensityJacobian fills: column i holds 16
// entries in slot order (TD slot j major, RD slot m minor), row
// T.node[j] + tdCount * R.node[m], value (invNh * T.slope[j]) * R.weight[m].
// Masked slots are entries too (value +-0 on node 0 of the masked axis), so a
// NaN or infinity there still reaches the products, as it does in a host's
// sparse product.
//
// Each product here gives the bits of the host's own product of that stored
// matrix with a full one (measured in GNU Octave 7.3):
//  - J' * G: for each sample and column, +0.0 plus value * G(row) over the 16
//    entries in storage order;
//  - J * Y: a zeroed result, then for each sample in order and each of its
//    entries in storage order, value * Y(i) added into its row;
//  - K columns: the single-column product, column by column.
// No fused multiply-add, no reordering; workers (a plan's threads) change
// which thread computes an entry, never its bits.
//
// Matrices are column-major and dense; K = columns may be 0. Preconditions as
// for splineDensity (the gateway tests them): when sampleCount > 0 both
// counts are at least 1, and the cell count is at most 2^31 - 1; and every
// operand and result (cells x K, N x K) is an array the caller holds, so its
// element count, times 8, fits size_t.
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/plan.hpp"
#include "plumegrid/variables.hpp"

#include <cstdint>

namespace plumegrid {

// One name per product, each for J_TD alone (J above) and for the variables
// v of variables.hpp:
//  - jacobianTimes: J * Y;
//  - jacobianTransposeTimes: J' * G, also as the gradient of
//    sum(G .* density) with respect to TD and RD;
//  - jacobianNormalTimes: J' * (J * Y).

// W (cells x K) = J * Y for Y (N x K). scratch is null or holds
// dispatch::scratchSize(call, Kernel::jacobianTimes) doubles (plan.hpp),
// where grids whose rows alias accumulate one column at a time at a padded
// row stride, by destination tile or, for samples in TD order, by bands of
// TD nodes (src/dispatch.hpp chooses). Same bits either way.
void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W,
                   double* scratch = nullptr);

// W (cells x K) = J_v * Y for Y (variableRows x K); scratch as above.
void jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, double* scratch = nullptr);

// gTD (N x K) = J' * G for G (cells x K), the derivative of
// sum(G .* density) with respect to TD. When gRD is not null it also
// receives (N x K) J_RD' * G, the derivative with respect to RD: for slot
// (j, m), same row, value (invNhRD * R.slope[m]) * T.weight[j] with
// invNhRD = 1 / (N * rdStep), summed in the same order from +0.0. Either
// may be null.
void jacobianTransposeTimes(const SplineCall& call, const double* G, std::uint64_t columns,
                            double* gTD, double* gRD);

// out (variableRows x K) = J_v' * G for G (cells x K): the same sums, with
// `both` the TD rows above the RD rows of each column.
void jacobianTransposeTimes(const SplineCall& call, Variables v, const double* G,
                            std::uint64_t columns, double* out);

// W (N x K) = J' * (J * Y) for Y (N x K); scratch (cells x K) receives J * Y.
// Nothing is allocated here: the caller owns both buffers.
void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W);

// W (variableRows x K) = J_v' * (J_v * Y); scratch (cells x K) receives
// J_v * Y. padded, when not null, is scratch for the forward product as for
// jacobianTimes.
void jacobianNormalTimes(const SplineCall& call, Variables v, const double* Y,
                         std::uint64_t columns, double* scratch, double* W,
                         double* padded = nullptr);

// The same products under plans the caller chose (dispatch::plan): J * Y's
// plan is Kernel::jacobianTimes's, J' * G's Kernel::gradient's; the normal
// product takes one of each.
void jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, const dispatch::Plan& plan);
void jacobianTransposeTimes(const SplineCall& call, const double* G, std::uint64_t columns,
                            double* gTD, double* gRD, const dispatch::Plan& plan);
void jacobianTransposeTimes(const SplineCall& call, Variables v, const double* G,
                            std::uint64_t columns, double* out, const dispatch::Plan& plan);
void jacobianNormalTimes(const SplineCall& call, Variables v, const double* Y,
                         std::uint64_t columns, double* scratch, double* W,
                         const dispatch::Plan& forward, const dispatch::Plan& transpose);

} // namespace plumegrid
