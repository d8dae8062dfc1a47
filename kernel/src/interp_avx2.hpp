// The interpolation's two paths behind splineInterp (interp.hpp): the scalar
// reference and the AVX2 path.
#pragma once

#include "plumegrid/call.hpp"

#include <cstdint>

namespace plumegrid {

namespace scalar {
// One sample at a time: the reference.
void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out);
} // namespace scalar

namespace avx2 {
// The AVX2 path; prefetch for grids beyond the caches. Column k of out
// starts `stride` doubles after column k - 1.
void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out,
                  std::uint64_t stride, bool prefetch);
} // namespace avx2

} // namespace plumegrid
