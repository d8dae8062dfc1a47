// The AVX2 path of both kernels, chosen at run time on processors that have
// it. It gives the scalar path's bits exactly: every lane rounds each +, -, *
// and / on its own (the stencil formulas are the scalar path's own, over four
// lanes), floor is exact, the build forbids contraction into fused
// multiply-adds (-ffp-contract=off), and the additions into any one cell keep
// sample order.
#pragma once

#include "call.hpp"
#include "density.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// True when the processor has AVX2 and the grid is one the kernels accept
// (node and cell numbers in int32); otherwise the scalar path runs.
bool usable(const SplineCall& call);

// How the path goes through the samples. The entry points take `chosen`,
// which picks by grid size; the tests run each of the others on its own.
// Every strategy adds the samples in order, and on the record strategies
// groups of four spread interior samples take a branch-free update unless
// the strategy is a per-sample one.
enum class Strategy {
    chosen,
    inCache,             // density only: groups of four interior samples from registers
    records,             // chunks of per-group records
    prefetchedRecords,   // the same, prefetching the grid lines of a chunk
    recordsPerSample,    // records, every sample updated on its own
    prefetchedPerSample, // prefetched records, every sample updated on its own
};

// Samples [0, sampleCount) into an already zero-filled grid.
void accumulate(const SplineCall& call, double* density, Strategy strategy = Strategy::chosen);

// The same, plus every Jacobian column (the final column start excluded).
// Not with Strategy::inCache.
template <typename Index>
void accumulateWithJacobian(const SplineCall& call, double* density,
                            BasicSparseView<Index> jacobian, Strategy strategy = Strategy::chosen);

} // namespace plumegrid::avx2
