// The AVX2 path of the products, chosen at run time where avx2::usable holds.
// It gives the scalar path's bits: groups of four samples interior on both
// axes take lane-wise stencils (each +, -, *, / rounded on its own, floor
// exact, no fused multiply-add) and the same sums in the same order; every
// other sample takes the scalar path.
#pragma once

#include "call.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// splineGradient on this path.
void gradient(const SplineCall& call, const double* G, std::uint64_t columns, double* gTD,
              double* gRD);

// The additions of jacobianTimes into an already zeroed W, in sample order.
void scatter(const SplineCall& call, const double* Y, std::uint64_t columns, double* W);

} // namespace plumegrid::avx2
