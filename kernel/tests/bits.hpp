// Bit-level helpers shared by the kernel tests: exact comparisons need the
// bits, and poisoned buffers show elements a kernel left unwritten.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace plumegrid::testing {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// 0xA5 in every byte: a value no computation here produces, so unwritten
// elements and overruns show.
template <typename T> T poison() {
    T v;
    std::memset(&v, 0xA5, sizeof v);
    return v;
}

} // namespace plumegrid::testing
