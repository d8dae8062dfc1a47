// The floors (floors.hpp) as benchmark cases on the benchmark samples over the
// unit square of g x g cells, so that every kernel is measured against the same
// floor code (each benchmark registers them under its own names), and the
// Jacobian view that the kernels and the stores floor write through.
#pragma once

#include "bench_inputs.hpp"
#include "floors.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/density.hpp"
#include "summary.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace bench {

// n columns of 16 entries over g x g rows in the warm output buffers.
template <typename Index>
plumegrid::BasicSparseView<Index> jacobianView(std::size_t n, std::uint64_t g) {
    return {outputs().values.get<double>(16 * n),
            outputs().rows.get<Index>(16 * n),
            outputs().colStart.get<Index>(n + 1),
            static_cast<Index>(16 * n),
            static_cast<Index>(g * g),
            static_cast<Index>(n)};
}

// The floors' row stride on a g x g grid: g, or g + 8 where rows g doubles
// apart alias in the processor's store-to-load checks (g a multiple of 32),
// so that a floor is what the machine can do, not what aliasing leaves of it.
inline std::uint64_t floorStride(std::uint64_t g) {
    return g % 32 == 0 ? g + 8 : g;
}

// First cell of each sample's 4 x 4 block, as the stencil places it, kept
// inside the grid, at the floors' row stride.
inline std::vector<std::uint32_t> blockCells(const Samples& s, std::uint64_t g) {
    const plumegrid::GridAxis axis = plumegrid::gridAxis(0.0, 1.0, g);
    auto lowNode = [&](double x) {
        const double k = std::floor((x - axis.lo) / axis.step + 0.5) - 1.0;
        return static_cast<std::uint64_t>(std::clamp(k, 0.0, static_cast<double>(g - 4)));
    };
    std::vector<std::uint32_t> cells(s.td.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::uint32_t>(lowNode(s.td[i]) + floorStride(g) * lowNode(s.rd[i]));
    return cells;
}

// blockCells of cachedSamples(n, sorted), computed once per run.
inline const std::vector<std::uint32_t>& cachedBlockCells(std::size_t n, std::uint64_t g,
                                                          bool sorted) {
    static std::map<std::tuple<std::size_t, std::uint64_t, bool>, std::vector<std::uint32_t>> cache;
    std::vector<std::uint32_t>& cells = cache[{n, g, sorted}];
    if (cells.empty()) cells = blockCells(cachedSamples(n, sorted), g);
    return cells;
}

// (a) the grid additions, scalar or AVX2.
inline void timeFloorScatter(benchmark::State& state, std::size_t n, std::uint64_t g, bool sorted,
                             bool avx2) {
    const std::vector<std::uint32_t>& cells = cachedBlockCells(n, g, sorted);
    double* grid = outputs().density.get<double>(floorStride(g) * g);
    double a[4] = {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
    double w[4] = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(w);
        (avx2 ? floorScatterAvx2 : floorScatterScalar)(cells.data(), n, floorStride(g), grid, a, w);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, n);
}

// (b) zero-fill of the grid plus one read of the inputs.
inline void timeFloorZeroRead(benchmark::State& state, std::size_t n, std::uint64_t g) {
    const Samples& s = cachedSamples(n, false);
    double* grid = outputs().density.get<double>(g * g);
    for (auto _ : state) {
        std::uint64_t bits = floorZeroFillAndRead(grid, g * g, s.td.data(), s.rd.data(), n);
        benchmark::DoNotOptimize(bits);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, n);
}

// (c) the Jacobian's stores in one index width.
template <typename Index> void timeFloorJacobianStores(benchmark::State& state, std::size_t n) {
    const plumegrid::BasicSparseView<Index> view = jacobianView<Index>(n, 2);
    double pattern[16];
    Index rowPattern[16];
    for (int e = 0; e < 16; ++e) {
        pattern[e] = 0.001 * e;
        rowPattern[e] = static_cast<Index>(e * 37);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern);
        benchmark::DoNotOptimize(rowPattern);
        floorJacobianStores<Index>(view.values, view.rowIndex, view.colStart, n, pattern,
                                   rowPattern);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, n);
}

} // namespace bench
