// The AVX2 path against the scalar transcription, bit for bit. The public
// functions choose the AVX2 path by themselves on processors that have it, and
// only for blocks of samples (short tails go the scalar way), so these tests
// use hundreds of samples with awkward ones in every position of a block:
// borders, half-nodes, non-finite and far-away coordinates, on tiny, mirrored
// and degenerate grids as well as ordinary ones. The results must not differ
// in a single bit, signs of zero included, nor write outside their arrays.
// The last test runs each of the path's strategies on its own, on grids below
// and above the size where the path starts prefetching, with sample sets that
// reach each of its branches.
#include "density.hpp"
#include "scalar_density.hpp"
#include "vector_density.hpp"

#include "bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;

using plumegrid::GridSpec;
using plumegrid::avx2::Strategy;

struct Samples {
    std::vector<double> td, rd;
};

// Mostly inside the grid, one in four awkward on one axis or both.
Samples awkwardSamples(const GridSpec& g, std::size_t n, std::uint64_t seed) {
    const double specials[] = {kNaN, kInf, -kInf, 1e300, -1e300, 3e9, -3e9, 0.0, -0.0};
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-0.1, 1.1);
    auto onGrid = [&](double lo, double hi, std::uint64_t count) {
        // a node, half-node or border, nudged by one unit in the last place
        const double step = (hi - lo) / static_cast<double>(count);
        const double x = lo + step * (static_cast<double>(rng() % (2 * count + 8)) * 0.5 - 2.0);
        return std::nextafter(x, (rng() & 1) ? kInf : -kInf);
    };
    Samples s;
    for (std::size_t i = 0; i < n; ++i) {
        double td = g.tdLo + (g.tdHi - g.tdLo) * unit(rng);
        double rd = g.rdLo + (g.rdHi - g.rdLo) * unit(rng);
        switch (rng() % 8) {
        case 0:
            td = onGrid(g.tdLo, g.tdHi, g.tdCount);
            rd = onGrid(g.rdLo, g.rdHi, g.rdCount);
            break;
        case 1:
            td = specials[rng() % std::size(specials)];
            break;
        case 2:
            rd = specials[rng() % std::size(specials)];
            break;
        }
        s.td.push_back(td);
        s.rd.push_back(rd);
    }
    return s;
}

// Every output array with a poisoned guard element past its end.
template <typename Index> struct Outputs {
    std::vector<double> density, values;
    std::vector<Index> rows, colStart;

    Outputs(std::size_t cells, std::size_t n)
        : density(cells + 1, -7.0), values(16 * n + 1, -7.0), rows(16 * n + 1, -7),
          colStart(n + 2, -7) {}

    plumegrid::BasicSparseView<Index> view(std::size_t cells, std::size_t n) {
        return {values.data(),
                rows.data(),
                colStart.data(),
                static_cast<Index>(16 * n),
                static_cast<Index>(cells),
                static_cast<Index>(n)};
    }
};

template <typename T>
::testing::AssertionResult sameBits(const char* what, const std::vector<T>& a,
                                    const std::vector<T>& b) {
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (std::memcmp(&a[k], &b[k], sizeof(T)) != 0)
            return ::testing::AssertionFailure() << what << " differs at position " << k << " of "
                                                 << a.size() << ": " << a[k] << " vs " << b[k];
    }
    return ::testing::AssertionSuccess();
}

plumegrid::SplineCall callOf(const GridSpec& g, const Samples& s) {
    return plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), g);
}

