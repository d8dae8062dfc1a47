#include "canonical_jacobian.hpp"

#include "canonical_avx2.hpp"
#include "scalar_canonical.hpp"
#include "vector_density.hpp"

namespace plumegrid {

// The density is splineDensity's own (a pass of its own measured faster than
// adding it inside the column loop, which would lose splineDensity's vector
// path); the columns then take the vector path where it applies.
template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian) {
    if (density != nullptr)
        splineDensity(call.TD, call.RD, call.sampleCount, call.tdAxis.lo, call.tdAxis.hi,
                      call.tdAxis.count, call.rdAxis.lo, call.rdAxis.hi, call.rdAxis.count,
                      density);
    if (avx2::usable(call)) return avx2::canonicalColumns(call, jacobian);
    return scalar::canonicalJacobian(call, nullptr, jacobian);
}

template std::int32_t canonicalJacobian<std::int32_t>(const SplineCall&, double*, SparseView);
template std::int64_t canonicalJacobian<std::int64_t>(const SplineCall&, double*,
                                                      BasicSparseView<std::int64_t>);

} // namespace plumegrid
