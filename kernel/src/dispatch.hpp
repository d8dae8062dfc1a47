// The one place that chooses how a call runs (plan.hpp's Plan and plan()):
// the instruction set (the scalar path, or AVX2 where the processor has it),
// the memory strategy (add straight into the output, prefetch its lines
// ahead, accumulate at a padded row stride in scratch, bin the samples by
// destination tile, or take samples in TD order band by band) and the
// workers. Its tuned thresholds are in tuning.hpp. A test forces each path
// per call (forced).
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/plan.hpp"

#include <cstddef>
#include <cstdint>

namespace plumegrid::dispatch {

// Whether this processor runs the AVX2 code (off x86: never).
bool processorHasAvx2();

// True when the processor has AVX2 and the grid is one the vector paths
// accept (node and cell numbers in int32); otherwise the scalar path runs.
bool avx2Usable(const SplineCall& call);

// The padded row stride for a grid with tdCount nodes per row.
std::uint64_t paddedStride(std::uint64_t tdCount);

// For tests and benchmarks: `path` where the processor and kernel can run it
// (scalar off AVX2, a path without scratch for the gathers or where count
// doubles at scratch are too few), with this many workers and tile size.
Plan forced(const SplineCall& call, Kernel kernel, Path path, unsigned threads, double* scratch,
            std::size_t count, std::uint64_t tileNodes = 128);

// Doubles of scratch a forced path needs (0: none, or it cannot have it).
std::size_t forcedScratchSize(const SplineCall& call, Path path, unsigned threads,
                              std::uint64_t tileNodes = 128);

// Whether forcing this path runs it here rather than falling back to scalar.
bool available(Path path);

} // namespace plumegrid::dispatch