template <typename Index> void expectSameAsScalar(const GridSpec& g, const Samples& s) {
    const std::size_t n = s.td.size(), cells = g.cells();
    const plumegrid::SplineCall call = callOf(g, s);

    Outputs<Index> fast(cells, n), slow(cells, n);
    plumegrid::splineDensity(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi,
                             g.rdCount, fast.density.data());
    plumegrid::scalar::splineDensity(call, slow.density.data());
    EXPECT_TRUE(sameBits("density", fast.density, slow.density));

    Outputs<Index> fastJ(cells, n), slowJ(cells, n);
    plumegrid::splineDensityJacobian(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo,
                                     g.rdHi, g.rdCount, fastJ.density.data(), fastJ.view(cells, n));
    plumegrid::scalar::splineDensityJacobian(call, slowJ.density.data(), slowJ.view(cells, n));
    EXPECT_TRUE(sameBits("Jacobian density", fastJ.density, slowJ.density));
    EXPECT_TRUE(sameBits("Jacobian density vs density", fastJ.density, fast.density));
    EXPECT_TRUE(sameBits("values", fastJ.values, slowJ.values));
    EXPECT_TRUE(sameBits("rows", fastJ.rows, slowJ.rows));
    EXPECT_TRUE(sameBits("column starts", fastJ.colStart, slowJ.colStart));
}

const GridSpec kGrids[] = {
    {0.0, 1.0, 64, 0.0, 1.0, 64},     // ordinary
    {-3.0, 5.0, 1000, 0.0, 1.0, 7},   // wide and flat
    {0.0, 1.0, 7, 0.0, 1.0, 1000},    // narrow and tall
    {0.0, 1.0, 1, 0.0, 1.0, 1},       // one cell
    {0.0, 1.0, 2, 0.0, 1.0, 3},       // no interior TD stencil at all
    {0.0, 1.0, 4, 0.0, 1.0, 4},       // exactly one interior TD position
    {1.0, 0.0, 37, 0.0, 1.0, 11},     // mirrored TD axis: negative step and slopes
    {0.0, 0.0, 9, 0.0, 1.0, 9},       // TD step 0: NaN values, empty grid
    {0.0, 1.0, 9, 2.0, 2.0, 9},       // RD step 0
    {kNaN, 1.0, 9, 0.0, 1.0, 9},      // NaN bound
    {0.0, 1e-300, 50, 0.0, 1e300, 50} // extreme steps
};

TEST(VectorPath, SameBitsAsScalarOnEveryGridInBothIndexWidths) {
    std::uint64_t seed = 1;
    for (const GridSpec& g : kGrids) {
        for (std::size_t n : {0, 1, 31, 32, 33, 64, 100, 1000}) {
            SCOPED_TRACE(::testing::Message()
                         << "grid " << g.tdCount << " x " << g.rdCount << " on [" << g.tdLo << ", "
                         << g.tdHi << "], " << n << " samples");
            const Samples s = awkwardSamples(g, n, seed++);
            expectSameAsScalar<std::int32_t>(g, s);
            expectSameAsScalar<std::int64_t>(g, s);
        }
    }
}

// Consecutive samples in the same cells: each addition must see the one before.
TEST(VectorPath, RepeatedAndNeighbouringSamplesKeepTheirOrder) {
    const GridSpec g{0.0, 1.0, 16, 0.0, 1.0, 16};
    Samples s;
    for (int i = 0; i < 256; ++i) {
        s.td.push_back(0.5 + 0.001 * (i % 3));
        s.rd.push_back(0.5 + (i % 5 == 0 ? 0.0625 : 0.0));
    }
    expectSameAsScalar<std::int32_t>(g, s);
}

TEST(VectorPath, ChosenWhereverTheProcessorHasIt) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 here: the scalar path is the only one";
#else
    GTEST_SKIP() << "not x86: the scalar path is the only one";
#endif
    const double x = 0.5;
    EXPECT_TRUE(plumegrid::avx2::usable(
        plumegrid::splineCall(&x, &x, 1, GridSpec{0.0, 1.0, 64, 0.0, 1.0, 64})));
    // Grids whose cells do not fit int32 stay on the scalar path.
    EXPECT_FALSE(plumegrid::avx2::usable(
        plumegrid::splineCall(&x, &x, 1, GridSpec{0.0, 1.0, 65536, 0.0, 1.0, 65536})));
}

