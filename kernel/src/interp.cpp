// Interpolation as a configuration of the engine's gather: S's values.
#include "plumegrid/interp.hpp"

#include "interp_avx2.hpp"

#include "chunks.hpp"
#include "dispatch.hpp"
#include "gather.hpp"
#include "target.hpp"

namespace plumegrid {

// By sample chunks on the plan's workers, each a sub-call with the whole
// call's factors writing its own samples' rows of out (N apart).
void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out,
                  const dispatch::Plan& plan) {
    if (columns == 0) return; // nothing to write, and no stencil is needed
    chunks::bySamples(call, plan.threads, [&](std::uint64_t first, std::uint64_t last) {
        const SplineCall part = chunks::samples(call, first, last);
#ifdef PLUMEGRID_AVX2_LANES
        if (plan.path != dispatch::Path::scalar)
            return avx2::splineInterp(part, F, columns, out + first, call.sampleCount,
                                      plan.path == dispatch::Path::prefetched);
#endif
        engine::gather(part, engine::spreadingValues(), 0, part.sampleCount, F, columns,
                       out + first, call.sampleCount);
    });
}

void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out) {
    splineInterp(call, F, columns, out, dispatch::plan(call, dispatch::Kernel::interp, nullptr));
}

void scalar::splineInterp(const SplineCall& call, const double* F, std::uint64_t columns,
                          double* out) {
    engine::gather(call, engine::spreadingValues(), 0, call.sampleCount, F, columns, out);
}

} // namespace plumegrid
