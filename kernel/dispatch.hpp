// The one place that chooses how a call runs: the instruction set (the
// scalar path, or AVX2 where the processor has it), the memory strategy
// (add straight into the output, prefetch its lines ahead, accumulate at a
// padded row stride in scratch, bin the samples by destination tile, or
// take them by bands of TD nodes) and the workers. A test forces each path
// per call.
#pragma once

#include "call.hpp"

#include <cstddef>
#include <cstdint>

namespace plumegrid::dispatch {

enum class Path {
    scalar,     // one sample at a time: the reference
    direct,     // AVX2, straight into the outputs (grids held in cache)
    prefetched, // AVX2, prefetching the cells of the samples ahead (larger grids)
    padded,     // AVX2, scatters at a padded row stride in scratch, then compacted
    tiled,      // AVX2, scatters binned by destination tile, each tile in cache
    banded,     // AVX2, scatters over samples in TD order by bands of TD nodes
};
inline constexpr Path kPaths[] = {Path::scalar, Path::direct, Path::prefetched,
                                  Path::padded, Path::tiled,  Path::banded};
const char* pathName(Path path);

enum class Kernel { density, densityJacobian, canonicalColumns, gradient, jacobianTimes, interp };

// Whether this processor runs the AVX2 code (off x86: never).
bool processorHasAvx2();

// True when the processor has AVX2 and the grid is one the vector paths
// accept (node and cell numbers in int32); otherwise the scalar path runs.
bool avx2Usable(const SplineCall& call);

// How a call runs, chosen in one place (plan) or asked for by a test
// (forced) and passed to the kernel's entry points: the path (instruction
// set and memory strategy), its scratch (null: none), the workers and the
// tile size of the tiled path. threads workers run the tiled scatters and
// every gather and per-sample output; the other scatter paths run on the
// calling thread. Always one the kernel and processor can run. When the
// path finds it cannot take the call (bands: samples not in TD order; tiles:
// lists that do not fit), the kernel takes `fallback` with the same scratch,
// and `last` where the fallback is tiled and cannot either: decided here,
// never planned again.
struct Plan {
    Path path = Path::scalar;
    double* scratch = nullptr;
    unsigned threads = 1;
    std::uint64_t tileNodes = 128;
    Path fallback = Path::scalar;
    Path last = Path::scalar;
    // The plan that takes over when this one's path cannot take the call.
    Plan instead() const {
        Plan next = *this;
        next.path = fallback;
        next.fallback = last;
        if (fallback != Path::tiled && fallback != Path::padded) next.scratch = nullptr;
        return next;
    }
};

// The workers a call takes when its caller names none: the processors the
// process may run on (threads::available), at most kDefaultThreads.
unsigned defaultThreads();
// The most workers any call starts, whatever it is asked for.
inline constexpr unsigned kMostThreads = 256;

// The path a call takes: by the grid, the samples and, with threads > 1,
// the workers it may use; scratch is null or scratchSize(call, kernel,
// threads) doubles.
Plan plan(const SplineCall& call, Kernel kernel, double* scratch, unsigned threads = 1);

// Doubles of scratch a call of this kernel can use with this many workers
// (0: it uses none). The entry points that take scratch accept null, or a
// buffer of this size.
std::size_t scratchSize(const SplineCall& call, Kernel kernel, unsigned threads = 1);

// For tests and benchmarks: `path` where the processor and kernel can run it
// (scalar off AVX2, a path without scratch for the gathers or where count
// doubles at scratch are too few), with this many workers and tile size.
Plan forced(const SplineCall& call, Kernel kernel, Path path, unsigned threads, double* scratch,
            std::size_t count, std::uint64_t tileNodes = 128);

// Doubles of scratch a forced path needs (0: none, or it cannot have it).
std::size_t forcedScratchSize(const SplineCall& call, Path path, unsigned threads,
                              std::uint64_t tileNodes = 128);

// The padded row stride for a grid with tdCount nodes per row.
std::uint64_t paddedStride(std::uint64_t tdCount);

// Whether forcing this path runs it here rather than falling back to scalar.
bool available(Path path);

} // namespace plumegrid::dispatch
