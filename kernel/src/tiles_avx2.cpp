// AVX2 path of the destination tiles (tiles.hpp): positions of four samples
// at a time, a stable counting sort of the samples into tile lists, then
// each tile from its list, groups of four samples interior on both axes
// through the engine's lane visit, all others one sample at a time through
// its scalar visit, into a local buffer that stays in cache.
#include "tiles.hpp"

#include "engine_avx2.hpp"
#include "scalar_density.hpp"
#include "scalar_products.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::tiles {

namespace {

// The tiles of one axis a sample reaches, ascending: those of its inside
// nodes and, when asked, tile 0 for its masked slots (which sit on node 0).
struct AxisTiles {
    std::uint32_t at[3];
    int count;
};

// f = floor of the position.
inline AxisTiles axisTiles(double f, std::uint64_t count, bool withMasked) {
    const NodeRange r = nodeRange(f, count);
    AxisTiles t{{0, 0, 0}, 0};
    if (r.masked && withMasked) t.at[t.count++] = 0;
    if (r.last >= r.first) {
        for (std::int64_t node : {r.first, r.last}) {
            const std::uint32_t tile = static_cast<std::uint32_t>(node / kTileNodes);
            if (t.count == 0 || t.at[t.count - 1] != tile) t.at[t.count++] = tile;
        }
    }
    return t;
}

// An entry: the sample's TD and RD positions, and for a weighted density
// its mass in the same record (so that a tile reads its masses in sequence
// and placing a sample writes one stream per tile); the unweighted
// density's masses are all invN. J * Y's entries keep the sample number
// (its operand and slope factor are read at it) in an array of their own,
// four of which one load brings.
struct Bins {
    double* local;
    double* entries;
    std::uint64_t width;    // doubles per entry: 2, or 3 with the mass
    std::uint32_t* numbers; // J * Y's sample numbers, or null
    std::uint32_t* start;   // tiles + 1
    std::uint64_t capacity;
    Layout layout;
    const double* entry(std::uint64_t e) const { return entries + width * e; }
};

enum class Slot { none, mass, number };

Bins binsIn(const SplineCall& c, double* scratch, Slot slot) {
    Bins b;
    b.capacity = entryCapacity(c.sampleCount);
    b.local = scratch;
    b.entries = b.local + kLocalStride * kLocalRows;
    b.width = slot == Slot::mass ? 3 : 2;
    b.numbers = slot == Slot::number ? reinterpret_cast<std::uint32_t*>(b.entries + 2 * b.capacity)
                                     : nullptr;
    b.start = reinterpret_cast<std::uint32_t*>(b.entries + 3 * b.capacity);
    b.layout = layout(c);
    return b;
}

// The positions (and masses) of entries e .. e + 3, one entry per lane.
struct EntryLanes {
    __m256d u, v, mass;
};

PLUMEGRID_AVX2_INLINE EntryLanes entryLanes(const Bins& b, std::uint64_t e) {
    const double* p = b.entry(e);
    if (b.width == 2) {
        // (u0 v0 u1 v1), (u2 v2 u3 v3)
        const __m256d a = _mm256_loadu_pd(p), c = _mm256_loadu_pd(p + 4);
        return {_mm256_permute4x64_pd(_mm256_unpacklo_pd(a, c), 0xD8),
                _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, c), 0xD8), _mm256_setzero_pd()};
    }
    // (u0 v0 m0 u1), (v1 m1 u2 v2), (m2 u3 v3 m3): each lane of a result
    // picked from one of the three, then the lanes put in order.
    const __m256d a = _mm256_loadu_pd(p), m = _mm256_loadu_pd(p + 4), c = _mm256_loadu_pd(p + 8);
    const __m256d u = _mm256_blend_pd(_mm256_blend_pd(a, m, 0x4), c, 0x2); // u0 u3 u2 u1
    const __m256d v = _mm256_blend_pd(_mm256_blend_pd(a, m, 0x9), c, 0x4); // v1 v0 v3 v2
    const __m256d w = _mm256_blend_pd(_mm256_blend_pd(a, m, 0x2), c, 0x9); // m2 m1 m0 m3
    return {_mm256_permute4x64_pd(u, 0x6C), _mm256_permute4x64_pd(v, 0xB1),
            _mm256_permute4x64_pd(w, 0xC6)};
}

