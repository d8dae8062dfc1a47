// Reads every byte of TD and RD once and returns something that depends on all
// of them, without floating-point arithmetic: the input-reading part of both
// floors (the kernel benchmark's and the do-nothing module's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// Integer xor of the bit patterns: vectorises without reordering any
// floating-point sum, and cannot be dropped by the compiler.
inline std::uint64_t xorOfInputBits(const double* TD, const double* RD, std::size_t n) {
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t t, r;
        std::memcpy(&t, TD + i, sizeof t);
        std::memcpy(&r, RD + i, sizeof r);
        acc ^= t ^ r;
    }
    return acc;
}

} // namespace bench
