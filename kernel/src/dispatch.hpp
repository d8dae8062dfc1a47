// The one place that chooses how a call runs: the instruction set (the
// scalar path, or AVX2 where the processor has it) and the memory strategy
// (add straight into the output, prefetch its lines ahead, accumulate at a
// padded row stride in scratch, or bin the samples by destination tile).
// A test can force each path in turn.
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

// Whether this processor runs the AVX2 code (off x86: never).
bool processorHasAvx2();

// True when the processor has AVX2 and the grid is one the vector paths
// accept (node and cell numbers in int32); otherwise the scalar path runs.
bool avx2Usable(const SplineCall& call);

// Doubles of scratch a call of this kernel can use (0: it uses none). The
// entry points that take scratch accept null, or a buffer of this size.
std::size_t scratchSize(const SplineCall& call, Kernel kernel);

// The path a call takes and the scratch it uses: the caller's (null: none)
// or, under force, the test's. Always one the kernel and processor can run:
// padded, tiled and banded only for the scatters and with scratch, AVX2
// only where usable. A tiled call whose tile lists do not fit its scratch takes
// `prefetched` or `direct` instead, whichever the grid's size (and for
// J * Y the samples' order) gives.
struct Plan {
    Path path;
    double* scratch;
};
Plan plan(const SplineCall& call, Kernel kernel, double* scratch);
// The same choice without what a test forced.
Plan defaultPlan(const SplineCall& call, Kernel kernel, double* scratch);
// The path a banded call takes when its samples turn out not to be in TD
// order: the choice without bands, with the same scratch (under force, the
// path without scratch).
Plan withoutBands(const SplineCall& call, Kernel kernel, double* scratch);

// The padded row stride for a grid with tdCount nodes per row.
std::uint64_t paddedStride(std::uint64_t tdCount);

// For tests: every call takes `path` where the processor can (scalar
// otherwise), with `scratch` (count doubles) where the caller passed none.
void force(Path path, double* scratch, std::size_t count);
void unforce();
// Whether forcing this path runs it here rather than falling back to scalar.
bool available(Path path);

} // namespace plumegrid::dispatch
