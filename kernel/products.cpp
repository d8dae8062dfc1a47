#include "products.hpp"

#include "scalar_products.hpp"

namespace plumegrid {

void splineGradient(const SplineCall& call, const double* G, std::uint64_t columns, double* gTD,
                    double* gRD) {
    scalar::splineGradient(call, G, columns, gTD, gRD);
}

void jacobianTimes(const SplineCall& call, const double* Y, std::uint64_t columns, double* W) {
    scalar::jacobianTimes(call, Y, columns, W);
}

void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                         double* scratch, double* W) {
    jacobianTimes(call, Y, columns, scratch);
    splineGradient(call, scratch, columns, W, nullptr);
}

} // namespace plumegrid
