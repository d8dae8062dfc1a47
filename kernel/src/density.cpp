// The two entry points: each call's plan from the dispatch point (or the
// caller), then the scalar path; the AVX2 path straight into the density
// (direct or prefetched), or at a padded row stride in scratch, compacted
// into the density at the end; or by bands or destination tiles in scratch,
// which hand over to the plan's fallback when they cannot take the call. The
// Jacobian's columns by sample chunks when the plan has workers.
// Compiled for the baseline processor.
#include "plumegrid/density.hpp"

#include "bands.hpp"
#include "chunks.hpp"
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

// The density by bands or tiles where the plan says so; false, the plan then
// the one that takes over, where they cannot take the call.
bool densityBySections(const SplineCall& c, double* density, dispatch::Plan& plan) {
    if (plan.path == dispatch::Path::banded) {
        if (bands::density(c, density, plan.scratch)) return true;
        plan = plan.instead();
    }
    if (plan.path == dispatch::Path::tiled) {
        if (tiles::density(c, density, {plan.scratch, plan.threads, plan.tileNodes})) return true;
        plan = plan.instead();
    }
    return false;
}

bool bySections(const dispatch::Plan& plan) {
    return plan.path == dispatch::Path::banded || plan.path == dispatch::Path::tiled;
}

// The density on a path without sections, on the calling thread.
void densityAlone(const SplineCall& c, double* density, const dispatch::Plan& plan) {
    const engine::GridRows grid = accumulationGrid(c, plan, density);
    avx2::accumulate(c, grid, plan.path == dispatch::Path::prefetched);
    compact(c, grid, density);
}

// Every column but the final start, by sample chunks on the plan's workers:
// each chunk's columns from its sub-call, their starts then moved to the
// chunk's place.
template <typename Index>
void columnsByChunks(const SplineCall& c, BasicSparseView<Index> jacobian, unsigned workers) {
    chunks::bySamples(c, workers, [&](std::uint64_t first, std::uint64_t last) {
        BasicSparseView<Index> part = jacobian;
        part.values += 16 * first;
        part.rowIndex += 16 * first;
        part.colStart += first;
        avx2::writeColumns(chunks::samples(c, first, last), part);
        const Index base = static_cast<Index>(16 * first);
        if (base != 0)
            for (std::uint64_t i = 0; i < last - first; ++i)
                part.colStart[i] += base;
    });
}

// The two kernels on the AVX2 paths.
void vectorDensity(const SplineCall& c, double* density, dispatch::Plan plan) {
    if (densityBySections(c, density, plan)) return;
    densityAlone(c, density, plan);
}

template <typename Index>
void vectorDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian,
                           dispatch::Plan plan) {
    if (bySections(plan) || plan.threads > 1) {
        // The columns in sample order (by chunks), the density by bands or
        // tiles, or alone where neither can take it.
        columnsByChunks(c, jacobian, plan.threads);
        jacobian.colStart[c.sampleCount] = static_cast<Index>(16 * c.sampleCount);
        if (!densityBySections(c, density, plan)) densityAlone(c, density, plan);
        return;
    }
    const engine::GridRows grid = accumulationGrid(c, plan, density);
    avx2::accumulateWithJacobian(c, grid, jacobian, plan.path == dispatch::Path::prefetched);
    compact(c, grid, density);
    jacobian.colStart[c.sampleCount] = static_cast<Index>(16 * c.sampleCount);
}

#endif

} // namespace

void splineDensity(const SplineCall& c, double* density, const dispatch::Plan& plan) {
#ifdef PLUMEGRID_AVX2_LANES
    if (plan.path != dispatch::Path::scalar) return vectorDensity(c, density, plan);
#else
    (void)plan;
#endif
    scalar::splineDensity(c, density);
}

void splineDensity(const SplineCall& c, double* density, double* scratch) {
    splineDensity(c, density, dispatch::plan(c, dispatch::Kernel::density, scratch));
}

template <typename Index>
void splineDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian,
                           const dispatch::Plan& plan) {
    assert(viewFits(jacobian, c));
#ifdef PLUMEGRID_AVX2_LANES
    if (plan.path != dispatch::Path::scalar)
        return vectorDensityJacobian(c, density, jacobian, plan);
#else
    (void)plan;
#endif
    scalar::splineDensityJacobian(c, density, jacobian);
}

template <typename Index>
void splineDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian,
                           double* scratch) {
    splineDensityJacobian(c, density, jacobian,
                          dispatch::plan(c, dispatch::Kernel::densityJacobian, scratch));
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
                                               double*);                                           \
    template void splineDensityJacobian<Index>(const SplineCall&, double*, BasicSparseView<Index>, \
                                               const dispatch::Plan&);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_INSTANTIATE)
#undef PLUMEGRID_INSTANTIATE

} // namespace plumegrid
