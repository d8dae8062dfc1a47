// Interpolation as a configuration of the engine's gather: S's values.
#include "plumegrid/interp.hpp"

#include "interp_avx2.hpp"

#include "dispatch.hpp"
#include "gather.hpp"

namespace plumegrid {

void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns, double* out) {
    if (columns == 0) return; // nothing to write, and no stencil is needed
    const dispatch::Plan plan = dispatch::plan(call, dispatch::Kernel::interp, nullptr);
    if (plan.path == dispatch::Path::scalar)
        scalar::splineInterp(call, F, columns, out);
    else
        avx2::splineInterp(call, F, columns, out, plan.path == dispatch::Path::prefetched);
}

void scalar::splineInterp(const SplineCall& call, const double* F, std::uint64_t columns,
                          double* out) {
    engine::gather(call, engine::spreadingValues(), 0, call.sampleCount, F, columns, out);
}

} // namespace plumegrid
