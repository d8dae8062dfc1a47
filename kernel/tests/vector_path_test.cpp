// The AVX2 path against the scalar transcription, bit for bit. The public
// functions choose the AVX2 path by themselves on processors that have it, and
// only for blocks of samples (short tails go the scalar way), so these tests
// use hundreds of samples with awkward ones in every position of a block:
// borders, half-nodes, non-finite and far-away coordinates, on tiny, mirrored
// and degenerate grids as well as ordinary ones. The results must not differ
// in a single bit, signs of zero included, nor write outside their arrays.
#include "density.hpp"
#include "scalar_density.hpp"
#include "vector_density.hpp"

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;

struct Grid {
    double tdLo, tdHi;
    std::uint64_t tdCount;
    double rdLo, rdHi;
    std::uint64_t rdCount;
};

struct Samples {
    std::vector<double> td, rd;
};

// Mostly inside the grid, one in four awkward on one axis or both.
Samples awkwardSamples(const Grid& g, std::size_t n, std::uint64_t seed) {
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

template <typename Index> void expectSameAsScalar(const Grid& g, const Samples& s) {
    const std::size_t n = s.td.size(), cells = g.tdCount * g.rdCount;

    Outputs<Index> fast(cells, n), slow(cells, n);
    plumegrid::splineDensity(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi,
                             g.rdCount, fast.density.data());
    plumegrid::scalar::splineDensity(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo,
                                     g.rdHi, g.rdCount, slow.density.data());
    EXPECT_TRUE(sameBits("density", fast.density, slow.density));

    Outputs<Index> fastJ(cells, n), slowJ(cells, n);
    plumegrid::splineDensityJacobian(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo,
                                     g.rdHi, g.rdCount, fastJ.density.data(), fastJ.view(cells, n));
    plumegrid::scalar::splineDensityJacobian(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount,
                                             g.rdLo, g.rdHi, g.rdCount, slowJ.density.data(),
                                             slowJ.view(cells, n));
    EXPECT_TRUE(sameBits("Jacobian density", fastJ.density, slowJ.density));
    EXPECT_TRUE(sameBits("Jacobian density vs density", fastJ.density, fast.density));
    EXPECT_TRUE(sameBits("values", fastJ.values, slowJ.values));
    EXPECT_TRUE(sameBits("rows", fastJ.rows, slowJ.rows));
    EXPECT_TRUE(sameBits("column starts", fastJ.colStart, slowJ.colStart));
}

const Grid kGrids[] = {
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
    for (const Grid& g : kGrids) {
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
    const Grid g{0.0, 1.0, 16, 0.0, 1.0, 16};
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
    const plumegrid::GridAxis axis = plumegrid::gridAxis(0.0, 1.0, 64);
    EXPECT_TRUE(plumegrid::avx2::usable(axis, axis));
    // Grids whose cells do not fit int32 stay on the scalar path.
    const plumegrid::GridAxis huge = plumegrid::gridAxis(0.0, 1.0, 65536);
    EXPECT_FALSE(plumegrid::avx2::usable(huge, huge));
}

} // namespace
