// The products' entry points: each call's path from the dispatch point.
#include "products.hpp"

#include "dispatch.hpp"
#include "scalar_products.hpp"
#include "tiles.hpp"
#include "vector_products.hpp"

#include <cstring>

namespace plumegrid {

using dispatch::Kernel;
using dispatch::Path;

void splineGradient(const SplineCall& call, const double* G, std::uint64_t columns, double* gTD,
                    double* gRD) {
    if (columns == 0) return; // nothing to write, and no stencil is needed
    const dispatch::Plan plan = dispatch::plan(call, Kernel::gradient, nullptr);
    if (plan.path == Path::scalar)
        scalar::splineGradient(call, G, columns, gTD, gRD);
    else
        avx2::gradient(call, G, columns, gTD, gRD, plan.path == Path::prefetched);
}

void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W,
                   double* scratch) {
    if (columns == 0) return;
    const std::uint64_t cells = call.cells(), td = call.tdAxis.count;
    dispatch::Plan plan = dispatch::plan(call, Kernel::jacobianTimes, scratch);
    if (plan.path == Path::scalar) return scalar::jacobianTimes(call, Y, columns, W);
    if (plan.path == Path::tiled) {
        if (tiles::jacobianTimes(call, Y, columns, W, plan.scratch)) return;
        plan = dispatch::plan(call, Kernel::jacobianTimes, nullptr);
    }
    if (plan.path != Path::padded) {
        scalar::zeroFill(W, cells * columns);
        return avx2::scatter(call, Y, columns, {W, td}, cells);
    }
    // One column at a time through the padded grid, then its rows into W.
    const engine::GridRows padded{plan.scratch, dispatch::paddedStride(td)};
    const std::uint64_t n = call.sampleCount;
    for (std::uint64_t k = 0; k < columns; ++k) {
        scalar::zeroFill(padded.cells, padded.stride * call.rdAxis.count);
        avx2::scatter(call, Y + n * k, 1, padded, 0);
        for (std::uint64_t b = 0; b < call.rdAxis.count; ++b)
            std::memcpy(W + cells * k + b * td, padded.cells + b * padded.stride,
                        td * sizeof(double));
    }
}

void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W) {
    jacobianTimes(call, Y, columns, scratch);
    splineGradient(call, scratch, columns, W, nullptr);
}

} // namespace plumegrid
