// The two forms behind allFinite (finite.hpp): the portable one and, where
// the build has the AVX2 paths (target.hpp), the AVX2 one; the test compares
// them.
#pragma once

#include "target.hpp"

#include <cstdint>

namespace plumegrid {

namespace scalar {
bool allFinite(const double* v, std::uint64_t count);
} // namespace scalar

#ifdef PLUMEGRID_AVX2_LANES
namespace avx2 {
bool allFinite(const double* v, std::uint64_t count);
} // namespace avx2
#endif

} // namespace plumegrid
