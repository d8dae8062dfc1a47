// Sample chunks of a threaded call: gathers and per-sample outputs split
// their samples into contiguous chunks, each run by one worker as a sub-call
// that keeps the whole call's factors (invN, invNh, invNhRD: a call built from
// the chunk's own count would round them differently) and writes its
// samples' own outputs, which no other chunk touches.
#pragma once

#include "plumegrid/call.hpp"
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

// At most this many chunks (a call's prefix counts over them live on the
// calling thread's stack).
inline constexpr std::uint64_t kMostChunks = 256;

// The chunks of n samples for `workers` workers: one when there is nothing
// to share.
struct Chunking {
    std::uint64_t n, blocks, count;
    Chunking(std::uint64_t samples, unsigned workers)
        : n(samples), blocks((samples + kBlock - 1) / kBlock), count(1) {
        if (workers > 1 && n > kBlock) {
            count = workers * kChunksPerWorker;
            if (count > kMostChunks) count = kMostChunks;
            if (count > blocks) count = blocks;
        }
    }
    std::uint64_t first(std::uint64_t k) const {
        const std::uint64_t at = blocks * k / count * kBlock;
        return at < n ? at : n;
    }
    std::uint64_t last(std::uint64_t k) const { return k + 1 == count ? n : first(k + 1); }
};

// work(first, last) for every chunk of the samples, on `workers` workers
// (1: one chunk, on the calling thread).
template <typename Work> void bySamples(const SplineCall& c, unsigned workers, Work&& work) {
    const Chunking chunks(c.sampleCount, workers);
    if (chunks.count == 1) return work(std::uint64_t{0}, c.sampleCount);
    threads::Team team(workers);
    team.forEach(chunks.count,
                 [&](unsigned, std::size_t k) { work(chunks.first(k), chunks.last(k)); });
}

} // namespace plumegrid::chunks
