#include "canonical_jacobian.hpp"

#include "canonical_avx2.hpp"
#include "dispatch.hpp"
#include "scalar_canonical.hpp"

namespace plumegrid {

// The density is splineDensity's own (a pass of its own measured faster than
// adding it inside the column loop, which would lose splineDensity's vector
// path); the columns then take the path the dispatch point chooses.
template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian,
                        const dispatch::Plan& densityPlan, const dispatch::Plan& columnsPlan) {
    if (density != nullptr) splineDensity(call, density, densityPlan);
    if (columnsPlan.path == dispatch::Path::scalar) return scalar::canonicalColumns(call, jacobian);
    return avx2::canonicalColumns(call, jacobian);
}

template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian) {
    return canonicalJacobian(call, density, jacobian,
                             dispatch::plan(call, dispatch::Kernel::density, nullptr),
                             dispatch::plan(call, dispatch::Kernel::canonicalColumns, nullptr));
}

#define PLUMEGRID_INSTANTIATE(Index)                                                               \
    template Index canonicalJacobian<Index>(const SplineCall&, double*, BasicSparseView<Index>);   \
    template Index canonicalJacobian<Index>(const SplineCall&, double*, BasicSparseView<Index>,    \
                                            const dispatch::Plan&, const dispatch::Plan&);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_INSTANTIATE)
#undef PLUMEGRID_INSTANTIATE

} // namespace plumegrid
