// The two entry points: each call's path from the dispatch point, then the
// scalar path; the AVX2 path straight into the density (direct or
// prefetched), or at a padded row stride in scratch, compacted into the
// density at the end; or by bands or destination tiles in scratch, which
// fall back to the plan without them when they cannot take the call.
// Compiled for the baseline processor.
#include "plumegrid/density.hpp"

#include "bands.hpp"
#include "density_avx2.hpp"
#include "dispatch.hpp"
#include "scalar_density.hpp"
#include "target.hpp"
#include "tiles.hpp"

#include <cassert>
#include <cstring>

namespace plumegrid {

namespace {

// The view holds the call's whole Jacobian: its definition in density.hpp.
template <typename Index> bool viewFits(const BasicSparseView<Index>& view, const SplineCall& c) {
    return view.capacity >= 0 && view.rows >= 0 && view.cols >= 0 &&
           static_cast<std::uint64_t>(view.capacity) >= 16 * c.sampleCount &&
           static_cast<std::uint64_t>(view.rows) == c.cells() &&
           static_cast<std::uint64_t>(view.cols) == c.sampleCount;
}

#ifdef PLUMEGRID_AVX2_LANES

// The grid the AVX2 path adds into, zero-filled: the density itself, or the
// scratch at the padded stride.
engine::GridRows accumulationGrid(const SplineCall& c, const dispatch::Plan& plan,
                                  double* density) {
    engine::GridRows grid{density, c.tdAxis.count};
    if (plan.path == dispatch::Path::padded)
        grid = {plan.scratch, dispatch::paddedStride(c.tdAxis.count)};
    scalar::zeroFill(grid.cells, grid.stride * c.rdAxis.count);
    return grid;
}

// Rows of the padded grid into the density: the same values, the same bits.
void compact(const SplineCall& c, engine::GridRows grid, double* density) {
    if (grid.cells == density) return;
    const std::uint64_t td = c.tdAxis.count;
    for (std::uint64_t b = 0; b < c.rdAxis.count; ++b)
        std::memcpy(density + b * td, grid.cells + b * grid.stride, td * sizeof(double));
}

// A tiled call whose lists do not fit its scratch goes without it.
dispatch::Plan withoutTiles(const dispatch::Plan& plan, const SplineCall& c) {
    if (plan.path != dispatch::Path::tiled) return plan;
    return dispatch::plan(c, dispatch::Kernel::density, nullptr);
}

// The density by bands or tiles where the plan says so; false, the plan then
// without them, where they cannot take the call.
bool densityBySections(const SplineCall& c, double* density, dispatch::Kernel kernel,
                       dispatch::Plan& plan) {
    if (plan.path == dispatch::Path::banded) {
        if (bands::density(c, density, plan.scratch)) return true;
        plan = dispatch::withoutBands(c, kernel, plan.scratch);
    }
    if (plan.path == dispatch::Path::tiled) {
        if (tiles::density(c, density, plan.scratch)) return true;
        plan = withoutTiles(plan, c);
    }
    return false;
}

bool bySections(const dispatch::Plan& plan) {
    return plan.path == dispatch::Path::banded || plan.path == dispatch::Path::tiled;
}

// The two kernels on the AVX2 paths.
void vectorDensity(const SplineCall& c, double* density, dispatch::Plan plan) {
    if (densityBySections(c, density, dispatch::Kernel::density, plan)) return;
    const engine::GridRows grid = accumulationGrid(c, plan, density);
    avx2::accumulate(c, grid, plan.path == dispatch::Path::prefetched);
    compact(c, grid, density);
}

template <typename Index>
void vectorDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian,
                           dispatch::Plan plan) {
    if (bySections(plan)) {
        // The columns in sample order, the density by bands or tiles (or, if
        // neither can take it, with the columns again below).
        avx2::writeColumns(c, jacobian);
        jacobian.colStart[c.sampleCount] = static_cast<Index>(16 * c.sampleCount);
        if (densityBySections(c, density, dispatch::Kernel::densityJacobian, plan)) return;
    }
    const engine::GridRows grid = accumulationGrid(c, plan, density);
    avx2::accumulateWithJacobian(c, grid, jacobian, plan.path == dispatch::Path::prefetched);
    compact(c, grid, density);
    jacobian.colStart[c.sampleCount] = static_cast<Index>(16 * c.sampleCount);
}

#endif

} // namespace

void splineDensity(const SplineCall& c, double* density, double* scratch) {
#ifdef PLUMEGRID_AVX2_LANES
    const dispatch::Plan plan = dispatch::plan(c, dispatch::Kernel::density, scratch);
    if (plan.path != dispatch::Path::scalar) return vectorDensity(c, density, plan);
#else
    (void)scratch;
#endif
    scalar::splineDensity(c, density);
}

template <typename Index>
void splineDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian,
                           double* scratch) {
    assert(viewFits(jacobian, c));
#ifdef PLUMEGRID_AVX2_LANES
    const dispatch::Plan plan = dispatch::plan(c, dispatch::Kernel::densityJacobian, scratch);
    if (plan.path != dispatch::Path::scalar)
        return vectorDensityJacobian(c, density, jacobian, plan);
#else
    (void)scratch;
#endif
    scalar::splineDensityJacobian(c, density, jacobian);
}

void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount, double tdLo,
                   double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                   std::uint64_t rdCount, double* density) {
    splineDensity(
        splineCall(TD, RD, sampleCount, GridSpec{tdLo, tdHi, tdCount, rdLo, rdHi, rdCount}),
        density);
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    splineDensityJacobian(
        splineCall(TD, RD, sampleCount, GridSpec{tdLo, tdHi, tdCount, rdLo, rdHi, rdCount}),
        density, jacobian);
}

#define PLUMEGRID_INSTANTIATE(Index)                                                               \
    template void splineDensityJacobian<Index>(const double*, const double*, std::uint64_t,        \
                                               double, double, std::uint64_t, double, double,      \
                                               std::uint64_t, double*, BasicSparseView<Index>);    \
    template void splineDensityJacobian<Index>(const SplineCall&, double*, BasicSparseView<Index>, \
                                               double*);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_INSTANTIATE)
#undef PLUMEGRID_INSTANTIATE

} // namespace plumegrid
