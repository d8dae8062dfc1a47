#include "products.hpp"

#include "scalar_products.hpp"
#include "vector_density.hpp"
#include "vector_products.hpp"

namespace plumegrid {

void splineGradient(const SplineCall& call, const double* G, std::uint64_t columns, double* gTD,
                    double* gRD) {
    if (columns == 0) return; // nothing to write, and no stencil is needed
    if (avx2::usable(call))
        avx2::gradient(call, G, columns, gTD, gRD);
    else
        scalar::splineGradient(call, G, columns, gTD, gRD);
}

void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W) {
    if (columns == 0) return;
    scalar::zeroFill(W, call.tdAxis.count * call.rdAxis.count * columns);
    if (avx2::usable(call))
        avx2::scatter(call, Y, columns, W);
    else
        scalar::scatter(call, 0, call.sampleCount, Y, columns, W);
}

void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W) {
    jacobianTimes(call, Y, columns, scratch);
    splineGradient(call, scratch, columns, W, nullptr);
}

} // namespace plumegrid