// ---- each strategy of the AVX2 path on its own ----

// Which of the AVX2 path's branches a sample set takes, judged from the
// positions alone: groups of four whose TD stencils are all interior and
// spread (the branch-free update), interior but close together (per-sample
// vector updates), and groups with a sample on the scalar fallback.
struct GroupShares {
    std::size_t spread = 0, close = 0, fallback = 0;
};

GroupShares groupShares(const GridSpec& g, const Samples& s) {
    const plumegrid::GridAxis axis = plumegrid::gridAxis(g.tdLo, g.tdHi, g.tdCount);
    GroupShares shares;
    for (std::size_t first = 0; first + 4 <= s.td.size(); first += 4) {
        double low = kInf, high = -kInf;
        bool interior = true;
        for (std::size_t i = first; i < first + 4; ++i) {
            const double f = std::floor((s.td[i] - axis.lo) / axis.step + 0.5);
            interior = interior && f >= 1 && f + 2 < static_cast<double>(axis.count);
            low = std::fmin(low, f);
            high = std::fmax(high, f);
        }
        ++(!interior ? shares.fallback : high - low >= 4 ? shares.spread : shares.close);
    }
    return shares;
}

// Sample sets that steer the path: 2045 samples each, so that neither the
// groups of 4 nor the chunks of 32 come out even and the scalar tail runs.
enum class Kind { interior, sortedAlongTd, nearBorders, outsideAndNaN };

Samples steeringSamples(const GridSpec& g, Kind kind, std::uint64_t seed) {
    const std::size_t n = 2045;
    std::mt19937_64 rng(seed);
    const double tdStep = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
    const double rdStep = (g.rdHi - g.rdLo) / static_cast<double>(g.rdCount);
    // Interior on both axes: nodes k - 1 .. k + 2 inside, three steps of margin
    // (either way round, for mirrored axes).
    auto inside = [](double lo, double hi, double step) {
        const double a = lo + 3 * step, b = hi - 3 * step;
        return std::uniform_real_distribution<double>(std::fmin(a, b), std::fmax(a, b));
    };
    auto td = inside(g.tdLo, g.tdHi, tdStep);
    auto rd = inside(g.rdLo, g.rdHi, rdStep);
    // Within three steps of either border, on either side of it.
    std::uniform_real_distribution<double> margin(-3.0, 3.0);
    const double specials[] = {kNaN, -kNaN, kInf, -kInf, 1e300, -3e9};
    Samples s;
    for (std::size_t i = 0; i < n; ++i) {
        double x = td(rng), y = rd(rng);
        if (kind == Kind::nearBorders) {
            if (rng() % 2) x = ((rng() & 1) ? g.tdLo : g.tdHi) + margin(rng) * tdStep;
            if (rng() % 2) y = ((rng() & 1) ? g.rdLo : g.rdHi) + margin(rng) * rdStep;
        } else if (kind == Kind::outsideAndNaN && rng() % 5 == 0) {
            (rng() & 1 ? x : y) = specials[rng() % std::size(specials)];
        }
        s.td.push_back(x);
        s.rd.push_back(y);
    }
    if (kind == Kind::sortedAlongTd) {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return s.td[a] < s.td[b]; });
        Samples sorted;
        for (std::size_t i : order) {
            sorted.td.push_back(s.td[i]);
            sorted.rd.push_back(s.rd[i]);
        }
        return sorted;
    }
    return s;
}

