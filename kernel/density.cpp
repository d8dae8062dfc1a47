#include "density.hpp"

#include "scalar_density.hpp"

namespace plumegrid {

void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount, double tdLo,
                   double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                   std::uint64_t rdCount, double* density) {
    scalar::splineDensity(TD, RD, sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount, density);
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    scalar::splineDensityJacobian(TD, RD, sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount,
                                  density, jacobian);
}

template void splineDensityJacobian<std::int32_t>(const double*, const double*, std::uint64_t,
                                                  double, double, std::uint64_t, double, double,
                                                  std::uint64_t, double*, SparseView);
template void splineDensityJacobian<std::int64_t>(const double*, const double*, std::uint64_t,
                                                  double, double, std::uint64_t, double, double,
                                                  std::uint64_t, double*,
                                                  BasicSparseView<std::int64_t>);

} // namespace plumegrid
