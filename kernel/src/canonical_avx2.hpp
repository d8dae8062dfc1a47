// The AVX2 path of canonicalJacobian's columns, for calls the dispatch point
// sends there; it gives the scalar reference's bits exactly. Off x86 it is
// the scalar reference.
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/sparse_view.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// Every column and column start from entry `entry` on, the final start when
// `close` (scalar::canonicalColumns); returns the entry after the last
// column. No density.
template <typename Index>
Index canonicalColumns(const SplineCall& call, BasicSparseView<Index> jacobian, Index entry = 0,
                       bool close = true);

// The entries those columns hold, nothing written.
template <typename Index>
Index canonicalCount(const SplineCall& call, BasicSparseView<Index> jacobian);

} // namespace plumegrid::avx2
