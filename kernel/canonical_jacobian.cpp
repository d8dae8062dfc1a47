#include "canonical_jacobian.hpp"

#include "scalar_canonical.hpp"

namespace plumegrid {

template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian) {
    return scalar::canonicalJacobian(call, density, jacobian);
}

template std::int32_t canonicalJacobian<std::int32_t>(const SplineCall&, double*, SparseView);
template std::int64_t canonicalJacobian<std::int64_t>(const SplineCall&, double*,
                                                      BasicSparseView<std::int64_t>);

} // namespace plumegrid