// f(tile) for every tile a sample whose positions have floors (fu, fv)
// reaches, in tile order.
template <typename F>
inline void forEachTile(const Bins& b, const SplineCall& c, double fu, double fv, bool withMasked,
                        F&& f) {
    const AxisTiles x = axisTiles(fu, c.tdAxis.count, withMasked);
    const AxisTiles y = axisTiles(fv, c.rdAxis.count, withMasked);
    for (int q = 0; q < y.count; ++q)
        for (int p = 0; p < x.count; ++p)
            f(static_cast<std::uint64_t>(y.at[q]) * b.layout.tilesTd + x.at[p]);
}

// Positions u, v and their floors fu, fv of samples x[0..3], y[0..3], and
// the one tile of each sample interior on both axes whose 4 x 4 cells lie in
// one tile (most samples), else -1.
struct Positions {
    alignas(32) double u[4], v[4], fu[4], fv[4];
    alignas(16) std::int32_t tile[4];
};

struct PositionLanes {
    avx2::AxisLanes td, rd;
    __m256d tilesTd;
    PLUMEGRID_AVX2_INLINE PositionLanes(const SplineCall& c, const Layout& layout)
        : td(c.tdAxis), rd(c.rdAxis), tilesTd(_mm256_set1_pd(static_cast<double>(layout.tilesTd))) {
    }
};

// Tile of node f + offset (exact: nodes below 2^31, tiles a power of two wide).
PLUMEGRID_AVX2_INLINE __m256d tileOf(__m256d f, double offset) {
    return avx2::floorOf(_mm256_mul_pd(_mm256_add_pd(f, _mm256_set1_pd(offset)),
                                       _mm256_set1_pd(1.0 / static_cast<double>(kTileNodes))));
}

PLUMEGRID_AVX2_INLINE void positions(const PositionLanes& c, const double* x, const double* y,
                                     Positions& p) {
    const __m256d tdU = c.td.position(x), rdU = c.rd.position(y);
    const __m256d tdF = avx2::floorOf(tdU), rdF = avx2::floorOf(rdU);
    _mm256_store_pd(p.u, tdU);
    _mm256_store_pd(p.v, rdU);
    _mm256_store_pd(p.fu, tdF);
    _mm256_store_pd(p.fv, rdF);
    const __m256d tx = tileOf(tdF, -1.0), ty = tileOf(rdF, -1.0);
    const __m256d one = _mm256_and_pd(
        _mm256_and_pd(avx2::interiorLanes(tdF, c.td.count), avx2::interiorLanes(rdF, c.rd.count)),
        _mm256_and_pd(_mm256_cmp_pd(tx, tileOf(tdF, 2.0), _CMP_EQ_OQ),
                      _mm256_cmp_pd(ty, tileOf(rdF, 2.0), _CMP_EQ_OQ)));
    // -1 in the lanes that are not on one tile (their tile number is never used).
    const __m256d tile = _mm256_blendv_pd(_mm256_set1_pd(-1.0),
                                          _mm256_add_pd(_mm256_mul_pd(ty, c.tilesTd), tx), one);
    _mm_store_si128(reinterpret_cast<__m128i*>(p.tile), _mm256_cvttpd_epi32(tile));
}

