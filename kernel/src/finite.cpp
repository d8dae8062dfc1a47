/*
 * Reports whether an array is free of infinities and NaNs, through the AVX2 form where built and
 * supported by the processor, otherwise the portable loop here.
 */
#include "plumegrid/finite.hpp"

#include "finite_avx2.hpp"

#include "dispatch.hpp"
#include "target.hpp"

#include <cstring>

namespace plumegrid {

namespace scalar {

using finite::kBlock;
using finite::kCarry;
using finite::kExponent;
using finite::tailFinite;

// In 64-bit integer operations, which SSE2 vectorises: 0.2-0.3 ms per 10^6
// values against an early-exit loop's 0.7.
bool allFinite(const double* v, std::uint64_t count) {
    std::uint64_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        std::uint64_t carried = 0;
        for (std::uint64_t k = 0; k < kBlock; ++k) {
            std::uint64_t bits;
            std::memcpy(&bits, v + i + k, sizeof bits);
            // Infinity gives 0x7ff0... + 0x0010... = 0x8000..., setting bit 63; 1.0 gives only
            // 0x4000....
            carried |= (bits & kExponent) + kCarry;
        }
        if (carried >> 63) return false;
    }
    // Takes the last count mod 1024 values; an empty array yields true.
    return tailFinite(v + i, count - i);
}

} // namespace scalar

bool allFinite(const double* v, std::uint64_t count) {
#ifdef PLUMEGRID_AVX2_LANES
    if (dispatch::processorHasAvx2()) return avx2::allFinite(v, count);
#endif
    return scalar::allFinite(v, count);
}

} // namespace plumegrid
