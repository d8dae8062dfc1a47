// AVX2 path of the destination bands (bands.hpp): the samples' order checked
// four at a time, each band's stretch found by bisection, then the
// local-window scatter the tiles use too (window_avx2.hpp) into the band's
// buffer.
#include "bands.hpp"

#include "engine_avx2.hpp"
#include "finite_avx2.hpp"
#include "window_avx2.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::bands {

namespace {

// Whether the TD positions (x - lo) / step never decrease: TD never
// decreasing for a positive step, never increasing for a negative one (the
// rounded operations keep the order), with no NaN (its comparisons fail);
// and the masses, if any, all finite.
PLUMEGRID_AVX2 bool inOrder(const SplineCall& c) {
    const GridAxis& a = c.tdAxis;
    if (!std::isfinite(a.lo) || !std::isfinite(a.step) || a.step == 0.0) return false;
    const std::uint64_t n = c.sampleCount;
    const double* x = c.TD;
    const bool rising = a.step > 0;
    std::uint64_t i = 0;
    if (n >= 5) {
        // x[i .. i + 3] against x[i + 1 .. i + 4], a block at a time.
        for (; i + 5 <= n;) {
            const std::uint64_t end = std::min(n - 4, i + 1024);
            __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
            for (; i < end; i += 4) {
                const __m256d here = _mm256_loadu_pd(x + i), next = _mm256_loadu_pd(x + i + 1);
                ok = _mm256_and_pd(ok, rising ? _mm256_cmp_pd(here, next, _CMP_LE_OQ)
                                              : _mm256_cmp_pd(here, next, _CMP_GE_OQ));
            }
            if (_mm256_movemask_pd(ok) != 0xF) return false;
        }
    }
    for (; i + 1 < n; ++i)
        if (!(rising ? x[i] <= x[i + 1] : x[i] >= x[i + 1])) return false;
    if (n == 1 && std::isnan(x[0])) return false;
    return !c.mass || avx2::allFinite(c.mass, n);
}

// Floor of sample i's TD position, one sample at a time (the same bits as
// four at a time).
inline double tdFloor(const SplineCall& c, std::uint64_t i) {
    double u;
    stencilPosition(c.TD[i], c.tdAxis.lo, c.tdAxis.step, u);
    return std::floor(u);
}

// The first sample at or after from whose TD floor is at least node: the
// floors never decrease.
inline std::uint64_t firstReaching(const SplineCall& c, std::uint64_t from, double node) {
    std::uint64_t lo = from, hi = c.sampleCount;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (tdFloor(c, mid) >= node)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// A stretch of the call's own samples as the local-window scatter reads it
// (window_avx2.hpp): sample k is sample k of the call.
struct StretchSource {
    const SplineCall& c;
    void positions(std::uint64_t k, double& u, double& v) const {
        stencilPosition(c.TD[k], c.tdAxis.lo, c.tdAxis.step, u);
        stencilPosition(c.RD[k], c.rdAxis.lo, c.rdAxis.step, v);
    }
    std::uint64_t number(std::uint64_t k) const { return k; }
    double mass(const SplineCall& call, std::uint64_t k) const {
        return engine::massOf(call).at(k);
    }
    PLUMEGRID_AVX2_INLINE avx2::GroupLanes lanesAt(const avx2::CallLanes& lanes,
                                                   std::uint64_t k) const {
        return {lanes.td.position(c.TD + k), lanes.rd.position(c.RD + k), lanes.massAt(k)};
    }
    PLUMEGRID_AVX2_INLINE __m256d slopeLanes(const avx2::CallLanes& lanes, engine::Axis axis,
                                             std::uint64_t k) const {
        return lanes.slopeAt(axis, k);
    }
    const double* operands(const double* y, std::uint64_t k, double (&)[4]) const { return y + k; }
    void readAhead(const SplineCall&, const double*, std::uint64_t, std::uint64_t) const {}
};

// Samples [first, last) into the local buffer of the band whose window
// starts at TD node x (a masked slot's product, on node 0, adds +-0 there,
// which leaves a cell as it is).
PLUMEGRID_AVX2 void scatterStretch(const SplineCall& c, const avx2::Addition& add,
                                   std::uint64_t first, std::uint64_t last, double* local,
                                   std::uint64_t stride, std::int64_t x) {
    const avx2::Window w{local,
                         x,
                         0,
                         static_cast<std::int64_t>(bandNodes(c) + 2 * kHalo),
                         static_cast<std::int64_t>(c.rdAxis.count),
                         static_cast<std::int64_t>(stride)};
    avx2::scatterWindow(c, StretchSource{c}, add, first, last, w);
}

// Each band of out (every cell written): its samples' stretch through
// scatter(first, last, local, stride, x), then written out.
template <typename Scatter>
void byBands(const SplineCall& c, double* out, double* scratch, const Scatter& scatter) {
    const std::uint64_t td = c.tdAxis.count, rows = c.rdAxis.count;
    const std::uint64_t band = bandNodes(c), stride = localStride(c);
    double* local = scratch;
    std::memset(local, 0, stride * rows * sizeof(double));
    std::uint64_t first = 0;
    for (std::uint64_t x0 = 0; x0 < td; x0 += band) {
        // Samples with nodes f - 1 .. f + 2 in [x0, x0 + band): floors x0 - 2
        // to x0 + band, all nodes within the window from x0 - 3.
        first = firstReaching(c, first, static_cast<double>(x0) - 2.0);
        const std::uint64_t last = firstReaching(c, first, static_cast<double>(x0 + band) + 1.0);
        const std::int64_t x = static_cast<std::int64_t>(x0) - static_cast<std::int64_t>(kHalo);
        scatter(first, last, local, stride, x);
        const std::uint64_t width = std::min(band, td - x0);
        for (std::uint64_t r = 0; r < rows; ++r) {
            double* row = local + r * stride;
            std::memcpy(out + x0 + r * td, row + kHalo, width * sizeof(double));
            std::memset(row, 0, stride * sizeof(double));
        }
    }
}

} // namespace

bool density(const SplineCall& c, double* density, double* scratch) {
    if (!fits(c) || !inOrder(c)) return false;
    byBands(c, density, scratch,
            [&](std::uint64_t first, std::uint64_t last, double* local, std::uint64_t stride,
                std::int64_t x) {
                scatterStretch(c, avx2::Addition{engine::Axis::td, nullptr}, first, last, local,
                               stride, x);
            });
    return true;
}

bool jacobianTimes(const SplineCall& c, Variables v, const double* Y, std::uint64_t columns,
                   double* W, double* scratch) {
    if (!fits(c) || !inOrder(c)) return false;
    // Masked slots add +-0 * Y(i) to node 0's cells: NaN where Y(i) is not
    // finite, which would reach them out of the samples' order here.
    const std::uint64_t rows = variableRows(c, v);
    if (!avx2::allFinite(Y, rows * columns)) return false;
    for (std::uint64_t k = 0; k < columns; ++k) {
        const VariableHalves y = variableHalves(c, v, Y + rows * k);
        // J_TD's additions before J_RD's, as the direct path makes them.
        byBands(c, W + c.cells() * k, scratch,
                [&](std::uint64_t first, std::uint64_t last, double* local, std::uint64_t stride,
                    std::int64_t x) {
                    if (y.td)
                        scatterStretch(c, avx2::Addition{engine::Axis::td, y.td}, first, last,
                                       local, stride, x);
                    if (y.rd)
                        scatterStretch(c, avx2::Addition{engine::Axis::rd, y.rd}, first, last,
                                       local, stride, x);
                });
    }
    return true;
}

} // namespace plumegrid::bands

#endif
