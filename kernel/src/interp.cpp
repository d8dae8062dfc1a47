// Interpolation as a configuration of the engine's gather: S's values.
#include "plumegrid/interp.hpp"

#include "interp_avx2.hpp"

#include "dispatch.hpp"
#include "gather.hpp"
#include "target.hpp"

namespace plumegrid {

void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out) {
    if (columns == 0) return; // nothing to write, and no stencil is needed
#ifdef PLUMEGRID_AVX2_LANES
    const dispatch::Plan plan = dispatch::plan(call, dispatch::Kernel::interp, nullptr);
    if (plan.path != dispatch::Path::scalar)
        return avx2::splineInterp(call, F, columns, out, plan.path == dispatch::Path::prefetched);
#endif
    scalar::splineInterp(call, F, columns, out);
}

void scalar::splineInterp(const SplineCall& call, const double* F, std::uint64_t columns,
                          double* out) {
    engine::gather(call, engine::spreadingValues(), 0, call.sampleCount, F, columns, out);
}

} // namespace plumegrid
