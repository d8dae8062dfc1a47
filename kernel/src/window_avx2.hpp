// The local-window scatter the tiles and the bands share: samples added, in
// order, into a small buffer that stays in cache and covers one section of
// the grid with a halo of three nodes (the cells of its samples that lie in
// neighbouring sections are computed there and discarded here). Groups of
// four samples interior on both axes go through the engine's lane visit, all
// others one sample at a time through its scalar visit, so every cell gets
// the direct path's bits.
//
// Where the samples come from is a Source: the tiles read their list's
// entries (positions formed when binning, the mass or the sample number
// beside them), the bands a stretch of the call's own samples. A Source
// gives, for its sample k: positions(k, u, v), number(k) (the sample's
// number in the call), mass(c, k) (the density's mass); for samples k ..
// k + 3: lanesAt(lanes, k) (positions and the density's masses),
// slopeLanes(lanes, axis, k), operands(y, k, room) (y at their numbers) and
// readAhead(c, y, k, last) (prefetches of what later groups read).
//
// Only for target("avx2") code (see engine_avx2.hpp).
#pragma once

#include "engine.hpp"
#include "engine_avx2.hpp"

#include <cstdint>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

// A section's local buffer: local cell (a, b) holds grid node (x + a, y + b),
// for a < columns and b < rows, at a + b * stride.
struct Window {
    double* cells;
    std::int64_t x, y;
    std::int64_t columns, rows, stride;
};

// Positions of four samples and the density's masses.
struct GroupLanes {
    __m256d tdU, rdU, mass;
};

// What a section adds: the density (no operand), or J_axis * Y for one column
// of Y, y, indexed by sample number.
struct Addition {
    engine::Axis axis;
    const double* y;
};

// Sample k of the source into the window, one cell at a time in the engine's
// order: cells outside the window belong to other sections.
template <typename Source>
inline void addSampleLocally(const SplineCall& c, const Source& src, const Addition& add,
                             std::uint64_t k, const Window& w) {
    using namespace engine;
    const bool density = add.y == nullptr;
    double u, v;
    src.positions(k, u, v);
    const SampleStencils st{axisStencilAt(u, c.tdAxis, !density && add.axis == Axis::td),
                            axisStencilAt(v, c.rdAxis, !density && add.axis == Axis::rd)};
    const std::uint64_t i = src.number(k);
    const JacobianFactors f =
        density ? JacobianFactors{axisFactors(st.td, Factor::weight, src.mass(c, k)),
                                  axisFactors(st.rd, Factor::weight)}
                : jacobianFactors(c, st, add.axis, i);
    const double y = density ? 0.0 : add.y[i];
    for (int j = 0; j < 4; ++j) {
        const std::int64_t a = st.td.node[j] - w.x;
        if (a < 0 || a >= w.columns) continue;
        for (int m = 0; m < 4; ++m) {
            const std::int64_t b = st.rd.node[m] - w.y;
            if (b < 0 || b >= w.rows) continue;
            const double value = f.td.at[j] * f.rd.at[m];
            double& cell = w.cells[a + b * w.stride];
            if (density)
                cell += value;
            else
                cell += value * y;
        }
    }
}

// Samples [first, last) of the source into the window, in order.
template <typename Source>
PLUMEGRID_AVX2_INLINE void scatterWindow(const SplineCall& c, const Source& src,
                                         const Addition& add, std::uint64_t first,
                                         std::uint64_t last, const Window& w) {
    const CallLanes lanes(c);
    // Local cell of TD node k - 1 in the row of RD node k + 2:
    // (k - 1 - x) + (k + 2 - y) * stride, exact in double.
    const __m256d xShift = _mm256_set1_pd(static_cast<double>(w.x) + 1.0);
    const __m256d yShift = _mm256_set1_pd(static_cast<double>(w.y) - 2.0);
    const __m256d stride = _mm256_set1_pd(static_cast<double>(w.stride));
    const std::size_t rowCells = static_cast<std::size_t>(w.stride);
    std::uint64_t k = first;
    for (; k + 4 <= last; k += 4) {
        if (add.y) src.readAhead(c, add.y, k, last);
        const GroupLanes g = src.lanesAt(lanes, k);
        const GroupPosition p = positionFrom(g.tdU, g.rdU);
        if (interior(p, lanes) != 0xF) {
            for (std::uint64_t l = k; l < k + 4; ++l)
                addSampleLocally(c, src, add, l, w);
            continue;
        }
        const __m128i top = _mm256_cvttpd_epi32(_mm256_add_pd(
            _mm256_sub_pd(p.tdF, xShift), _mm256_mul_pd(_mm256_sub_pd(p.rdF, yShift), stride)));
        __m256d f[4], bySampleTd[4], rd[4];
        if (!add.y) {
            axisFactors(p.tdT, engine::Factor::weight, g.mass, f);
            bySample(f, bySampleTd);
            axisFactors(p.rdT, engine::Factor::weight, rd);
            scatterGroup(w.cells, top, rowCells, bySampleTd, rd, AddValue{});
        } else {
            jacobianFactors(p.tdT, p.rdT, add.axis, src.slopeLanes(lanes, add.axis, k), f, rd);
            bySample(f, bySampleTd);
            double operands[4];
            scatterGroup(w.cells, top, rowCells, bySampleTd, rd,
                         AddValueTimesOperand{src.operands(add.y, k, operands)});
        }
    }
    for (; k < last; ++k)
        addSampleLocally(c, src, add, k, w);
}

} // namespace plumegrid::avx2

#endif
