// AVX2 path of the destination bands (bands.hpp): the samples' order checked
// four at a time, each band's stretch found by bisection, then groups of four
// samples interior on both axes through the engine's lane visit, all others
// one sample at a time through its scalar visit, into the local buffer.
#include "bands.hpp"

#include "engine_avx2.hpp"
#include "finite_avx2.hpp"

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

// What a band adds: the density (no operand), or J_axis * Y for operand y.
struct Addition {
    engine::Axis axis;
    const double* y;
};

// Sample i into the local buffer of the band whose window starts at TD node
// x, one cell at a time in the engine's order: cells outside the window
// belong to other bands (a masked slot's, on node 0, adds +-0 here, which
// leaves a cell as it is).
inline void addSampleLocally(const SplineCall& c, const Addition& add, std::uint64_t i,
                             double* local, std::int64_t stride, std::int64_t x) {
    using namespace engine;
    const bool density = add.y == nullptr;
    const SampleStencils st = density ? locate(c, i, false, false) : locateFor(c, i, add.axis);
    const JacobianFactors f =
        density ? JacobianFactors{axisFactors(st.td, Factor::weight, massOf(c).at(i)),
                                  axisFactors(st.rd, Factor::weight)}
                : jacobianFactors(c, st, add.axis, i);
    const double y = density ? 0.0 : add.y[i];
    for (int j = 0; j < 4; ++j) {
        const std::int64_t a = st.td.node[j] - x;
        if (a < 0 || a >= stride) continue;
        for (int m = 0; m < 4; ++m) {
            const double v = f.td.at[j] * f.rd.at[m];
            double& cell = local[a + st.rd.node[m] * stride];
            if (density)
                cell += v;
            else
                cell += v * y;
        }
    }
}

// Samples [first, last) into the local buffer of the band whose window
// starts at TD node x.
PLUMEGRID_AVX2 void scatterStretch(const SplineCall& c, const Addition& add, std::uint64_t first,
                                   std::uint64_t last, double* local, std::uint64_t stride,
                                   std::int64_t x) {
    const avx2::CallLanes lanes(c);
    // Local cell of TD node k - 1 in the row of RD node k + 2:
    // (k - 1 - x) + (k + 2) * stride, exact in double.
    const __m256d xShift = _mm256_set1_pd(static_cast<double>(x) + 1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d rowStep = _mm256_set1_pd(static_cast<double>(stride));
    const std::int64_t rowCells = static_cast<std::int64_t>(stride);
    std::uint64_t i = first;
    for (; i + 4 <= last; i += 4) {
        const avx2::GroupPosition p = avx2::locateGroup(lanes, c.TD + i, c.RD + i);
        if (avx2::interior(p, lanes) != 0xF) {
            for (std::uint64_t l = i; l < i + 4; ++l)
                addSampleLocally(c, add, l, local, rowCells, x);
            continue;
        }
        const __m128i top = _mm256_cvttpd_epi32(_mm256_add_pd(
            _mm256_sub_pd(p.tdF, xShift), _mm256_mul_pd(_mm256_add_pd(p.rdF, two), rowStep)));
        __m256d f[4], bySample[4], rd[4];
        if (!add.y) {
            avx2::axisFactors(p.tdT, engine::Factor::weight, lanes.massAt(i), f);
            avx2::bySample(f, bySample);
            avx2::axisFactors(p.rdT, engine::Factor::weight, rd);
            avx2::scatterGroup(local, top, stride, bySample, rd, avx2::AddValue{});
        } else {
            avx2::jacobianFactors(p.tdT, p.rdT, add.axis, lanes.slopeAt(add.axis, i), f, rd);
            avx2::bySample(f, bySample);
            avx2::scatterGroup(local, top, stride, bySample, rd,
                               avx2::AddValueTimesOperand{add.y + i});
        }
    }
    for (; i < last; ++i)
        addSampleLocally(c, add, i, local, rowCells, x);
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
    byBands(
        c, density, scratch,
        [&](std::uint64_t first, std::uint64_t last, double* local, std::uint64_t stride,
            std::int64_t x) {
            scatterStretch(c, Addition{engine::Axis::td, nullptr}, first, last, local, stride, x);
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
                        scatterStretch(c, Addition{engine::Axis::td, y.td}, first, last, local,
                                       stride, x);
                    if (y.rd)
                        scatterStretch(c, Addition{engine::Axis::rd, y.rd}, first, last, local,
                                       stride, x);
                });
    }
    return true;
}

} // namespace plumegrid::bands

#endif
