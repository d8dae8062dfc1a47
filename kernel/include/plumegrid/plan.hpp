// How a kernel call runs, as a front end sees it: the instruction set and the
// memory strategy (the Path), the kernel a call is, the scratch a call of it
// can use and the workers it may start. The dispatch point chooses the Plan
// (plan below); a caller sizes and passes the scratch, and hands the plan to
// the entry point.
#pragma once

#include "plumegrid/call.hpp"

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

// How a call runs, chosen in one place (plan, or a test's forced plan) and
// passed to the kernel's entry points: the path, its scratch (null: none),
// the workers and the tile size of the tiled path. `threads` workers run the
// tiled scatters and every gather and per-sample output; the other scatter
// paths run on the calling thread. When the path finds it cannot take the
// call (bands: samples not in TD order; tiles: lists that do not fit), the
// kernel takes `fallback` with the same scratch, and `last` where the
// fallback is tiled and cannot either: decided when planning, never planned
// again.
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

// The most workers any call starts, whatever it is asked for.
inline constexpr unsigned kMostThreads = 256;

// The workers a call takes when its caller names none: the processors the
// process may run on (its affinity mask), at most kDefaultThreads
// (tuning.hpp).
unsigned defaultThreads();

// Doubles of scratch a call of this kernel can use with this many workers
// (0: it uses none). The entry points that take scratch accept null, or a
// buffer of this size.
std::size_t scratchSize(const SplineCall& call, Kernel kernel, unsigned threads = 1);

// The plan of a call: by the processor, the grid, the samples and, with
// threads > 1, the workers it may use (fewer where the call is too small to
// share); scratch is null or scratchSize(call, kernel, threads) doubles.
// Always one the kernel and processor can run: padded, tiled and banded
// only for the scatters and with scratch, AVX2 only where usable.
Plan plan(const SplineCall& call, Kernel kernel, double* scratch, unsigned threads = 1);

} // namespace plumegrid::dispatch
