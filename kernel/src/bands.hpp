// Destination bands for the scatters over samples in TD order (sorted along
// TD, as samples often arrive) on grids beyond the caches. The grid is cut
// into bands of kBandNodes TD nodes by every row; as the samples' TD
// positions never decrease, those that reach a band are one stretch of them,
// found by bisection, so no sample is binned. Each band is accumulated from
// its stretch, in sample order, in a local buffer that stays in cache (a
// halo of three nodes either side along TD for the cells of samples that lie
// in the neighbouring bands: computed there, discarded here) and written
// out: every cell receives the additions of the samples that reach it in
// sample order, the direct path's bits.
//
// Scratch (bands::scratchSize doubles): the local buffer, about 600 bytes
// per row of the grid (0.6 MB on 1024 x 1024).
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/variables.hpp"

#include <cstdint>

namespace plumegrid::bands {

// Bands of up to 512 nodes: the samples' cells a band is at sit in a few
// TD lines of every row, in cache whatever the band's width, while wider
// bands write longer row segments out and repeat fewer samples in their
// halos (10^6 samples sorted on 2048^2: 9.5 ns per sample at 512, 12.5 at
// 64, 14.5 at 32).
inline constexpr std::uint64_t kBandNodes = 512;
inline constexpr std::uint64_t kHalo = 3;

inline std::uint64_t bandNodes(const SplineCall& c) {
    return c.tdAxis.count < kBandNodes ? c.tdAxis.count : kBandNodes;
}

// Local rows: the band's nodes, the halo either side, and two more doubles
// so that rows are not 2^k doubles apart.
inline std::uint64_t localStride(const SplineCall& c) {
    return bandNodes(c) + 2 * kHalo + 2;
}

inline std::uint64_t scratchSize(const SplineCall& c) {
    return localStride(c) * c.rdAxis.count;
}

// Whether bands can take a call: the local buffer's cells numbered in int32.
inline bool fits(const SplineCall& c) {
    return localStride(c) * (c.rdAxis.count + 3) <= 2147483647u;
}

// The density of the call into density (every cell written), or false, with
// nothing written, when the samples' TD positions decrease somewhere (or are
// NaN), or a mass is not finite: a masked slot's product is then NaN, which
// reaches node 0 of the grid out of the samples' order.
bool density(const SplineCall& call, double* density, double* scratch);

// W (cells x columns) = J_v * Y the same way (products.hpp), or false with
// nothing written; also when an entry of Y is not finite (its masked slots'
// products, NaN, reach node 0 out of the samples' order).
bool jacobianTimes(const SplineCall& call, Variables v, const double* Y, std::uint64_t columns,
                   double* W, double* scratch);

} // namespace plumegrid::bands
