// The products' entry points: each call's path from the dispatch point.
#include "plumegrid/products.hpp"

#include "bands.hpp"
#include "dispatch.hpp"
#include "products_avx2.hpp"
#include "scalar_products.hpp"
#include "target.hpp"
#include "tiles.hpp"

#include <cstring>

namespace plumegrid {

using dispatch::Kernel;
using dispatch::Path;

namespace {

void transposeProduct(const SplineCall& call, const double* G, std::uint64_t columns,
                      GradientOut out) {
    if (columns == 0) return; // nothing to write, and no stencil is needed
#ifdef PLUMEGRID_AVX2_LANES
    const dispatch::Plan plan = dispatch::plan(call, Kernel::gradient, nullptr);
    if (plan.path != Path::scalar)
        return avx2::gradient(call, G, columns, out, plan.path == Path::prefetched);
#endif
    scalar::gradient(call, 0, call.sampleCount, G, columns, out);
}

#ifdef PLUMEGRID_AVX2_LANES

// J_v * Y on the AVX2 paths.
void vectorProduct(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, dispatch::Plan plan) {
    const std::uint64_t cells = call.cells(), td = call.tdAxis.count;
    const std::uint64_t rows = variableRows(call, v);
    if (plan.path == Path::banded) {
        if (bands::jacobianTimes(call, v, Y, columns, W, plan.scratch)) return;
        plan = dispatch::withoutBands(call, Kernel::jacobianTimes, plan.scratch);
    }
    if (plan.path == Path::tiled) {
        if (tiles::jacobianTimes(call, v, Y, columns, W, plan.scratch)) return;
        plan = dispatch::plan(call, Kernel::jacobianTimes, nullptr);
    }
    // J_TD's additions, then J_RD's, into W or a padded grid.
    auto scatter = [&](engine::GridRows grid, std::uint64_t column, std::uint64_t count,
                       std::uint64_t columnStride) {
        const VariableHalves y = variableHalves(call, v, Y + rows * column);
        const bool prefetch = plan.path == Path::prefetched;
        if (y.td)
            avx2::scatter(call, {engine::Axis::td, y.td, rows}, count, grid, columnStride,
                          prefetch);
        if (y.rd)
            avx2::scatter(call, {engine::Axis::rd, y.rd, rows}, count, grid, columnStride,
                          prefetch);
    };
    if (plan.path != Path::padded) {
        scalar::zeroFill(W, cells * columns);
        return scatter({W, td}, 0, columns, cells);
    }
    // One column at a time through the padded grid, then its rows into W.
    const engine::GridRows padded{plan.scratch, dispatch::paddedStride(td)};
    for (std::uint64_t k = 0; k < columns; ++k) {
        scalar::zeroFill(padded.cells, padded.stride * call.rdAxis.count);
        scatter(padded, k, 1, 0);
        for (std::uint64_t b = 0; b < call.rdAxis.count; ++b)
            std::memcpy(W + cells * k + b * td, padded.cells + b * padded.stride,
                        td * sizeof(double));
    }
}

#endif

} // namespace

void jacobianTransposeTimes(const SplineCall& call, Variables v, const double* G,
                            std::uint64_t columns, double* out) {
    transposeProduct(call, G, columns, gradientOut(call, v, out));
}

void jacobianTransposeTimes(const SplineCall& call, const double* G, std::uint64_t columns,
                            double* gTD, double* gRD) {
    transposeProduct(call, G, columns, GradientOut{gTD, gRD, call.sampleCount});
}

void jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, double* scratch) {
    if (columns == 0) return;
#ifdef PLUMEGRID_AVX2_LANES
    const dispatch::Plan plan = dispatch::plan(call, Kernel::jacobianTimes, scratch);
    if (plan.path != Path::scalar) return vectorProduct(call, v, Y, columns, W, plan);
#else
    (void)scratch;
#endif
    scalar::jacobianTimes(call, v, Y, columns, W);
}

void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W,
                   double* scratch) {
    jacobianTimes(call, Variables::td, Y, columns, W, scratch);
}

void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W) {
    jacobianTimes(call, Y, columns, scratch);
    jacobianTransposeTimes(call, scratch, columns, W, nullptr);
}

void jacobianNormalTimes(const SplineCall& call, Variables v, const double* Y,
                         std::uint64_t columns, double* scratch, double* W, double* padded) {
    jacobianTimes(call, v, Y, columns, scratch, padded);
    jacobianTransposeTimes(call, v, scratch, columns, W);
}

} // namespace plumegrid
