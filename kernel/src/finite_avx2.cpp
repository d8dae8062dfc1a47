// The AVX2 form of allFinite (finite_avx2.hpp).
#include "finite_avx2.hpp"

#include "engine_avx2.hpp"

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

using finite::kBlock;
using finite::kCarry;
using finite::kExponent;
using finite::tailFinite;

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

} // namespace plumegrid::avx2

#endif
