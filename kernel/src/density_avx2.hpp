// The AVX2 path of the density and the fixed-layout Jacobian, for calls the
// dispatch point sends there. It gives the scalar path's bits exactly: the
// stencil formulas are the scalar path's own, over four lanes, and the
// additions into any one cell keep sample order. Off x86 it is the scalar
// path.
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/sparse_view.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// Samples [0, sampleCount) into an already zero-filled grid at its row
// stride, prefetching the cells of the samples ahead when asked (grids
// beyond the caches).
void accumulate(const SplineCall& call, engine::GridRows grid, bool prefetch);

// The same, plus every Jacobian column (the final column start excluded);
// the rows are those of the tdCount-stride grid whatever the grid's stride.
template <typename Index>
void accumulateWithJacobian(const SplineCall& call, engine::GridRows grid,
                            BasicSparseView<Index> jacobian, bool prefetch);

// Every Jacobian column (the final column start excluded), no density.
template <typename Index>
void writeColumns(const SplineCall& call, BasicSparseView<Index> jacobian);

} // namespace plumegrid::avx2
