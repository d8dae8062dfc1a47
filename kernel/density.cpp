#include "density.hpp"

#include "scalar_density.hpp"
#include "vector_density.hpp"

namespace plumegrid {

void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount, double tdLo,
                   double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                   std::uint64_t rdCount, double* density) {
    const GridAxis tdAxis = gridAxis(tdLo, tdHi, tdCount);
    const GridAxis rdAxis = gridAxis(rdLo, rdHi, rdCount);
    const double invN = 1.0 / static_cast<double>(sampleCount);
    scalar::zeroFill(density, tdCount * rdCount);
    if (avx2::usable(tdAxis, rdAxis))
        avx2::accumulate(TD, RD, sampleCount, tdAxis, rdAxis, invN, density);
    else
        scalar::accumulate(TD, RD, 0, sampleCount, tdAxis, rdAxis, invN, density);
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    const GridAxis tdAxis = gridAxis(tdLo, tdHi, tdCount);
    const GridAxis rdAxis = gridAxis(rdLo, rdHi, rdCount);
    const double invN = 1.0 / static_cast<double>(sampleCount);
    // d weight / d TD = slope / tdStep; with the mass 1/N this is the one factor.
    const double invNh = 1.0 / (static_cast<double>(sampleCount) * tdAxis.step);
    scalar::zeroFill(density, tdCount * rdCount);
    if (avx2::usable(tdAxis, rdAxis))
        avx2::accumulateWithJacobian(TD, RD, sampleCount, tdAxis, rdAxis, invN, invNh, density,
                                     jacobian);
    else
        scalar::accumulateWithJacobian(TD, RD, 0, sampleCount, tdAxis, rdAxis, invN, invNh, density,
                                       jacobian);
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