// f(i, u, v, floor u, floor v, tile or -1) for every sample in order, four
// at a time (the tail in the lanes of a zero-padded group).
template <typename F>
PLUMEGRID_AVX2_INLINE void forEachPosition(const SplineCall& c, const Layout& layout, F&& f) {
    const std::uint64_t n = c.sampleCount, whole = n / 4 * 4;
    const PositionLanes lanes(c, layout);
    Positions p;
    for (std::uint64_t i = 0; i < whole; i += 4) {
        positions(lanes, c.TD + i, c.RD + i, p);
        for (std::uint64_t l = 0; l < 4; ++l)
            f(i + l, p.u[l], p.v[l], p.fu[l], p.fv[l], p.tile[l]);
    }
    if (whole < n) {
        double x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};
        for (std::uint64_t i = whole; i < n; ++i) {
            x[i - whole] = c.TD[i];
            y[i - whole] = c.RD[i];
        }
        positions(lanes, x, y, p);
        for (std::uint64_t i = whole; i < n; ++i) {
            const std::uint64_t l = i - whole;
            f(i, p.u[l], p.v[l], p.fu[l], p.fv[l], p.tile[l]);
        }
    }
}

// The lists, in two passes over the samples (count, then place); false when
// they do not fit. withMasked(i): whether sample i's masked slots need the
// tile of node 0. Entries take masses or sample numbers as b has room.
template <typename WithMasked>
PLUMEGRID_AVX2 bool bin(const SplineCall& c, Bins& b, const WithMasked& withMasked) {
    const std::uint64_t tiles = b.layout.tiles();
    std::fill(b.start, b.start + tiles + 1, 0u);
    std::uint64_t total = 0;
    forEachPosition(c, b.layout,
                    [&](std::uint64_t i, double, double, double fu, double fv, std::int32_t one) {
                        if (one >= 0) {
                            ++b.start[one + 1];
                            ++total;
                            return;
                        }
                        forEachTile(b, c, fu, fv, withMasked(i), [&](std::uint64_t t) {
                            ++b.start[t + 1];
                            ++total;
                        });
                    });
    if (total > b.capacity) return false;
    for (std::uint64_t t = 0; t < tiles; ++t)
        b.start[t + 1] += b.start[t];
    // Placed from each tile's start on, which start[] then ends at; shifted
    // back one tile below.
    auto place = [&](std::uint64_t t, std::uint64_t i, double u, double v) {
        const std::uint32_t e = b.start[t]++;
        double* entry = b.entries + b.width * e;
        entry[0] = u;
        entry[1] = v;
        if (b.width == 3) entry[2] = c.mass[i];
        if (b.numbers) b.numbers[e] = static_cast<std::uint32_t>(i);
    };
    forEachPosition(
        c, b.layout,
        [&](std::uint64_t i, double u, double v, double fu, double fv, std::int32_t one) {
            if (one >= 0) return place(static_cast<std::uint64_t>(one), i, u, v);
            forEachTile(b, c, fu, fv, withMasked(i), [&](std::uint64_t t) { place(t, i, u, v); });
        });
    for (std::uint64_t t = tiles; t > 0; --t)
        b.start[t] = b.start[t - 1];
    b.start[0] = 0;
    return true;
}

// One tile of a scatter: the density (no operand) or one column of J_v * Y,
// J_TD's additions (operand of TD) before J_RD's (operand of RD).
struct TileScatter {
    const SplineCall& call;
    const Bins& bins;
    const double* operand[2]; // Y's columns by engine::Axis, or null
    bool density() const { return !operand[0] && !operand[1]; }
};

// Sample i into the local buffer of the tile whose window starts at node
// (x, y), one cell at a time in the engine's order: cells outside the window
// belong to other tiles. For the density or for J_axis * Y (operand y).
inline void addSampleLocally(const TileScatter& s, engine::Axis axis, const double* y,
                             std::uint32_t e, std::int64_t x, std::int64_t yNode) {
    using namespace engine;
    const SplineCall& c = s.call;
    const bool density = y == nullptr;
    const double* entry = s.bins.entry(e);
    const std::uint32_t i = density ? 0 : s.bins.numbers[e];
    SampleStencils st{axisStencilAt(entry[0], c.tdAxis, !density && axis == Axis::td),
                      axisStencilAt(entry[1], c.rdAxis, !density && axis == Axis::rd)};
    const double mass = density && c.mass ? entry[2] : c.invN;
    const JacobianFactors f = density ? JacobianFactors{axisFactors(st.td, Factor::weight, mass),
                                                        axisFactors(st.rd, Factor::weight)}
                                      : jacobianFactors(c, st, axis, i);
    const double y0 = density ? 0.0 : y[i];
    for (int j = 0; j < 4; ++j) {
        const std::int64_t a = st.td.node[j] - x;
        for (int m = 0; m < 4; ++m) {
            const std::int64_t b = st.rd.node[m] - yNode;
            if (a < 0 || a >= static_cast<std::int64_t>(kTileNodes + 2 * kHalo) || b < 0 ||
                b >= static_cast<std::int64_t>(kLocalRows))
                continue;
            const double v = f.td.at[j] * f.rd.at[m];
            double& cell = s.bins.local[a + b * static_cast<std::int64_t>(kLocalStride)];
            if (density)
                cell += v;
            else
                cell += v * y0;
        }
    }
}

