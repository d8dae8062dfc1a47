// The AVX2 path of the products, for calls the dispatch point sends there.
// It gives the scalar path's bits: groups of four samples interior on both
// axes take lane-wise stencils and the same sums in the same order; every
// other sample takes the scalar path's own arithmetic. Off x86 it is the
// scalar path.
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/variables.hpp"
#include "scalar_products.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// The transpose products on this path; with prefetch, each chunk's cells of
// G are prefetched after its stencils (grids beyond the caches).
void gradient(const SplineCall& call, const double* G, std::uint64_t columns, GradientOut out,
              bool prefetch);

// The additions of J_axis * Y into grids, one per column of Y, columnStride
// doubles apart, each at W's row stride; in sample order. With prefetch, each
// chunk's cells are prefetched after its stencils (grids beyond the caches).
void scatter(const SplineCall& call, scalar::ScatterOperand Y, std::uint64_t columns,
             engine::GridRows W, std::uint64_t columnStride, bool prefetch);

} // namespace plumegrid::avx2
