// The products' entry points: each call's plan from the dispatch point or the
// caller; the transpose products by sample chunks on the plan's workers.
#include "plumegrid/products.hpp"

#include "bands.hpp"
#include "chunks.hpp"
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

// By sample chunks on the plan's workers, each a sub-call with the whole
// call's factors writing its own samples' rows.
void transposeProduct(const SplineCall& call, const double* G, std::uint64_t columns,
                      GradientOut out, const dispatch::Plan& plan) {
    if (columns == 0) return; // nothing to write, and no stencil is needed
    chunks::bySamples(call, plan.threads, [&](std::uint64_t first, std::uint64_t last) {
        const SplineCall part = chunks::samples(call, first, last);
        // A half that is not wanted stays null in every chunk; adding first to it would make it
        // look wanted. The stride stays the whole call's, so for a chunk starting at sample 100,
        // column k begins at out.td + 100 + stride * k.
        const GradientOut o{out.td ? out.td + first : nullptr, out.rd ? out.rd + first : nullptr,
                            out.stride};
#ifdef PLUMEGRID_AVX2_LANES
        if (plan.path != Path::scalar)
            return avx2::gradient(part, G, columns, o, plan.path == Path::prefetched);
#endif
        scalar::gradient(part, 0, part.sampleCount, G, columns, o);
    });
}

dispatch::Plan gradientPlan(const SplineCall& call) {
    return dispatch::plan(call, Kernel::gradient, nullptr);
}

#ifdef PLUMEGRID_AVX2_LANES

// J_v * Y on the AVX2 paths.
void vectorProduct(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, dispatch::Plan plan) {
    const std::uint64_t cells = call.cells(), td = call.tdAxis.count;
    const std::uint64_t rows = variableRows(call, v);
    // The banded and tiled products may decline by returning false, and the plan is then replaced
    // by its substitute. Because the banded test comes first, a substitute that is tiled is still
    // tried below.
    if (plan.path == Path::banded) {
        if (bands::jacobianTimes(call, v, Y, columns, W, plan.scratch)) return;
        plan = plan.instead();
    }
    if (plan.path == Path::tiled) {
        if (tiles::jacobianTimes(call, v, Y, columns, W,
                                 {plan.scratch, plan.threads, plan.tileNodes}))
            return;
        plan = plan.instead();
    }
    // J_TD's additions, then J_RD's, into W or a padded grid.
    auto scatter = [&](engine::GridRows grid, std::uint64_t column, std::uint64_t count,
                       std::uint64_t columnStride) {
        // Columns of Y lie `rows` doubles apart, and a half that v leaves out comes back null and
        // adds nothing.
        const VariableHalves y = variableHalves(call, v, Y + rows * column);
        const bool prefetch = plan.path == Path::prefetched;
        // TD goes before RD over the same columns, as in scalar::jacobianTimes: each cell then
        // receives its additions in the same order, and another order could round to different
        // bits.
        if (y.td)
            avx2::scatter(call, {engine::Axis::td, y.td, rows}, count, grid, columnStride,
                          prefetch);
        if (y.rd)
            avx2::scatter(call, {engine::Axis::rd, y.rd, rows}, count, grid, columnStride,
                          prefetch);
    };
    if (plan.path != Path::padded) {
        // The scatter only adds, so the grids must start at zero.
        scalar::zeroFill(W, cells * columns);
        return scatter({W, td}, 0, columns, cells);
    }
    // One column at a time through the padded grid, then its rows into W.
    const engine::GridRows padded{plan.scratch, dispatch::paddedStride(td)};
    // The scratch holds a single grid, so it is zeroed again for each column; the column stride of
    // 0 has no effect with a count of 1. W needs no zeroing on this path, since the copies below
    // overwrite all its cells.
    for (std::uint64_t k = 0; k < columns; ++k) {
        scalar::zeroFill(padded.cells, padded.stride * call.rdAxis.count);
        scatter(padded, k, 1, 0);
        // Only the first td doubles of a padded row are copied, which drops the padding. With td =
        // 5 and k = 0, row 2 goes from padded.cells + 2 * padded.stride to W + 10.
        for (std::uint64_t b = 0; b < call.rdAxis.count; ++b)
            std::memcpy(W + cells * k + b * td, padded.cells + b * padded.stride,
                        td * sizeof(double));
    }
}

#endif

} // namespace

void jacobianTransposeTimes(const SplineCall& call, Variables v, const double* G,
                            std::uint64_t columns, double* out, const dispatch::Plan& plan) {
    transposeProduct(call, G, columns, gradientOut(call, v, out), plan);
}

void jacobianTransposeTimes(const SplineCall& call, Variables v, const double* G,
                            std::uint64_t columns, double* out) {
    jacobianTransposeTimes(call, v, G, columns, out, gradientPlan(call));
}

// Either output may be null, and then only the other half is computed. In both, column k starts
// sampleCount * k doubles in.
void jacobianTransposeTimes(const SplineCall& call, const double* G, std::uint64_t columns,
                            double* gTD, double* gRD, const dispatch::Plan& plan) {
    transposeProduct(call, G, columns, GradientOut{gTD, gRD, call.sampleCount}, plan);
}

void jacobianTransposeTimes(const SplineCall& call, const double* G, std::uint64_t columns,
                            double* gTD, double* gRD) {
    jacobianTransposeTimes(call, G, columns, gTD, gRD, gradientPlan(call));
}

void jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, const dispatch::Plan& plan) {
    if (columns == 0) return;
#ifdef PLUMEGRID_AVX2_LANES
    // vectorProduct takes its own copy of the plan, which it replaces when a path declines.
    if (plan.path != Path::scalar) return vectorProduct(call, v, Y, columns, W, plan);
#else
    (void)plan;
#endif
    scalar::jacobianTimes(call, v, Y, columns, W);
}

void jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, double* scratch) {
    jacobianTimes(call, v, Y, columns, W, dispatch::plan(call, Kernel::jacobianTimes, scratch));
}

void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W,
                   double* scratch) {
    jacobianTimes(call, Variables::td, Y, columns, W, scratch);
}

// J_TD' * (J_TD * Y), formed without the matrix J_TD' * J_TD. The grids in between go to scratch,
// which therefore needs cells() * columns doubles, while W receives sampleCount * columns.
void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W) {
    jacobianTimes(call, Y, columns, scratch);
    // The null RD output leaves J_TD' alone, matching the forward product, which is over
    // Variables::td.
    jacobianTransposeTimes(call, scratch, columns, W, nullptr);
}

// The two buffers have different roles: scratch carries the grids from the first product to the
// second, while padded is working memory for the forward product's plan.
void jacobianNormalTimes(const SplineCall& call, Variables v, const double* Y,
                         std::uint64_t columns, double* scratch, double* W, double* padded) {
    jacobianTimes(call, v, Y, columns, scratch, padded);
    jacobianTransposeTimes(call, v, scratch, columns, W);
}

// The forward plan may carry working memory of its own, which must not overlap scratch: the padded
// path, for one, builds each column there and then copies it into scratch.
void jacobianNormalTimes(const SplineCall& call, Variables v, const double* Y,
                         std::uint64_t columns, double* scratch, double* W,
                         const dispatch::Plan& forward, const dispatch::Plan& transpose) {
    jacobianTimes(call, v, Y, columns, scratch, forward);
    jacobianTransposeTimes(call, v, scratch, columns, W, transpose);
}

} // namespace plumegrid
