// The two forms behind allFinite (finite.hpp): the portable one and, where
// the build has the AVX2 paths (target.hpp), the AVX2 one; the test compares
// them.
#pragma once

#include "target.hpp"

#include <cmath>
#include <cstdint>

namespace plumegrid {

namespace finite {

// Values are finite when their exponent field is not all ones: one more than
// the largest finite field carries into the sign bit. Blocks test the OR of
// those sums once, so that a block has no branch per value.
inline constexpr std::uint64_t kExponent = 0x7ff0000000000000u, kCarry = 0x0010000000000000u;
inline constexpr std::uint64_t kBlock = 1024;

inline bool tailFinite(const double* v, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

} // namespace finite

namespace scalar {
bool allFinite(const double* v, std::uint64_t count);
} // namespace scalar

#ifdef PLUMEGRID_AVX2_LANES
namespace avx2 {
bool allFinite(const double* v, std::uint64_t count);
} // namespace avx2
#endif

} // namespace plumegrid