// Entries between a mass's or operand's prefetch and its use.
constexpr std::uint32_t kReadAhead = 32;

// The tile's list [first, last) into its local buffer: the density, or
// J_axis * Y for operand y.
PLUMEGRID_AVX2 void scatterList(const TileScatter& s, engine::Axis axis, const double* y,
                                std::uint32_t first, std::uint32_t last, std::int64_t x,
                                std::int64_t yNode) {
    const SplineCall& c = s.call;
    const Bins& b = s.bins;
    const avx2::CallLanes lanes(c);
    // Local cell of TD node k - 1 in the row of RD node k + 2:
    // (k - 1 - x) + (k + 2 - y) * stride, exact in double.
    const __m256d xShift = _mm256_set1_pd(static_cast<double>(x) + 1.0);
    const __m256d yShift = _mm256_set1_pd(static_cast<double>(yNode) - 2.0);
    const __m256d stride = _mm256_set1_pd(static_cast<double>(kLocalStride));
    std::uint32_t e = first;
    for (; e + 4 <= last; e += 4) {
        // A tile's samples are a sparse subsequence of all of them, so J * Y
        // reads their operands (and masses) at scattered places: ask for
        // them a few groups ahead.
        if (y && e + kReadAhead < last) {
            const std::uint32_t ahead = b.numbers[e + kReadAhead];
            if (c.mass) _mm_prefetch(reinterpret_cast<const char*>(c.mass + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(y + ahead), _MM_HINT_T0);
        }
        const EntryLanes entries = entryLanes(b, e);
        const avx2::GroupPosition p = avx2::positionFrom(entries.u, entries.v);
        if (avx2::interior(p, lanes) != 0xF) {
            for (std::uint32_t l = 0; l < 4; ++l)
                addSampleLocally(s, axis, y, e + l, x, yNode);
            continue;
        }
        const __m128i top = _mm256_cvttpd_epi32(_mm256_add_pd(
            _mm256_sub_pd(p.tdF, xShift), _mm256_mul_pd(_mm256_sub_pd(p.rdF, yShift), stride)));
        __m256d f[4], bySample[4], rd[4];
        if (y == nullptr) {
            const __m256d masses = c.mass ? entries.mass : lanes.invN;
            avx2::axisFactors(p.tdT, engine::Factor::weight, masses, f);
            avx2::bySample(f, bySample);
            avx2::axisFactors(p.rdT, engine::Factor::weight, rd);
            avx2::scatterGroup(b.local, top, kLocalStride, bySample, rd, avx2::AddValue{});
        } else {
            const std::uint32_t* i = b.numbers + e;
            const __m256d masses =
                c.mass ? _mm256_set_pd(c.mass[i[3]], c.mass[i[2]], c.mass[i[1]], c.mass[i[0]])
                       : lanes.invN;
            avx2::jacobianFactors(p.tdT, p.rdT, axis, lanes.slopeOf(axis, masses), f, rd);
            avx2::bySample(f, bySample);
            const double y4[4] = {y[i[0]], y[i[1]], y[i[2]], y[i[3]]};
            avx2::scatterGroup(b.local, top, kLocalStride, bySample, rd,
                               avx2::AddValueTimesOperand{y4});
        }
    }
    for (; e < last; ++e)
        addSampleLocally(s, axis, y, e, x, yNode);
}

// Tile (tx, ty) from its list, then written out into out (rows tdCount apart)
// and its local buffer zeroed again.
PLUMEGRID_AVX2 void scatterTile(const TileScatter& s, std::uint64_t tx, std::uint64_t ty,
                                double* out) {
    const SplineCall& c = s.call;
    const Bins& b = s.bins;
    const std::uint64_t t = ty * b.layout.tilesTd + tx;
    const std::uint64_t x0 = tx * kTileNodes, y0 = ty * kTileNodes;
    const std::uint64_t width = std::min(kTileNodes, c.tdAxis.count - x0);
    const std::uint64_t height = std::min(kTileNodes, c.rdAxis.count - y0);
    const std::uint64_t td = c.tdAxis.count;
    const std::uint32_t first = b.start[t], last = b.start[t + 1];
    if (first == last) {
        for (std::uint64_t r = 0; r < height; ++r)
            std::memset(out + x0 + (y0 + r) * td, 0, width * sizeof(double));
        return;
    }
    const std::int64_t x = static_cast<std::int64_t>(x0) - static_cast<std::int64_t>(kHalo);
    const std::int64_t y = static_cast<std::int64_t>(y0) - static_cast<std::int64_t>(kHalo);
    if (s.density()) scatterList(s, engine::Axis::td, nullptr, first, last, x, y);
    for (engine::Axis axis : {engine::Axis::td, engine::Axis::rd})
        if (const double* operand = s.operand[static_cast<int>(axis)])
            scatterList(s, axis, operand, first, last, x, y);
    // Plain stores: streaming ones measured 0.68x the kernel's time at 4096^2
    // into a grid written before, but 1.1x the call's in Octave, whose
    // outputs are new pages, handed over zeroed and in cache.
    for (std::uint64_t r = 0; r < height; ++r)
        std::memcpy(out + x0 + (y0 + r) * td, b.local + kHalo + (kHalo + r) * kLocalStride,
                    width * sizeof(double));
    std::memset(b.local, 0, kLocalStride * kLocalRows * sizeof(double));
}

PLUMEGRID_AVX2 void scatterTiles(const TileScatter& s, double* out) {
    for (std::uint64_t ty = 0; ty < s.bins.layout.tilesRd; ++ty)
        for (std::uint64_t tx = 0; tx < s.bins.layout.tilesTd; ++tx)
            scatterTile(s, tx, ty, out);
}

} // namespace

