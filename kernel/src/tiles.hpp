// Destination tiles for scatters on grids beyond the caches, and the engine
// of every threaded scatter. The grid is cut into tiles of T x T cells (T a
// power of two, kTileNodes unless the plan says otherwise); every sample is
// entered, in sample order (a stable counting sort), in the list of each tile
// holding one of its 16 cells, a masked slot's cell being the one on node 0
// of its axis. Each tile is then accumulated from its list in a local buffer
// that stays in cache, with a halo of three cells on every side for the cells
// of its samples that lie in neighbouring tiles (computed there, discarded
// here), and written out. Every cell so receives the additions of the samples
// that reach it, in sample order: the direct path's bits.
//
// With W workers the sort is parallel and still stable: the samples are cut
// into W contiguous chunks, each counted per tile by one worker, the entries'
// places given tile by tile and within a tile chunk by chunk, so each list
// stays in sample order; the tiles then go to whichever worker is free,
// longest list first, each worker with a local buffer of its own. A tile is
// written by one worker alone, so the bits do not depend on W.
//
// Scratch (tiles::scratchSize doubles): each list entry holds the sample's two
// positions (so that a tile reads its samples in sequence; the positions are
// formed in the binning passes) and its mass (a weighted density) or number
// (J * Y); room for 1.25 entries per sample (24 bytes each: 30 bytes per
// sample), plus per worker a local buffer (146 KB for 128-node tiles) and a
// row of tile counts, the tile starts and the tiles' order. A call whose lists
// need more entries (more than one sample in four on two tiles or more, which
// only contrived input gives) takes the plan's fallback instead.
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/variables.hpp"

#include <cstddef>
#include <cstdint>

namespace plumegrid::tiles {

inline constexpr std::uint64_t kTileNodes = 128;
inline constexpr std::uint64_t kHalo = 3;

// Tile sizes a plan may ask for.
inline bool validTileNodes(std::uint64_t nodes) {
    return nodes == 32 || nodes == 64 || nodes == 128 || nodes == 256;
}

// Local rows: the tile's nodes, the halo either side, and two more doubles so
// that rows are not 2^k doubles apart.
inline std::uint64_t localStride(std::uint64_t tileNodes) {
    return tileNodes + 2 * kHalo + 2;
}
inline std::uint64_t localRows(std::uint64_t tileNodes) {
    return tileNodes + 2 * kHalo;
}
inline std::uint64_t localSize(std::uint64_t tileNodes) {
    return localStride(tileNodes) * localRows(tileNodes);
}

// List entries the scratch has room for.
inline std::uint64_t entryCapacity(std::uint64_t sampleCount) {
    return sampleCount + sampleCount / 4 + 64;
}

// Tile starts, entry numbers and J * Y's sample numbers are 32-bit: a call
// that could need more than 2^31 - 1 entries is not tiled.
inline bool entriesFit(std::uint64_t sampleCount) {
    return entryCapacity(sampleCount) <= 2147483647u;
}

struct Layout {
    std::uint64_t tilesTd, tilesRd;
    std::uint64_t tiles() const { return tilesTd * tilesRd; }
};

inline Layout layout(const SplineCall& c, std::uint64_t tileNodes = kTileNodes) {
    return {(c.tdAxis.count + tileNodes - 1) / tileNodes,
            (c.rdAxis.count + tileNodes - 1) / tileNodes};
}

// How a tiled call runs: its scratch, workers and tile size.
struct Run {
    double* scratch;
    unsigned workers;
    std::uint64_t tileNodes;
};

// uint32 words of one worker's row of tile counts: the tiles, rounded up to
// whole 64-byte lines and one line more, so that no two workers' counters
// share a line wherever the scratch starts.
inline std::uint64_t countRow(std::uint64_t tiles) {
    return (tiles + 15) / 16 * 16 + 16;
}

// Doubles of scratch for a tiled call: per worker a local buffer and a row of
// counts; the entries' positions (2 doubles each) and room of 8 bytes each for
// their masses or sample numbers; the tile starts and the tiles' order
// (uint32 each).
inline std::uint64_t scratchSize(const SplineCall& c, unsigned workers = 1,
                                 std::uint64_t tileNodes = kTileNodes) {
    const std::uint64_t entries = entryCapacity(c.sampleCount);
    const std::uint64_t tiles = layout(c, tileNodes).tiles();
    const std::uint64_t words = workers * countRow(tiles) + 2 * (tiles + 1);
    return workers * localSize(tileNodes) + 3 * entries + (words + 1) / 2;
}

// The density of the call into density (every cell written), or false, with
// nothing written, when the lists do not fit the scratch.
bool density(const SplineCall& call, double* density, const Run& run);

// W (cells x columns) = J_v * Y the same way (products.hpp), or false with
// nothing written.
bool jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, const Run& run);

} // namespace plumegrid::tiles
