#include "density.hpp"

#include "scalar_density.hpp"
#include "vector_density.hpp"

namespace plumegrid {

void splineDensity(const double* TD, const double* RD, std::uint64_t sampleCount, double tdLo,
                   double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                   std::uint64_t rdCount, double* density) {
    const scalar::CallFactors f =
        scalar::callFactors(sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount);
    scalar::zeroFill(density, tdCount * rdCount);
    if (avx2::usable(f.tdAxis, f.rdAxis))
        avx2::accumulate(TD, RD, sampleCount, f.tdAxis, f.rdAxis, f.invN, density);
    else
        scalar::accumulate(TD, RD, 0, sampleCount, f.tdAxis, f.rdAxis, f.invN, density);
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                           double tdLo, double tdHi, std::uint64_t tdCount, double rdLo,
                           double rdHi, std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    const scalar::CallFactors f =
        scalar::callFactors(sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount);
    scalar::zeroFill(density, tdCount * rdCount);
    if (avx2::usable(f.tdAxis, f.rdAxis))
        avx2::accumulateWithJacobian(TD, RD, sampleCount, f.tdAxis, f.rdAxis, f.invN, f.invNh,
                                     density, jacobian);
    else
        scalar::accumulateWithJacobian(TD, RD, 0, sampleCount, f.tdAxis, f.rdAxis, f.invN, f.invNh,
                                       density, jacobian);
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
