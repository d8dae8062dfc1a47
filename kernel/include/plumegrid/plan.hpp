// How a kernel call runs, as a front end sees it: the instruction set and the
// memory strategy (the Path), the kernel a call is, and the scratch a call of
// it can use. The dispatch point (src/dispatch.hpp) chooses the Plan; a
// caller sizes and passes the scratch.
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

// Doubles of scratch a call of this kernel can use (0: it uses none). The
// entry points that take scratch accept null, or a buffer of this size.
std::size_t scratchSize(const SplineCall& call, Kernel kernel);

// The path a call takes and the scratch it uses.
struct Plan {
    Path path;
    double* scratch;
};

} // namespace plumegrid::dispatch
