// Interpolation of a grid field at the samples, with the density's kernel.
//
// S is the cells x N spreading matrix in the fixed layout of
// splineDensityJacobian: column i holds 16 entries in slot order (TD slot j
// major, RD slot m minor), row T.node[j] + tdCount * R.node[m], value
// R.weight[m] * T.weight[j] (no mass; masked slots are +0.0 entries on node
// 0 of the masked axis). splineInterp gives the bits of a host's top-level
// S' * F: for each sample and column, +0.0 plus value * F(row) over the 16
// entries in storage order, so a NaN or infinity of F on a node-0 cell
// reaches the samples whose masked slots point there.
//
// S' * G is also the derivative of sum(G .* density) with respect to the
// samples' masses (a weighted density spreads mass W(i) with S's values).
//
// F is column-major, cells x columns (columns may be 0); out is N x columns.
// Preconditions as for splineDensity (the gateway tests them).
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/plan.hpp"

#include <cstdint>

namespace plumegrid {

void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out);
// The same under a plan the caller chose (Kernel::interp's).
void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out,
                  const dispatch::Plan& plan);

} // namespace plumegrid
