// The AVX2 path of canonicalJacobian's columns, for calls the dispatch point
// sends there; it gives the scalar reference's bits exactly. Off x86 it is
// the scalar reference.
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/sparse_view.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// Every column and column start; returns the stored count. No density.
template <typename Index>
Index canonicalColumns(const SplineCall& call, BasicSparseView<Index> jacobian);

} // namespace plumegrid::avx2
