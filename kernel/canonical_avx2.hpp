// The AVX2 path of canonicalJacobian's columns, used when avx2::usable()
// (vector_density.hpp) holds; it gives the scalar reference's bits exactly.
#pragma once

#include "call.hpp"
#include "density.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// Every column and column start; returns the stored count. No density.
template <typename Index>
Index canonicalColumns(const SplineCall& call, BasicSparseView<Index> jacobian);

} // namespace plumegrid::avx2
