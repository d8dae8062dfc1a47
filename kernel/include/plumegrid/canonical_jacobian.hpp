// dDensity/dTD in canonical compressed-column storage: within each column the
// rows ascend, no row repeats and no zero is stored. It is, bit for bit, the
// matrix a host's canonical copy of splineDensityJacobian's fixed layout gives
// (GNU Octave: [i, j, v] = find(J0); sparse(i, j, v, rows(J0), columns(J0))):
//  - find reports every stored entry, explicit zeros (+0 and -0) and NaNs
//    included;
//  - sparse sums the entries of a repeated row in stored order and then drops
//    every sum that is +0 or -0; NaNs stay.
// In the fixed layout a row repeats within a column only through masked slots,
// and a masked entry is +-0 when the sample's slope factor (invNh, or its
// mass / tdStep) is finite and otherwise NaN (Inf * 0, or the NaN of a NaN
// bound), so each sum is either the one entry whose two slots are inside, or
// that NaN, whatever the order.
//
// Preconditions as for splineDensityJacobian (density.hpp); the view needs
// room for 16 entries per sample, the most a column can hold.
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/index_widths.hpp"
#include "plumegrid/plan.hpp"
#include "plumegrid/sparse_view.hpp"

#include <cstdint>

namespace plumegrid {

// Column i of sample i, packed from entry 0: colStart[i] is the number of
// entries before it, colStart[sampleCount] the stored count, which is also
// returned. Entries from there up to 16 * sampleCount are left as they were.
// When density is not null it is zero-filled and receives the density, bit
// for bit as splineDensity's; when null, no grid is touched.
template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian);

// The same under plans the caller chose: the density's (Kernel::density) and
// the columns' (Kernel::canonicalColumns).
template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian,
                        const dispatch::Plan& densityPlan, const dispatch::Plan& columnsPlan);

#define PLUMEGRID_DECLARE(Index)                                                                   \
    extern template Index canonicalJacobian<Index>(const SplineCall&, double*,                     \
                                                   BasicSparseView<Index>);                        \
    extern template Index canonicalJacobian<Index>(const SplineCall&, double*,                     \
                                                   BasicSparseView<Index>, const dispatch::Plan&,  \
                                                   const dispatch::Plan&);
PLUMEGRID_FOR_INDEX_WIDTHS(PLUMEGRID_DECLARE)
#undef PLUMEGRID_DECLARE

} // namespace plumegrid
