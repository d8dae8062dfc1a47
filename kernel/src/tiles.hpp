// Destination tiles for scatters on grids beyond the caches. The grid is cut
// into tiles of kTileNodes x kTileNodes cells; every sample is entered, in
// sample order (a stable counting sort), in the list of each tile holding one
// of its 16 cells, a masked slot's cell being the one on node 0 of its axis.
// Each tile is then accumulated from its list in a local buffer that stays in
// cache, with a halo of three cells on every side for the cells of its
// samples that lie in neighbouring tiles (computed there, discarded here),
// and written out. Every cell so receives the additions of the samples that
// reach it, in sample order: the direct path's bits.
//
// Scratch (tiles::scratchSize doubles, 30 bytes per sample and one tile):
// each list entry holds the sample's two positions (so that a tile reads its
// samples in sequence; the positions are formed in the binning passes) and
// its mass (a weighted density) or number (J * Y); room for 1.25 entries per
// sample, the tile starts and the local buffer. A call whose lists need more
// entries (more than one sample in four on two tiles or more, which only
// contrived input gives) takes the path planned without scratch instead:
// prefetched or direct, by the grid's size (and for J * Y the samples'
// order).
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/variables.hpp"

#include <cstddef>
#include <cstdint>

namespace plumegrid::tiles {

inline constexpr std::uint64_t kTileNodes = 128;
inline constexpr std::uint64_t kHalo = 3;
// Local rows: the tile's nodes, the halo either side, and two more doubles so
// that rows are not 2^k doubles apart.
inline constexpr std::uint64_t kLocalStride = kTileNodes + 2 * kHalo + 2;
inline constexpr std::uint64_t kLocalRows = kTileNodes + 2 * kHalo;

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

inline Layout layout(const SplineCall& c) {
    return {(c.tdAxis.count + kTileNodes - 1) / kTileNodes,
            (c.rdAxis.count + kTileNodes - 1) / kTileNodes};
}

// Doubles of scratch for a tiled call: the local buffer, the entries'
// positions (2 doubles each), room of 8 bytes each for their masses or
// sample numbers, and the tile starts (uint32).
inline std::uint64_t scratchSize(const SplineCall& c) {
    const std::uint64_t entries = entryCapacity(c.sampleCount);
    const std::uint64_t words = layout(c).tiles() + 1;
    return kLocalStride * kLocalRows + 3 * entries + (words + 1) / 2;
}

// The density of the call into density (every cell written), or false, with
// nothing written, when the lists do not fit the scratch.
bool density(const SplineCall& call, double* density, double* scratch);

// W (cells x columns) = J_v * Y the same way (products.hpp), or false with
// nothing written.
bool jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, double* scratch);

} // namespace plumegrid::tiles
