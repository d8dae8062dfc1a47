// The one place that chooses how a call runs (plan.hpp's Plan): the
// instruction set (the scalar path, or AVX2 where the processor has it) and
// the memory strategy (add straight into the output, prefetch its lines
// ahead, accumulate at a padded row stride in scratch, bin the samples by
// destination tile, or take samples in TD order band by band). Its tuned
// thresholds are in tuning.hpp. A test can force each path in turn.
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

// The path a call takes and the scratch it uses: the caller's (null: none)
// or, under force, the test's. Always one the kernel and processor can run:
// padded, tiled and banded only for the scatters and with scratch, AVX2
// only where usable. A tiled call whose tile lists do not fit its scratch takes
// `prefetched` or `direct` instead, whichever the grid's size (and for
// J * Y the samples' order) gives.
Plan plan(const SplineCall& call, Kernel kernel, double* scratch);
// The path a banded call takes when its samples turn out not to be in TD
// order: the choice without bands, with the same scratch (under force, the
// path without scratch).
Plan withoutBands(const SplineCall& call, Kernel kernel, double* scratch);

// The padded row stride for a grid with tdCount nodes per row.
std::uint64_t paddedStride(std::uint64_t tdCount);

// Test hooks. Every call takes `path` where the processor can (scalar
// otherwise), with `scratch` (count doubles) where the caller passed none.
void force(Path path, double* scratch, std::size_t count);
void unforce();
// Whether forcing this path runs it here rather than falling back to scalar.
bool available(Path path);
// The choice plan() makes without what a test forced.
Plan defaultPlan(const SplineCall& call, Kernel kernel, double* scratch);

} // namespace plumegrid::dispatch
