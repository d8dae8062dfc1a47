#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"

#include "canonical_avx2.hpp"
#include "chunks.hpp"
#include "dispatch.hpp"
#include "scalar_canonical.hpp"
#include "target.hpp"

namespace plumegrid {

namespace {

// Samples [first, last) of the call from entry `entry` on, their final start
// left to the next chunk; or, without store, their count alone.
template <typename Index>
Index chunkColumns(const SplineCall& call, BasicSparseView<Index> jacobian, bool scalarPath,
                   std::uint64_t first, std::uint64_t last, Index entry, bool store) {
    const SplineCall part = chunks::samples(call, first, last);
    BasicSparseView<Index> view = jacobian;
    view.colStart += first;
#ifdef PLUMEGRID_AVX2_LANES
    if (!scalarPath)
        return store ? avx2::canonicalColumns(part, view, entry, false)
                     : avx2::canonicalCount(part, view);
#else
    (void)scalarPath;
#endif
    return store ? scalar::canonicalColumns(part, view, entry, false)
                 : scalar::canonicalColumns<Index, false>(part, view, Index{0}, false);
}

// By sample chunks: each chunk's entries counted, then, after a prefix count
// over the chunks, its columns written from its place on (the values formed
// twice: writing them at a provisional place and moving them would have
// chunks wait for one another).
template <typename Index>
Index columnsByChunks(const SplineCall& call, BasicSparseView<Index> jacobian, bool scalarPath,
                      unsigned workers) {
    const chunks::Chunking chunking(call.sampleCount, workers);
    Index starts[chunks::kMostChunks + 1];
    threads::Team team(workers);
    team.forEach(chunking.count, [&](unsigned, std::size_t k) {
        starts[k + 1] = chunkColumns(call, jacobian, scalarPath, chunking.first(k),
                                     chunking.last(k), Index{0}, false);
    });
    starts[0] = 0;
    for (std::uint64_t k = 0; k < chunking.count; ++k)
        starts[k + 1] += starts[k];
    team.forEach(chunking.count, [&](unsigned, std::size_t k) {
        chunkColumns(call, jacobian, scalarPath, chunking.first(k), chunking.last(k), starts[k],
                     true);
    });
    const Index stored = starts[chunking.count];
    jacobian.colStart[call.sampleCount] = stored;
    return stored;
}

} // namespace

// The density is splineDensity's own (a pass of its own measured faster than
// adding it inside the column loop, which would lose splineDensity's vector
// path); the columns then take the path the plan gives, by sample chunks
// when it has workers.
template <typename Index>
Index canonicalJacobian(const SplineCall& call, double* density, BasicSparseView<Index> jacobian,
                        const dispatch::Plan& densityPlan, const dispatch::Plan& columnsPlan) {
    if (density != nullptr) splineDensity(call, density, densityPlan);
    const bool scalarPath = columnsPlan.path == dispatch::Path::scalar;
    if (chunks::Chunking(call.sampleCount, columnsPlan.threads).count > 1)
        return columnsByChunks(call, jacobian, scalarPath, columnsPlan.threads);
#ifdef PLUMEGRID_AVX2_LANES
    if (!scalarPath) return avx2::canonicalColumns(call, jacobian);
#endif
    return scalar::canonicalColumns(call, jacobian);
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