bool density(const SplineCall& call, double* density, double* scratch) {
    if (!entriesFit(call.sampleCount)) return false;
    Bins b = binsIn(call, scratch, call.mass ? Slot::mass : Slot::none);
    // The density's masked products are +-0 and leave a cell's bits as they
    // are (a cell is never -0.0), so its masked slots need no tile; unless the
    // sample's mass is infinite or NaN, which makes them NaN.
    const double* mass = call.mass;
    if (!bin(call, b, [mass](std::uint64_t i) { return mass && !std::isfinite(mass[i]); }))
        return false;
    std::memset(b.local, 0, kLocalStride * kLocalRows * sizeof(double));
    scatterTiles(TileScatter{call, b, {nullptr, nullptr}}, density);
    return true;
}

bool jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, double* scratch) {
    if (!entriesFit(call.sampleCount)) return false;
    Bins b = binsIn(call, scratch, Slot::number);
    // Masked products are +-0 times Y(i), NaN where Y(i) is not finite: they
    // reach node 0's cells as in the direct path.
    if (!bin(call, b, [](std::uint64_t) { return true; })) return false;
    std::memset(b.local, 0, kLocalStride * kLocalRows * sizeof(double));
    const std::uint64_t rows = variableRows(call, v);
    for (std::uint64_t k = 0; k < columns; ++k) {
        const VariableHalves y = variableHalves(call, v, Y + rows * k);
        scatterTiles(TileScatter{call, b, {y.td, y.rd}}, W + call.cells() * k);
    }
    return true;
}

} // namespace plumegrid::tiles

#endif
