// AVX2 path of the interpolation: the engine's lane-wise gather with S's
// values, TD weight times RD weight.
#include "interp_avx2.hpp"
#include "gather_avx2.hpp"

namespace plumegrid::avx2 {

#ifdef PLUMEGRID_AVX2_LANES

using Spreading = LaneTarget<engine::Factor::weight, engine::Factor::weight, false, false>;

PLUMEGRID_AVX2 void splineInterp(const SplineCall& call, const double* F, std::uint64_t columns,
                                 double* out, std::uint64_t stride, bool prefetch) {
    const Targets<Spreading> s{Spreading(engine::spreadingValues(), out, stride), {}};
    gather(call, s, F, columns, prefetch);
}

#endif

} // namespace plumegrid::avx2
