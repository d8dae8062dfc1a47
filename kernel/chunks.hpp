// Sample chunks of a threaded call: gathers and per-sample outputs split
// their samples into contiguous chunks, each run by one worker as a sub-call
// that keeps the whole call's factors (invN, invNh, invNhRD: a call built from
// the chunk's own count would round them differently) and writes its
// samples' own outputs, which no other chunk touches.
#pragma once

#include "call.hpp"
#include "threads.hpp"

#include <cstdint>

namespace plumegrid::chunks {

// Samples [first, last) of the call, with its factors.
inline SplineCall samples(const SplineCall& c, std::uint64_t first, std::uint64_t last) {
    SplineCall s = c;
    s.TD += first;
    s.RD += first;
    s.sampleCount = last - first;
    if (s.mass) s.mass += first;
    return s;
}

// Chunks per worker, so that a worker slowed down (by the system, or by
// samples near the borders) leaves its share to the others; a chunk is a
// whole number of 64-sample blocks (the vector paths' 32-sample chunks).
inline constexpr std::uint64_t kChunksPerWorker = 4;
inline constexpr std::uint64_t kBlock = 64;

// work(first, last) for every chunk of the samples, on `workers` workers
// (1: one chunk, on the calling thread).
template <typename Work> void bySamples(const SplineCall& c, unsigned workers, Work&& work) {
    const std::uint64_t n = c.sampleCount;
    if (workers <= 1 || n <= kBlock) return work(std::uint64_t{0}, n);
    const std::uint64_t blocks = (n + kBlock - 1) / kBlock;
    std::uint64_t count = workers * kChunksPerWorker;
    if (count > blocks) count = blocks;
    threads::Team team(workers);
    team.forEach(count, [&](unsigned, std::size_t k) {
        const std::uint64_t first = blocks * k / count * kBlock;
        const std::uint64_t last = blocks * (k + 1) / count * kBlock;
        work(first, last < n ? last : n);
    });
}

} // namespace plumegrid::chunks
