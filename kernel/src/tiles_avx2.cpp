// AVX2 path of the destination tiles (tiles.hpp): positions of four samples
// at a time, a stable counting sort of the samples into tile lists (chunk by
// chunk, one worker each), then each tile from its list on whichever worker
// is free, groups of four samples interior on both axes
// through the engine's lane visit, all others one sample at a time through
// its scalar visit, into a local buffer that stays in cache.
#include "tiles.hpp"

#include "engine_avx2.hpp"
#include "scalar_density.hpp"
#include "scalar_products.hpp"
#include "threads.hpp"
#include "window_avx2.hpp"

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
inline AxisTiles axisTiles(double f, std::uint64_t count, std::uint64_t tileNodes,
                           bool withMasked) {
    const NodeRange r = nodeRange(f, count);
    AxisTiles t{{0, 0, 0}, 0};
    if (r.masked && withMasked) t.at[t.count++] = 0;
    if (r.last >= r.first) {
        for (std::int64_t node : {r.first, r.last}) {
            const std::uint32_t tile =
                static_cast<std::uint32_t>(node / static_cast<std::int64_t>(tileNodes));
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
    double* locals; // one local buffer per worker
    double* entries;
    std::uint64_t width;    // doubles per entry: 2, or 3 with the mass
    std::uint32_t* numbers; // J * Y's sample numbers, or null
    std::uint32_t* start;   // tiles + 1
    std::uint32_t* order;   // the tiles, longest list first
    std::uint32_t* counts;  // per chunk a row of countRow(tiles)
    std::uint64_t capacity;
    Layout layout;
    std::uint64_t tileNodes, stride, rows; // of the tiles and their local buffers
    unsigned chunks;
    const double* entry(std::uint64_t e) const { return entries + width * e; }
    double* local(unsigned worker) const { return locals + worker * stride * rows; }
    std::uint32_t* countsOf(unsigned chunk) const {
        return counts + chunk * countRow(layout.tiles());
    }
};

enum class Slot { none, mass, number };

Bins binsIn(const SplineCall& c, const Run& run, Slot slot) {
    Bins b;
    b.tileNodes = run.tileNodes;
    b.stride = localStride(run.tileNodes);
    b.rows = localRows(run.tileNodes);
    b.layout = layout(c, run.tileNodes);
    b.capacity = entryCapacity(c.sampleCount);
    b.chunks = run.workers;
    b.locals = run.scratch;
    b.entries = b.locals + run.workers * localSize(run.tileNodes);
    b.width = slot == Slot::mass ? 3 : 2;
    b.numbers = slot == Slot::number ? reinterpret_cast<std::uint32_t*>(b.entries + 2 * b.capacity)
                                     : nullptr;
    b.start = reinterpret_cast<std::uint32_t*>(b.entries + 3 * b.capacity);
    b.order = b.start + b.layout.tiles() + 1;
    b.counts = b.order + b.layout.tiles() + 1;
    return b;
}

// Samples of chunk k of the binning: a share of whole groups of four.
struct Chunk {
    std::uint64_t first, last;
};

inline Chunk chunkOf(const SplineCall& c, unsigned chunks, unsigned k) {
    const std::uint64_t groups = (c.sampleCount + 3) / 4;
    const std::uint64_t first = groups * k / chunks * 4, last = groups * (k + 1) / chunks * 4;
    return {first < c.sampleCount ? first : c.sampleCount,
            last < c.sampleCount ? last : c.sampleCount};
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
    const AxisTiles x = axisTiles(fu, c.tdAxis.count, b.tileNodes, withMasked);
    const AxisTiles y = axisTiles(fv, c.rdAxis.count, b.tileNodes, withMasked);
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
    __m256d tilesTd, perTile;
    PLUMEGRID_AVX2_INLINE PositionLanes(const SplineCall& c, const Bins& b)
        : td(c.tdAxis), rd(c.rdAxis),
          tilesTd(_mm256_set1_pd(static_cast<double>(b.layout.tilesTd))),
          perTile(_mm256_set1_pd(1.0 / static_cast<double>(b.tileNodes))) {}
};

// Tile of node f + offset (exact: nodes below 2^31, tiles a power of two wide).
PLUMEGRID_AVX2_INLINE __m256d tileOf(__m256d f, double offset, __m256d perTile) {
    return avx2::floorOf(_mm256_mul_pd(_mm256_add_pd(f, _mm256_set1_pd(offset)), perTile));
}

PLUMEGRID_AVX2_INLINE void positions(const PositionLanes& c, const double* x, const double* y,
                                     Positions& p) {
    const __m256d tdU = c.td.position(x), rdU = c.rd.position(y);
    const __m256d tdF = avx2::floorOf(tdU), rdF = avx2::floorOf(rdU);
    _mm256_store_pd(p.u, tdU);
    _mm256_store_pd(p.v, rdU);
    _mm256_store_pd(p.fu, tdF);
    _mm256_store_pd(p.fv, rdF);
    const __m256d tx = tileOf(tdF, -1.0, c.perTile), ty = tileOf(rdF, -1.0, c.perTile);
    const __m256d one = _mm256_and_pd(
        _mm256_and_pd(avx2::interiorLanes(tdF, c.td.count), avx2::interiorLanes(rdF, c.rd.count)),
        _mm256_and_pd(_mm256_cmp_pd(tx, tileOf(tdF, 2.0, c.perTile), _CMP_EQ_OQ),
                      _mm256_cmp_pd(ty, tileOf(rdF, 2.0, c.perTile), _CMP_EQ_OQ)));
    // -1 in the lanes that are not on one tile (their tile number is never used).
    const __m256d tile = _mm256_blendv_pd(_mm256_set1_pd(-1.0),
                                          _mm256_add_pd(_mm256_mul_pd(ty, c.tilesTd), tx), one);
    _mm_store_si128(reinterpret_cast<__m128i*>(p.tile), _mm256_cvttpd_epi32(tile));
}

// f(i, u, v, floor u, floor v, tile or -1) for every sample of a chunk in
// order, four at a time (the tail in the lanes of a zero-padded group).
template <typename F>
PLUMEGRID_AVX2_INLINE void forEachPosition(const SplineCall& c, const Bins& b, Chunk chunk, F&& f) {
    const std::uint64_t n = chunk.last, whole = chunk.first + (n - chunk.first) / 4 * 4;
    const PositionLanes lanes(c, b);
    Positions p;
    for (std::uint64_t i = chunk.first; i < whole; i += 4) {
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

// Chunk k's entries per tile into its row of counts.
template <typename WithMasked>
PLUMEGRID_AVX2 void countChunk(const SplineCall& c, const Bins& b, unsigned k,
                               const WithMasked& withMasked) {
    std::uint32_t* count = b.countsOf(k);
    std::fill(count, count + b.layout.tiles(), 0u);
    forEachPosition(c, b, chunkOf(c, b.chunks, k),
                    [&](std::uint64_t i, double, double, double fu, double fv, std::int32_t one) {
                        if (one >= 0) {
                            ++count[one];
                            return;
                        }
                        forEachTile(b, c, fu, fv, withMasked(i),
                                    [&](std::uint64_t t) { ++count[t]; });
                    });
}

// Entries ahead of a tile's next place whose line placing asks for: a tile's
// places are a stream of their own, each line's first store a miss that
// otherwise holds the store buffer up (10^7 samples on 4096^2, arrival order:
// the whole call 0.95x on one worker).
constexpr std::uint64_t kPlaceAhead = 16;

// Chunk k's entries into their places, from the first place of each tile its
// row of counts holds.
template <typename WithMasked>
PLUMEGRID_AVX2 void placeChunk(const SplineCall& c, const Bins& b, unsigned k,
                               const WithMasked& withMasked) {
    std::uint32_t* at = b.countsOf(k);
    auto place = [&](std::uint64_t t, std::uint64_t i, double u, double v) {
        const std::uint32_t e = at[t]++;
        double* entry = b.entries + b.width * e;
        _mm_prefetch(reinterpret_cast<const char*>(entry + kPlaceAhead * b.width), _MM_HINT_T0);
        entry[0] = u;
        entry[1] = v;
        if (b.width == 3) entry[2] = c.mass[i];
        if (b.numbers) b.numbers[e] = static_cast<std::uint32_t>(i);
    };
    forEachPosition(
        c, b, chunkOf(c, b.chunks, k),
        [&](std::uint64_t i, double u, double v, double fu, double fv, std::int32_t one) {
            if (one >= 0) return place(static_cast<std::uint64_t>(one), i, u, v);
            forEachTile(b, c, fu, fv, withMasked(i), [&](std::uint64_t t) { place(t, i, u, v); });
        });
}

// The lists, in two passes over the samples (count, then place), each chunk
// by one worker; false when they do not fit. withMasked(i): whether sample
// i's masked slots need the tile of node 0. Entries take masses or sample
// numbers as b has room. Then the tiles' order, longest list first.
template <typename WithMasked>
bool bin(const SplineCall& c, Bins& b, threads::Team& team, const WithMasked& withMasked) {
    const std::uint64_t tiles = b.layout.tiles();
    team.forEach(b.chunks, [&](unsigned, std::size_t k) {
        countChunk(c, b, static_cast<unsigned>(k), withMasked);
    });
    // Places tile by tile, and within a tile chunk by chunk: each list in
    // sample order.
    std::uint64_t total = 0;
    for (std::uint64_t t = 0; t < tiles; ++t) {
        b.start[t] = static_cast<std::uint32_t>(total);
        for (unsigned k = 0; k < b.chunks; ++k) {
            std::uint32_t& count = b.countsOf(k)[t];
            const std::uint64_t entries = count;
            count = static_cast<std::uint32_t>(total);
            total += entries;
        }
        if (total > b.capacity) return false;
    }
    b.start[tiles] = static_cast<std::uint32_t>(total);
    team.forEach(b.chunks, [&](unsigned, std::size_t k) {
        placeChunk(c, b, static_cast<unsigned>(k), withMasked);
    });
    for (std::uint64_t t = 0; t < tiles; ++t)
        b.order[t] = static_cast<std::uint32_t>(t);
    if (team.size() > 1) {
        const std::uint32_t* start = b.start;
        std::sort(b.order, b.order + tiles, [start](std::uint32_t p, std::uint32_t q) {
            const std::uint32_t lp = start[p + 1] - start[p], lq = start[q + 1] - start[q];
            return lp != lq ? lp > lq : p < q;
        });
    }
    return true;
}

// A tile's list as the local-window scatter reads it (window_avx2.hpp).
struct ListSource {
    const Bins& bins;
    const double* masses; // SplineCall::mass
    void positions(std::uint64_t k, double& u, double& v) const {
        const double* entry = bins.entry(k);
        u = entry[0];
        v = entry[1];
    }
    std::uint64_t number(std::uint64_t k) const { return bins.numbers ? bins.numbers[k] : 0; }
    double mass(const SplineCall& c, std::uint64_t k) const {
        return c.mass ? bins.entry(k)[2] : c.invN;
    }
    PLUMEGRID_AVX2_INLINE avx2::GroupLanes lanesAt(const avx2::CallLanes& lanes,
                                                   std::uint64_t k) const {
        const EntryLanes e = entryLanes(bins, k);
        return {e.u, e.v, masses ? e.mass : lanes.invN};
    }
    PLUMEGRID_AVX2_INLINE __m256d slopeLanes(const avx2::CallLanes& lanes, engine::Axis axis,
                                             std::uint64_t k) const {
        const std::uint32_t* i = bins.numbers + k;
        const __m256d m =
            masses ? _mm256_set_pd(masses[i[3]], masses[i[2]], masses[i[1]], masses[i[0]])
                   : lanes.invN;
        return lanes.slopeOf(axis, m);
    }
    const double* operands(const double* y, std::uint64_t k, double (&room)[4]) const {
        const std::uint32_t* i = bins.numbers + k;
        for (int l = 0; l < 4; ++l)
            room[l] = y[i[l]];
        return room;
    }
    // A tile's samples are a sparse subsequence of all of them, so J * Y
    // reads their operands (and masses) at scattered places: ask for them a
    // few groups ahead.
    PLUMEGRID_AVX2_INLINE void readAhead(const SplineCall&, const double* y, std::uint64_t k,
                                         std::uint64_t last) const {
        if (k + kReadAhead >= last) return;
        const std::uint32_t ahead = bins.numbers[k + kReadAhead];
        if (masses) _mm_prefetch(reinterpret_cast<const char*>(masses + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(y + ahead), _MM_HINT_T0);
    }
    static constexpr std::uint64_t kReadAhead = 32;
};

// One tile of a scatter: the density (no operand) or one column of J_v * Y,
// J_TD's additions (operand of TD) before J_RD's (operand of RD).
struct TileScatter {
    const SplineCall& call;
    const Bins& bins;
    const double* operand[2]; // Y's columns by engine::Axis, or null
    double* local;            // the worker's local buffer
    bool density() const { return !operand[0] && !operand[1]; }
};

// Tile t from its list, then written out into out (rows tdCount apart) and
// its local buffer zeroed again. The worker's first touch of out's cells.
PLUMEGRID_AVX2 void scatterTile(const TileScatter& s, std::uint64_t t, double* out) {
    const SplineCall& c = s.call;
    const Bins& b = s.bins;
    const std::uint64_t tx = t % b.layout.tilesTd, ty = t / b.layout.tilesTd;
    const std::uint64_t x0 = tx * b.tileNodes, y0 = ty * b.tileNodes;
    const std::uint64_t width = std::min(b.tileNodes, c.tdAxis.count - x0);
    const std::uint64_t height = std::min(b.tileNodes, c.rdAxis.count - y0);
    const std::uint64_t td = c.tdAxis.count;
    const std::uint32_t first = b.start[t], last = b.start[t + 1];
    if (first == last) {
        for (std::uint64_t r = 0; r < height; ++r)
            std::memset(out + x0 + (y0 + r) * td, 0, width * sizeof(double));
        return;
    }
    const std::int64_t halo = static_cast<std::int64_t>(kHalo);
    const avx2::Window w{s.local,
                         static_cast<std::int64_t>(x0) - halo,
                         static_cast<std::int64_t>(y0) - halo,
                         static_cast<std::int64_t>(b.tileNodes) + 2 * halo,
                         static_cast<std::int64_t>(b.rows),
                         static_cast<std::int64_t>(b.stride)};
    const ListSource src{b, c.mass};
    if (s.density()) avx2::scatterWindow(c, src, {engine::Axis::td, nullptr}, first, last, w);
    for (engine::Axis axis : {engine::Axis::td, engine::Axis::rd})
        if (const double* operand = s.operand[static_cast<int>(axis)])
            avx2::scatterWindow(c, src, {axis, operand}, first, last, w);
    // Plain stores: streaming ones measured 0.68x the kernel's time at 4096^2
    // into a grid written before, but 1.1x the call's in Octave, whose
    // outputs are new pages, handed over zeroed and in cache.
    for (std::uint64_t r = 0; r < height; ++r)
        std::memcpy(out + x0 + (y0 + r) * td, s.local + kHalo + (kHalo + r) * b.stride,
                    width * sizeof(double));
    std::memset(s.local, 0, b.stride * b.rows * sizeof(double));
}

// Every worker's local buffer zeroed by that worker (its first touch).
void zeroLocals(const Bins& b, threads::Team& team) {
    team.forEach(team.size(), [&](unsigned, std::size_t w) {
        std::memset(b.local(static_cast<unsigned>(w)), 0, b.stride * b.rows * sizeof(double));
    });
}

} // namespace

bool density(const SplineCall& call, double* density, const Run& run) {
    if (!entriesFit(call.sampleCount)) return false;
    threads::Team team(run.workers);
    Bins b = binsIn(call, run, call.mass ? Slot::mass : Slot::none);
    // The density's masked products are +-0 and leave a cell's bits as they
    // are (a cell is never -0.0), so its masked slots need no tile; unless the
    // sample's mass is infinite or NaN, which makes them NaN.
    const double* mass = call.mass;
    if (!bin(call, b, team, [mass](std::uint64_t i) { return mass && !std::isfinite(mass[i]); }))
        return false;
    // A worker's buffer, once zeroed, is zeroed again by each tile it takes.
    // Buffers are indexed by team member, which may be fewer than planned.
    zeroLocals(b, team);
    team.forEach(b.layout.tiles(), [&](unsigned w, std::size_t q) {
        scatterTile(TileScatter{call, b, {nullptr, nullptr}, b.local(w)}, b.order[q], density);
    });
    return true;
}

bool jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, const Run& run) {
    if (!entriesFit(call.sampleCount)) return false;
    threads::Team team(run.workers);
    Bins b = binsIn(call, run, Slot::number);
    // Masked products are +-0 times Y(i), NaN where Y(i) is not finite: they
    // reach node 0's cells as in the direct path.
    if (!bin(call, b, team, [](std::uint64_t) { return true; })) return false;
    zeroLocals(b, team);
    const std::uint64_t rows = variableRows(call, v);
    const std::uint64_t tiles = b.layout.tiles();
    // Column by column (each column's tiles longest first): tile q of column
    // k is item k * tiles + q.
    team.forEach(columns * tiles, [&](unsigned w, std::size_t item) {
        const std::uint64_t k = item / tiles;
        const VariableHalves y = variableHalves(call, v, Y + rows * k);
        scatterTile(TileScatter{call, b, {y.td, y.rd}, b.local(w)}, b.order[item % tiles],
                    W + call.cells() * k);
    });
    return true;
}

} // namespace plumegrid::tiles

#endif
