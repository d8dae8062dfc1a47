#include "plumegrid/finite.hpp"

#include "finite_avx2.hpp"

#include "dispatch.hpp"
#include "engine_avx2.hpp"

#include <cmath>
#include <cstring>

namespace plumegrid {

namespace {

// Values are finite when their exponent field is not all ones: one more than
// the largest finite field carries into the sign bit. Blocks test the OR of
// those sums once, so that a block has no branch per value.
constexpr std::uint64_t kExponent = 0x7ff0000000000000u, kCarry = 0x0010000000000000u;
constexpr std::uint64_t kBlock = 1024;

bool tailFinite(const double* v, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

} // namespace

namespace scalar {

// In 64-bit integer operations, which SSE2 vectorises: 0.2-0.3 ms per 10^6
// values against an early-exit loop's 0.7.
bool allFinite(const double* v, std::uint64_t count) {
    std::uint64_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        std::uint64_t carried = 0;
        for (std::uint64_t k = 0; k < kBlock; ++k) {
            std::uint64_t bits;
            std::memcpy(&bits, v + i + k, sizeof bits);
            carried |= (bits & kExponent) + kCarry;
        }
        if (carried >> 63) return false;
    }
    return tailFinite(v + i, count - i);
}

} // namespace scalar

namespace avx2 {

#ifdef PLUMEGRID_AVX2_LANES

// Four vectors a step, each into its own OR, so that the loads rather than
// one chain of ORs set the pace: 0.08 ms per 10^6 values in cache (the
// portable form 0.22). From memory the next block is asked for ahead, within
// the input: 0.19 ms instead of 0.22.
PLUMEGRID_AVX2 bool allFinite(const double* v, std::uint64_t count) {
    const __m256i exponent = _mm256_set1_epi64x(static_cast<long long>(kExponent));
    const __m256i carry = _mm256_set1_epi64x(static_cast<long long>(kCarry));
    std::uint64_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        __m256i carried[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(),
                              _mm256_setzero_si256(), _mm256_setzero_si256()};
        const bool ahead = i + 2 * kBlock <= count;
        for (std::uint64_t k = 0; k < kBlock; k += 16) {
            if (ahead) {
                _mm_prefetch(reinterpret_cast<const char*>(v + i + kBlock + k), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(v + i + kBlock + k + 8), _MM_HINT_T0);
            }
            for (int q = 0; q < 4; ++q) {
                const __m256i bits =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + k + 4 * q));
                carried[q] = _mm256_or_si256(
                    carried[q], _mm256_add_epi64(_mm256_and_si256(bits, exponent), carry));
            }
        }
        const __m256i all = _mm256_or_si256(_mm256_or_si256(carried[0], carried[1]),
                                            _mm256_or_si256(carried[2], carried[3]));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(all)) != 0) return false;
    }
    return tailFinite(v + i, count - i);
}

#endif

} // namespace avx2

bool allFinite(const double* v, std::uint64_t count) {
#ifdef PLUMEGRID_AVX2_LANES
    if (dispatch::processorHasAvx2()) return avx2::allFinite(v, count);
#endif
    return scalar::allFinite(v, count);
}

} // namespace plumegrid
