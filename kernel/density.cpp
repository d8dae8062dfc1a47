// The two entry points and the scalar path. Compiled for the baseline
// processor: the AVX2 path's scalar fallback is this file's code.
#include "density.hpp"

#include "call.hpp"
#include "scalar_density.hpp"
#include "vector_density.hpp"

#include <cassert>

namespace plumegrid {

namespace {

// The view holds the call's whole Jacobian: its definition in density.hpp.
template <typename Index> bool viewFits(const BasicSparseView<Index>& view, const SplineCall& c) {
    // The signs are tested before the casts because a negative value turned unsigned becomes huge:
    // a capacity of -1 would pass as 2^64 - 1. Capacity may exceed the need, while rows and
    // columns must match exactly. For 3 samples on a 10 x 8 grid, that means capacity of at least
    // 48, 80 rows and 3 columns.
    const std::uint64_t cells = c.tdAxis.count * c.rdAxis.count;
    return view.capacity >= 0 && view.rows >= 0 && view.cols >= 0 &&
           static_cast<std::uint64_t>(view.capacity) >= 16 * c.sampleCount &&
           static_cast<std::uint64_t>(view.rows) == cells &&
           static_cast<std::uint64_t>(view.cols) == c.sampleCount;
}

} // namespace

namespace scalar {

// Adds samples [first, last) onto what density already holds, so the caller clears the grid once
// beforehand. An empty range leaves it unchanged.
void addSamples(const SplineCall& c, std::uint64_t first, std::uint64_t last, double* density) {
    for (std::uint64_t i = first; i < last; ++i)
        addSample(c, i, density);
}

// Like addSamples, this neither clears the grid nor closes the column starts;
// splineDensityJacobian does both around it.
template <typename Index>
void addSamplesWithJacobian(const SplineCall& c, std::uint64_t first, std::uint64_t last,
                            double* density, BasicSparseView<Index> jacobian) {
    for (std::uint64_t i = first; i < last; ++i)
        addSampleWithJacobian(c, i, density, jacobian);
}

void splineDensity(const SplineCall& c, double* density) {
    zeroFill(density, c.tdAxis.count * c.rdAxis.count);
    addSamples(c, 0, c.sampleCount, density);
}

template <typename Index>
void splineDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian) {
    // The check disappears when NDEBUG is defined, so the caller must supply a fitting view in
    // every build.
    assert(viewFits(jacobian, c));
    zeroFill(density, c.tdAxis.count * c.rdAxis.count);
    addSamplesWithJacobian(c, 0, c.sampleCount, density, jacobian);
    // Each sample has 16 entries reserved, so the end of the last column follows from the count
    // alone: 3 samples give colStart[3] = 48, and none give colStart[0] = 0. colStart therefore
    // needs sampleCount + 1 elements.
    jacobian.colStart[c.sampleCount] = static_cast<Index>(16 * c.sampleCount);
}

// The template bodies live in this source file, so other translation units can link only to the
// index widths instantiated here.
template void addSamplesWithJacobian<std::int32_t>(const SplineCall&, std::uint64_t, std::uint64_t,
                                                   double*, SparseView);
template void addSamplesWithJacobian<std::int64_t>(const SplineCall&, std::uint64_t, std::uint64_t,
                                                   double*, BasicSparseView<std::int64_t>);
template void splineDensityJacobian<std::int32_t>(const SplineCall&, double*, SparseView);
template void splineDensityJacobian<std::int64_t>(const SplineCall&, double*,
                                                  BasicSparseView<std::int64_t>);

} // namespace scalar

void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount, double tdLo,
                   double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                   std::uint64_t rdCount, double* density) {
    const SplineCall c =
        splineCall(TD, RD, sampleCount, GridSpec{tdLo, tdHi, tdCount, rdLo, rdHi, rdCount});
    // The scalar function clears the grid itself, so this branch returns before the zeroFill that
    // the accumulating AVX2 path relies on.
    if (!avx2::usable(c)) return scalar::splineDensity(c, density);
    scalar::zeroFill(density, tdCount * rdCount);
    avx2::accumulate(c, density);
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    const SplineCall c =
        splineCall(TD, RD, sampleCount, GridSpec{tdLo, tdHi, tdCount, rdLo, rdHi, rdCount});
    // The scalar path makes its own view check, clears the grid and closes the columns, so the
    // steps below serve the AVX2 path alone.
    if (!avx2::usable(c)) return scalar::splineDensityJacobian(c, density, jacobian);
    assert(viewFits(jacobian, c));
    scalar::zeroFill(density, tdCount * rdCount);
    avx2::accumulateWithJacobian(c, density, jacobian);
    // Written after accumulation, with the same value as the scalar path, so the end of the last
    // column doesn't depend on the path taken.
    jacobian.colStart[sampleCount] = static_cast<Index>(16 * sampleCount);
}

template void splineDensityJacobian<std::int32_t>(const double*, const double*, std::uint64_t,
                                                  double, double, std::uint64_t, double, double,
                                                  std::uint64_t, double*, SparseView);
template void splineDensityJacobian<std::int64_t>(const double*, const double*, std::uint64_t,
                                                  double, double, std::uint64_t, double, double,
                                                  std::uint64_t, double*,
                                                  BasicSparseView<std::int64_t>);

} // namespace plumegrid
