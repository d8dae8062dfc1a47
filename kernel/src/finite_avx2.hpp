// The two forms behind allFinite (finite.hpp): the portable one and the AVX2
// one, which the test compares.
#pragma once

#include <cstdint>

namespace plumegrid {

namespace scalar {
bool allFinite(const double* v, std::uint64_t count);
} // namespace scalar

namespace avx2 {
bool allFinite(const double* v, std::uint64_t count);
} // namespace avx2

} // namespace plumegrid