template <typename Index>
void expectStrategySameAsScalar(const GridSpec& g, const Samples& s, Strategy strategy) {
    const std::size_t n = s.td.size(), cells = g.cells();
    const plumegrid::SplineCall call = callOf(g, s);
    ASSERT_TRUE(plumegrid::avx2::usable(call));

    if (strategy != Strategy::inCache) {
        Outputs<Index> fast(cells, n), slow(cells, n);
        std::fill(fast.density.begin(), fast.density.end() - 1, 0.0);
        plumegrid::avx2::accumulateWithJacobian(call, fast.density.data(), fast.view(cells, n),
                                                strategy);
        fast.colStart[n] = static_cast<Index>(16 * n);
        plumegrid::scalar::splineDensityJacobian(call, slow.density.data(), slow.view(cells, n));
        EXPECT_TRUE(sameBits("Jacobian density", fast.density, slow.density));
        EXPECT_TRUE(sameBits("values", fast.values, slow.values));
        EXPECT_TRUE(sameBits("rows", fast.rows, slow.rows));
        EXPECT_TRUE(sameBits("column starts", fast.colStart, slow.colStart));
    }
    if constexpr (sizeof(Index) == 4) { // the density has no index width
        Outputs<Index> fast(cells, 0), slow(cells, 0);
        std::fill(fast.density.begin(), fast.density.end() - 1, 0.0);
        plumegrid::avx2::accumulate(call, fast.density.data(), strategy);
        plumegrid::scalar::splineDensity(call, slow.density.data());
        EXPECT_TRUE(sameBits("density", fast.density, slow.density));
    }
}

TEST(VectorPath, EveryStrategyGivesTheScalarBitsOnBothSidesOfThePrefetchThreshold) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
#else
    GTEST_SKIP() << "not x86: there is no vector path";
#endif
    // The in-cache limit is 2^17 cells: 64 x 64 and 256 x 512 (exactly the
    // limit) below or at it, 512 x 257 just above, 1024 x 1024 well above.
    const GridSpec grids[] = {{0.0, 1.0, 64, 0.0, 1.0, 64},
                              {-2.0, 3.0, 256, 1.0, 2.0, 512},
                              {0.0, 1.0, 512, -1.0, 0.0, 257},
                              {3.0, -1.0, 1024, 0.0, 5.0, 1024}};
    const Strategy strategies[] = {Strategy::inCache, Strategy::records,
                                   Strategy::prefetchedRecords, Strategy::recordsPerSample,
                                   Strategy::prefetchedPerSample};
    const Kind kinds[] = {Kind::interior, Kind::sortedAlongTd, Kind::nearBorders,
                          Kind::outsideAndNaN};
    const char* const kindNames[] = {"interior", "sorted along TD", "near borders",
                                     "outside and NaN"};
    const char* const strategyNames[] = {"chosen",
                                         "in cache",
                                         "records",
                                         "prefetched records",
                                         "records per sample",
                                         "prefetched per sample"};
    std::uint64_t seed = 100;
    for (const GridSpec& g : grids) {
        for (Kind kind : kinds) {
            const Samples s = steeringSamples(g, kind, seed++);
            // The fixture reaches what it is meant to.
            const GroupShares shares = groupShares(g, s);
            const std::size_t groups = s.td.size() / 4;
            switch (kind) {
            case Kind::interior:
                ASSERT_GT(shares.spread, groups * 9 / 10);
                ASSERT_EQ(shares.fallback, 0u);
                break;
            case Kind::sortedAlongTd:
                ASSERT_GT(shares.close, groups * 9 / 10);
                break;
            case Kind::nearBorders:
            case Kind::outsideAndNaN:
                ASSERT_GT(shares.fallback, groups / 4);
                ASSERT_GT(shares.spread + shares.close, groups / 10);
                break;
            }
            for (Strategy strategy : strategies) {
                SCOPED_TRACE(::testing::Message()
                             << "grid " << g.tdCount << " x " << g.rdCount << ", "
                             << kindNames[static_cast<int>(kind)] << " samples, strategy "
                             << strategyNames[static_cast<int>(strategy)]);
                expectStrategySameAsScalar<std::int32_t>(g, s, strategy);
                expectStrategySameAsScalar<std::int64_t>(g, s, strategy);
            }
        }
    }
}

} // namespace
