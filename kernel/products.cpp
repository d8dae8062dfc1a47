// The products' entry points: each call's plan from the dispatch point or the
// caller; the transpose products by sample chunks on the plan's workers.
#include "products.hpp"

#include "bands.hpp"
#include "chunks.hpp"
#include "dispatch.hpp"
#include "scalar_products.hpp"
#include "tiles.hpp"
#include "vector_products.hpp"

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
    // Workers can share this without locks because G is only read and each chunk writes the rows
    // of its own samples, so the split changes who computes an entry and not its order of
    // summation.
    chunks::bySamples(call, plan.threads, [&](std::uint64_t first, std::uint64_t last) {
        const SplineCall part = chunks::samples(call, first, last);
        // Only the row offset moves; the stride stays that of the whole call. With N = 1000 and
        // both variables, the chunk starting at sample 250 writes TD from out + 250 and RD from
        // out + 1250, and its RD rows of column 1 start at out + 3250. A null output is passed on
        // as null, since adding an offset would make it look like a wanted one.
        const GradientOut o{out.td ? out.td + first : nullptr, out.rd ? out.rd + first : nullptr,
                            out.stride};
        // The gather has no padded, tiled or banded form, so a plan with one of those paths takes
        // the plain AVX2 branch without prefetching.
        if (plan.path == Path::scalar)
            scalar::gradient(part, 0, part.sampleCount, G, columns, o);
        else
            avx2::gradient(part, G, columns, o, plan.path == Path::prefetched);
    });
}

// Null scratch is enough because a transpose product only reads the grid. The thread count is left
// at its default of one worker.
dispatch::Plan gradientPlan(const SplineCall& call) {
    return dispatch::plan(call, Kernel::gradient, nullptr);
}

} // namespace

void variableTransposeProduct(const SplineCall& call, Variables v, const double* G,
                              std::uint64_t columns, double* out, const dispatch::Plan& plan) {
    transposeProduct(call, G, columns, gradientOut(call, v, out), plan);
}

void variableTransposeProduct(const SplineCall& call, Variables v, const double* G,
                              std::uint64_t columns, double* out) {
    variableTransposeProduct(call, v, G, columns, out, gradientPlan(call));
}

void splineGradient(const SplineCall& call, const double* G, std::uint64_t columns, double* gTD,
                    double* gRD, const dispatch::Plan& plan) {
    // gTD and gRD are separate N x K arrays, hence a stride of N rather than the 2 N of a stacked
    // result.
    transposeProduct(call, G, columns, GradientOut{gTD, gRD, call.sampleCount}, plan);
}

void splineGradient(const SplineCall& call, const double* G, std::uint64_t columns, double* gTD,
                    double* gRD) {
    splineGradient(call, G, columns, gTD, gRD, gradientPlan(call));
}

void variableProduct(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                     double* W, const dispatch::Plan& chosen) {
    if (columns == 0) return;
    const std::uint64_t cells = call.cells(), td = call.tdAxis.count, n = call.sampleCount;
    const std::uint64_t rows = variableRows(call, v);
    dispatch::Plan plan = chosen;
    if (plan.path == Path::scalar) return scalar::variableProduct(call, v, Y, columns, W);
    // Bands are tried before tiles because a banded plan may fall back to tiles. With banded,
    // fallback tiled and last padded, a refusal here gives tiled with fallback padded and the
    // scratch kept; a second refusal below gives padded.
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
        const double* y = Y + rows * column;
        const bool prefetch = plan.path == Path::prefetched;
        // For both variables the whole TD pass precedes the RD pass. Merging them per sample would
        // change the order of additions into a cell, and so the rounding.
        if (v != Variables::rd)
            avx2::scatter(call, {engine::Axis::td, y, rows}, count, grid, columnStride, prefetch);
        if (v != Variables::td)
            avx2::scatter(call, {engine::Axis::rd, v == Variables::both ? y + n : y, rows}, count,
                          grid, columnStride, prefetch);
    };
    if (plan.path != Path::padded) {
        // The scatter adds to what is already there, so the result has to start at zero.
        scalar::zeroFill(W, cells * columns);
        return scatter({W, td}, 0, columns, cells);
    }
    // One column at a time through the padded grid, then its rows into W.
    const engine::GridRows padded{plan.scratch, dispatch::paddedStride(td)};
    for (std::uint64_t k = 0; k < columns; ++k) {
        // The one padded grid serves every column in turn; without this fill, column k would also
        // hold the sums of the columns before it.
        scalar::zeroFill(padded.cells, padded.stride * call.rdAxis.count);
        scatter(padded, k, 1, 0);
        // Copies the td real nodes of each RD row and leaves the padding behind. If td were 512
        // and the stride 520, row 2 would go from offset 1040 to offset 1024 of the column.
        for (std::uint64_t b = 0; b < call.rdAxis.count; ++b)
            std::memcpy(W + cells * k + b * td, padded.cells + b * padded.stride,
                        td * sizeof(double));
    }
}

void variableProduct(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                     double* W, double* scratch) {
    variableProduct(call, v, Y, columns, W, dispatch::plan(call, Kernel::jacobianTimes, scratch));
}

void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W,
                   double* scratch) {
    variableProduct(call, Variables::td, Y, columns, W, scratch);
}

void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W,
                   const dispatch::Plan& plan) {
    variableProduct(call, Variables::td, Y, columns, W, plan);
}

void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W) {
    // Here scratch is the cells x K result of the forward step, not working memory for it, so the
    // forward product is planned without any. It must finish for all samples before the gather,
    // since neighbouring samples add into the same cells.
    jacobianTimes(call, Y, columns, scratch);
    splineGradient(call, scratch, columns, W, nullptr);
}

void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W, const dispatch::Plan& forward,
                         const dispatch::Plan& transpose) {
    jacobianTimes(call, Y, columns, scratch, forward);
    splineGradient(call, scratch, columns, W, nullptr, transpose);
}

void variableNormalProduct(const SplineCall& call, Variables v, const double* Y,
                           std::uint64_t columns, double* scratch, double* W, double* padded) {
    // scratch and padded must be distinct buffers: the padded path accumulates in one and copies
    // its rows into the other.
    variableProduct(call, v, Y, columns, scratch, padded);
    variableTransposeProduct(call, v, scratch, columns, W);
}

void variableNormalProduct(const SplineCall& call, Variables v, const double* Y,
                           std::uint64_t columns, double* scratch, double* W,
                           const dispatch::Plan& forward, const dispatch::Plan& transpose) {
    variableProduct(call, v, Y, columns, scratch, forward);
    variableTransposeProduct(call, v, scratch, columns, W, transpose);
}

} // namespace plumegrid
