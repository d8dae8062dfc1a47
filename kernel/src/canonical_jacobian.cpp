#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"

#include "canonical_avx2.hpp"
#include "dispatch.hpp"
#include "scalar_canonical.hpp"
#include "target.hpp"

namespace plumegrid {

// The density is splineDensity's own (a pass of its own measured faster than
// adding it inside the column loop, which would lose splineDensity's vector
// path); the columns then take the path the dispatch point chooses.
template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian) {
    if (density != nullptr) splineDensity(call, density);
#ifdef PLUMEGRID_AVX2_LANES
    if (dispatch::plan(call, dispatch::Kernel::canonicalColumns, nullptr).path !=
        dispatch::Path::scalar)
        return avx2::canonicalColumns(call, jacobian);
#endif
    return scalar::canonicalColumns(call, jacobian);
}

#define PLUMEGRID_INSTANTIATE(Index)                                                               \
    template Index canonicalJacobian<Index>(const SplineCall&, double*, BasicSparseView<Index>);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_INSTANTIATE)
#undef PLUMEGRID_INSTANTIATE

} // namespace plumegrid
