// The path under test (each in turn, every_path_main.cpp) against the scalar
// transcription, bit for bit. The vector paths take blocks of samples (short
// tails go the scalar way), so these tests use hundreds of samples with
// awkward ones in every position of a block: borders, half-nodes, non-finite
// and far-away coordinates, on tiny, mirrored and degenerate grids as well as
// ordinary ones. The results must not differ in a single bit, signs of zero
// included, nor write outside their arrays. The last tests take grids on both
// sides of the dispatch point's thresholds, with sample sets that reach each
// branch of the vector paths, and the dispatch point's own choices.
#include "bands.hpp"
#include "dispatch.hpp"
#include "engine_avx2.hpp"
#include "plumegrid/density.hpp"
#include "scalar_density.hpp"
#include "scalar_products.hpp"

#include "bits.hpp"
#include "planned.hpp"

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
namespace dispatch = plumegrid::dispatch;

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
    plumegrid::planned::splineDensity(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount,
                                      g.rdLo, g.rdHi, g.rdCount, fast.density.data());
    plumegrid::scalar::splineDensity(call, slow.density.data());
    EXPECT_TRUE(sameBits("density", fast.density, slow.density));

    Outputs<Index> fastJ(cells, n), slowJ(cells, n);
    plumegrid::planned::splineDensityJacobian(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi,
                                              g.tdCount, g.rdLo, g.rdHi, g.rdCount,
                                              fastJ.density.data(), fastJ.view(cells, n));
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

// Which path each call takes by default: AVX2 wherever the processor has it
// and node and cell numbers fit int32, prefetching beyond the caches (not
// J * Y, nor gathers up to 2^21 cells, over samples clustered along TD); for
// the scatters on grids whose rows alias, when the caller passed scratch,
// the padded scratch grid on grids in cache when there are enough samples
// to pay for it (and on grids up to 2^21 cells for samples clustered along
// TD), destination tiles on larger grids when the samples come clustered
// along TD, and for one worker's density from 2^24 cells on also when they
// are spread along it.
TEST(Dispatch, ChoosesByProcessorGridSamplesAndScratch) {
    using dispatch::Kernel;
    using dispatch::Path;
    const std::vector<double> x(2 * 256 * 256, 0.5);
    auto call = [&](std::uint64_t td, std::uint64_t rd, std::size_t n) {
        return plumegrid::splineCall(x.data(), x.data(), n, GridSpec{0.0, 1.0, td, 0.0, 1.0, rd});
    };
    auto path = [](const plumegrid::SplineCall& c, Kernel k, double* scratch) {
        return dispatch::plan(c, k, scratch).path;
    };
    double scratch = 0.0; // never written: only whether the caller passed any counts here
    if (!dispatch::available(Path::direct)) {
        EXPECT_EQ(path(call(256, 256, x.size()), Kernel::density, &scratch), Path::scalar);
        EXPECT_EQ(dispatch::scratchSize(call(256, 256, x.size()), Kernel::density), 0u);
        return;
    }
    const plumegrid::SplineCall aliasing = call(256, 256, x.size());
    for (Kernel k : {Kernel::density, Kernel::densityJacobian, Kernel::jacobianTimes})
        EXPECT_EQ(dispatch::scratchSize(aliasing, k), (256u + 8u) * 256u);
    EXPECT_EQ(path(aliasing, Kernel::density, &scratch), Path::padded);
    EXPECT_EQ(path(aliasing, Kernel::jacobianTimes, &scratch), Path::padded);
    EXPECT_EQ(path(aliasing, Kernel::density, nullptr), Path::direct);
    // The gathers and the column stores read or write each cell once.
    EXPECT_EQ(dispatch::scratchSize(aliasing, Kernel::gradient), 0u);
    EXPECT_EQ(path(aliasing, Kernel::gradient, &scratch), Path::direct);
    EXPECT_EQ(path(aliasing, Kernel::canonicalColumns, &scratch), Path::direct);
    // Rows that do not alias, too few samples, a grid beyond the caches.
    EXPECT_EQ(dispatch::scratchSize(call(257, 256, x.size()), Kernel::density), 0u);
    EXPECT_EQ(dispatch::scratchSize(call(256, 256, 1000), Kernel::density), 0u);
    EXPECT_EQ(path(call(256, 256, 1000), Kernel::density, &scratch), Path::direct);
    // Just beyond 2^17 cells, samples clustered along TD (all of them in one
    // place here) take bands (they may be in TD order; the call finds out),
    // with room for the padded grid, taken if they are not.
    for (Kernel k : {Kernel::density, Kernel::densityJacobian, Kernel::jacobianTimes}) {
        EXPECT_EQ(path(call(512, 257, x.size()), k, &scratch), Path::banded);
        EXPECT_EQ(dispatch::scratchSize(call(512, 257, x.size()), k), 520u * 257u);
    }
    EXPECT_EQ(path(call(512, 257, x.size()), Kernel::density, nullptr), Path::prefetched);
    // Beyond 2^17 cells, on grids whose rows alias, samples clustered along
    // TD are binned by destination tile where the padded grid would take more
    // than 32 bytes per sample (below): 30 bytes per sample and one tile of
    // scratch; unless there are more than 32 cells per sample on a grid in
    // cache, where writing the grid out dominates.
    EXPECT_EQ(path(call(1024, 1024, 1000), Kernel::density, &scratch), Path::prefetched);
    EXPECT_EQ(dispatch::scratchSize(call(1024, 1024, 1000), Kernel::density), 0u);
    for (std::size_t n : {std::size_t{1024} * 1024 / 32, x.size()}) {
        const plumegrid::SplineCall large = call(1024, 1024, n);
        for (Kernel k : {Kernel::density, Kernel::densityJacobian, Kernel::jacobianTimes}) {
            const std::size_t entries = n + n / 4 + 64;
            // One local buffer, the entries, and in uint32: one row of counts
            // (64 tiles and a cache line of padding), the starts and the order.
            EXPECT_EQ(dispatch::scratchSize(large, k),
                      136 * 134 + 3 * entries + (64 + 16 + 2 * (64 + 1) + 1) / 2);
            EXPECT_EQ(path(large, k, &scratch), Path::tiled);
        }
        // Clustered samples find their neighbours' lines in cache: gathers
        // up to 2^21 cells, and J * Y without tiles, go without prefetching.
        EXPECT_EQ(path(large, Kernel::gradient, &scratch), Path::direct);
        EXPECT_EQ(path(large, Kernel::interp, nullptr), Path::direct);
        EXPECT_EQ(path(large, Kernel::jacobianTimes, nullptr), Path::direct);
        EXPECT_EQ(path(large, Kernel::density, nullptr), Path::prefetched);
    }
    EXPECT_EQ(path(call(2048, 2048, x.size()), Kernel::gradient, nullptr), Path::prefetched);
    // Clustered samples take the padded grid instead where it needs at most
    // 32 bytes per sample: from (tdCount + 8) * rdCount * 8 / 32 samples on.
    const std::vector<double> many(2056 * 2048 / 4, 0.5);
    for (std::uint64_t side : {1024, 2048}) {
        const std::size_t least = (side + 8) * side / 4;
        for (std::size_t n : {least, least - 1}) {
            const plumegrid::SplineCall c = plumegrid::splineCall(
                many.data(), many.data(), n, GridSpec{0.0, 1.0, side, 0.0, 1.0, side});
            const Path expected = n == least ? Path::padded : Path::tiled;
            for (Kernel k : {Kernel::density, Kernel::densityJacobian, Kernel::jacobianTimes}) {
                // Bands first, with room for this path too.
                EXPECT_EQ(path(c, k, &scratch), Path::banded);
                if (expected == Path::padded) {
                    EXPECT_EQ(dispatch::scratchSize(c, k), (side + 8) * side);
                }
            }
        }
    }
    // Bands take the scatters where their buffer, (512 + 8) * rdCount
    // doubles, is at most 32 bytes per sample and 12 MiB: 133120 samples on
    // 1024 x 1024; up to 3024 rows (beyond, here the padded grid).
    for (std::size_t n : {std::size_t{133120}, std::size_t{133119}}) {
        const plumegrid::SplineCall c = plumegrid::splineCall(
            many.data(), many.data(), n, GridSpec{0.0, 1.0, 1024, 0.0, 1.0, 1024});
        EXPECT_EQ(path(c, Kernel::density, &scratch), n == 133120 ? Path::banded : Path::tiled);
    }
    for (std::uint64_t rows : {3024, 3025}) {
        const plumegrid::SplineCall tall = plumegrid::splineCall(
            many.data(), many.data(), many.size(), GridSpec{0.0, 1.0, 1024, 0.0, 1.0, rows});
        for (Kernel k : {Kernel::density, Kernel::densityJacobian, Kernel::jacobianTimes})
            EXPECT_EQ(path(tall, k, &scratch), rows == 3024 ? Path::banded : Path::padded);
    }
    // Tile entries and the padded grid's cells are numbered in 32 bits: a
    // call that could need more than 2^31 - 1 entries goes without tiles, a
    // grid whose padded cells would not fit int32 without padding (here
    // 32 x (2^26 - 1) cells, 40 x (2^26 - 1) padded), decided before any
    // sample is read (there are none here).
    const plumegrid::SplineCall tooMany =
        plumegrid::splineCall(nullptr, nullptr, std::uint64_t{1} << 31,
                              GridSpec{0.0, 1.0, 32, 0.0, 1.0, (std::uint64_t{1} << 26) - 1});
    for (Kernel k : {Kernel::density, Kernel::densityJacobian, Kernel::jacobianTimes})
        EXPECT_EQ(dispatch::scratchSize(tooMany, k), 0u);
    EXPECT_EQ(path(tooMany, Kernel::density, &scratch), Path::prefetched);
    // Samples spread along TD, rows that do not alias: straight into the grid.
    std::vector<double> spread(x.size());
    for (std::size_t i = 0; i < spread.size(); ++i)
        spread[i] = static_cast<double>((i * 7919) % 1024) / 1024.0;
    const plumegrid::SplineCall scattered =
        plumegrid::splineCall(spread.data(), x.data(), x.size(), GridSpec{0, 1, 1024, 0, 1, 1024});
    EXPECT_EQ(dispatch::scratchSize(scattered, Kernel::density), 0u);
    EXPECT_EQ(path(scattered, Kernel::density, &scratch), Path::prefetched);
    for (Kernel k : {Kernel::gradient, Kernel::interp, Kernel::jacobianTimes})
        EXPECT_EQ(path(scattered, k, &scratch), Path::prefetched);
    // Clustered samples on aliasing rows from 2^24 cells on: at most 96
    // cells per sample for the density, 32 still for J * Y.
    const std::vector<double> together(std::size_t{4096} * 4096 / 96 + 1, 0.5);
    for (std::size_t n : {together.size(), together.size() - 2}) {
        const plumegrid::SplineCall huge = plumegrid::splineCall(
            together.data(), together.data(), n, GridSpec{0.0, 1.0, 4096, 0.0, 1.0, 4096});
        const bool tiled = n * 96 >= std::size_t{4096} * 4096;
        for (Kernel k : {Kernel::density, Kernel::densityJacobian})
            EXPECT_EQ(path(huge, k, &scratch), tiled ? Path::tiled : Path::prefetched);
        EXPECT_EQ(path(huge, Kernel::jacobianTimes, &scratch), Path::direct);
    }
    // Samples spread along TD from 2^24 cells on, at most 32 cells per
    // sample: one worker's density (one output or two) by tiles too, J * Y
    // and the gathers not; without scratch, prefetching.
    std::vector<double> wide(std::size_t{4096} * 4096 / 32 + 1);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<double>((i * 7919) % 4096) / 4096.0;
    for (std::size_t n : {wide.size(), wide.size() - 2}) {
        const plumegrid::SplineCall c = plumegrid::splineCall(
            wide.data(), wide.data(), n, GridSpec{0.0, 1.0, 4096, 0.0, 1.0, 4096});
        const bool tiled = n * 32 >= std::size_t{4096} * 4096;
        for (Kernel k : {Kernel::density, Kernel::densityJacobian}) {
            EXPECT_EQ(path(c, k, &scratch), tiled ? Path::tiled : Path::prefetched);
            EXPECT_EQ(dispatch::scratchSize(c, k) > 0, tiled);
            EXPECT_EQ(path(c, k, nullptr), Path::prefetched);
        }
        EXPECT_EQ(path(c, Kernel::jacobianTimes, &scratch), Path::prefetched);
        EXPECT_EQ(path(c, Kernel::gradient, &scratch), Path::prefetched);
    }
    EXPECT_EQ(dispatch::scratchSize(call(1000, 1000, x.size()), Kernel::density), 0u);
    EXPECT_EQ(path(call(512, 256, x.size()), Kernel::gradient, nullptr), Path::direct);
    // Cells that do not fit int32 stay on the scalar path.
    EXPECT_EQ(path(call(65536, 65536, 1), Kernel::density, nullptr), Path::scalar);
    EXPECT_EQ(path(call(65536, 65536, 1), Kernel::gradient, nullptr), Path::scalar);
}

// ---- a step's division as a multiplication ----

#ifdef PLUMEGRID_AVX2_LANES
PLUMEGRID_AVX2 void dividedByStep(double step, const double* x, double* out) {
    const plumegrid::avx2::StepDivision byStep(step);
    _mm256_storeu_pd(out, byStep(_mm256_loadu_pd(x)));
}

// Multiplying by the reciprocal of a power-of-two step must round as x / step
// does for every x: subnormal and overflowing quotients, zeros, infinities
// and NaN included; other steps keep the division.
TEST(VectorPath, StepDivisionHasTheDivisionsBits) {
    if (!dispatch::available(dispatch::Path::direct)) GTEST_SKIP() << "no AVX2 here";
    using plumegrid::avx2::exactReciprocal;
    const double powers[] = {0.25,
                             -0.25,
                             1.0 / 256,
                             4.0,
                             std::ldexp(1.0, 1023),
                             std::ldexp(1.0, -1022),
                             std::ldexp(1.0, -1073)};
    const double others[] = {0.1, 3.0 / 256, -4.0 / 300, std::ldexp(1.0, -1074), 0.0, kInf, kNaN};
    for (double step : powers)
        EXPECT_EQ(exactReciprocal(step), std::isfinite(1.0 / step)) << step;
    for (double step : others)
        EXPECT_FALSE(exactReciprocal(step)) << step;
    std::mt19937_64 rng(3);
    std::vector<double> x = {0.0,
                             -0.0,
                             kInf,
                             -kInf,
                             kNaN,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::max(),
                             1.0,
                             3.0,
                             std::ldexp(1.0, -1060)};
    while (x.size() < 4000) {
        const double m = std::uniform_real_distribution<double>(-2.0, 2.0)(rng);
        x.push_back(std::ldexp(m, static_cast<int>(rng() % 2100) - 1075));
    }
    for (double step : {powers[0], powers[1], powers[2], powers[3], powers[4], powers[5], powers[6],
                        others[0], others[1], others[2]}) {
        for (std::size_t i = 0; i + 4 <= x.size(); i += 4) {
            double out[4];
            dividedByStep(step, &x[i], out);
            for (int l = 0; l < 4; ++l) {
                const double expected = x[i + l] / step;
                ASSERT_EQ(std::memcmp(&out[l], &expected, sizeof(double)), 0)
                    << x[i + l] << " / " << step << ": " << out[l] << " vs " << expected;
            }
        }
    }
}
#endif

// ---- destination bands: samples in TD order ----

// Bands exist only where the build has the AVX2 paths (target.hpp).
#ifdef PLUMEGRID_AVX2_LANES

// Samples in TD order on the grid's own direction (rising positions), with
// ties, infinities, NaN in RD, every kind of awkward sample of
// awkwardSamples but NaN in TD, and samples on and around every band's
// borders.
Samples inTdOrder(const GridSpec& g, std::size_t n, std::uint64_t seed) {
    Samples a = awkwardSamples(g, n, seed);
    const double step = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
    std::mt19937_64 rng(seed);
    for (std::uint64_t x0 = 0; x0 <= g.tdCount; x0 += plumegrid::bands::kBandNodes)
        for (double d = -4.0; d <= 4.0; d += 0.5) {
            a.td.push_back(g.tdLo + step * (static_cast<double>(x0) + d));
            a.rd.push_back(g.rdLo + (g.rdHi - g.rdLo) * static_cast<double>(rng() % 100) / 99.0);
        }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < a.td.size(); ++i)
        if (!std::isnan(a.td[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return step > 0 ? a.td[i] < a.td[j] : a.td[i] > a.td[j];
    });
    Samples s;
    for (std::size_t i : order) {
        s.td.push_back(a.td[i]);
        s.rd.push_back(a.rd[i]);
    }
    return s;
}

// The density by bands straight from their entry point (so that the test
// knows they took the call), weighted or not, against the scalar path; and
// the calls they must refuse, with nothing written.
TEST(Bands, SamplesInTdOrderGiveTheScalarBits) {
    using plumegrid::bands::density;
    if (!dispatch::available(dispatch::Path::banded)) GTEST_SKIP() << "no AVX2 here: no bands";
    const GridSpec grids[] = {
        {0.0, 1.0, 1056, 0.0, 1.0, 40}, // two full bands and a narrow one
        {2.0, -1.0, 600, 0.0, 1.0, 33}, // mirrored TD axis: falling TD, rising positions
        {0.0, 1.0, 64, -1.0, 1.0, 50},  // one band narrower than a full one
        {0.0, 1.0, 3, 0.0, 1.0, 5},     // no interior TD stencil
    };
    std::uint64_t seed = 500;
    for (const GridSpec& g : grids) {
        for (std::size_t n : {0, 1, 1001}) {
            SCOPED_TRACE(::testing::Message() << "grid " << g.tdCount << " x " << g.rdCount << ", "
                                              << n << " samples and the borders'");
            const Samples s = inTdOrder(g, n, seed++);
            std::vector<double> mass(s.td.size());
            for (std::size_t i = 0; i < mass.size(); ++i)
                mass[i] = std::sin(static_cast<double>(i)) / static_cast<double>(mass.size());
            for (bool weighted : {false, true}) {
                plumegrid::SplineCall c = callOf(g, s);
                if (weighted) c.mass = mass.data();
                std::vector<double> scratch(plumegrid::bands::scratchSize(c), 9.0);
                std::vector<double> banded(g.cells() + 1, -7.0), scalar(g.cells() + 1, -7.0);
                ASSERT_TRUE(density(c, banded.data(), scratch.data()));
                plumegrid::scalar::splineDensity(c, scalar.data());
                EXPECT_TRUE(sameBits(weighted ? "weighted density" : "density", banded, scalar));
                // J_v * Y, two columns of finite operands of both signs.
                using plumegrid::Variables;
                for (Variables v : {Variables::td, Variables::rd, Variables::both}) {
                    const std::size_t rows = plumegrid::variableRows(c, v), columns = 2;
                    std::vector<double> Y(rows * columns);
                    for (std::size_t e = 0; e < Y.size(); ++e)
                        Y[e] = std::cos(0.7 * static_cast<double>(e)) * (e % 5 == 0 ? 1e3 : 1.0);
                    std::vector<double> byBands(g.cells() * columns + 1, -7.0),
                        byScalar(g.cells() * columns + 1, -7.0);
                    ASSERT_TRUE(plumegrid::bands::jacobianTimes(c, v, Y.data(), columns,
                                                                byBands.data(), scratch.data()));
                    plumegrid::scalar::jacobianTimes(c, v, Y.data(), columns, byScalar.data());
                    EXPECT_TRUE(sameBits("J * Y", byBands, byScalar))
                        << "variables " << static_cast<int>(v) << (weighted ? ", weighted" : "");
                }
            }
        }
    }
    // Not in order: a decrease, NaN in TD, a mass that is not finite (its
    // masked slots would make node 0 NaN out of the samples' order).
    const GridSpec g = grids[0];
    const Samples sorted = inTdOrder(g, 200, 7);
    std::vector<double> mass(sorted.td.size(), 0.01);
    std::vector<double> scratch(plumegrid::bands::scratchSize(callOf(g, sorted)));
    auto refused = [&](const Samples& s, const double* m) {
        plumegrid::SplineCall c = callOf(g, s);
        c.mass = m;
        std::vector<double> out(g.cells(), -7.0);
        const bool taken = density(c, out.data(), scratch.data());
        return !taken && std::all_of(out.begin(), out.end(), [](double v) { return v == -7.0; });
    };
    for (std::size_t at : {std::size_t{0}, std::size_t{101}, sorted.td.size() - 1}) {
        Samples down = sorted, nan = sorted;
        down.td[at] = at == 0 ? kInf : -kInf;
        nan.td[at] = kNaN;
        std::vector<double> bad = mass;
        bad[at] = at == 0 ? kInf : kNaN;
        EXPECT_TRUE(refused(down, nullptr)) << "decrease at " << at;
        EXPECT_TRUE(refused(nan, nullptr)) << "NaN at " << at;
        EXPECT_TRUE(refused(sorted, bad.data())) << "mass at " << at;
    }
    EXPECT_FALSE(refused(sorted, mass.data()));
    // J * Y also refuses an operand that is not finite.
    for (double bad : {kNaN, kInf}) {
        std::vector<double> Y(sorted.td.size(), 1.0), out(g.cells(), -7.0);
        Y[sorted.td.size() / 2] = bad;
        EXPECT_FALSE(plumegrid::bands::jacobianTimes(callOf(g, sorted), plumegrid::Variables::td,
                                                     Y.data(), 1, out.data(), scratch.data()));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == -7.0; }));
    }
}

#endif

// ---- grids on both sides of the thresholds, samples that steer the vector paths ----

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

TEST(VectorPath, SameBitsAsScalarOnBothSidesOfTheThresholds) {
    // The in-cache and padding limit is 2^17 cells: 64 x 64 and 256 x 512
    // (exactly the limit) below or at it, 512 x 257 just above, 1024 x 1024
    // well above; rows of 64, 256, 512 and 1024 doubles alias, 65 and 257
    // do not.
    const GridSpec grids[] = {{0.0, 1.0, 64, 0.0, 1.0, 64},    {0.0, 1.0, 65, 0.0, 1.0, 64},
                              {-2.0, 3.0, 256, 1.0, 2.0, 512}, {0.0, 1.0, 512, -1.0, 0.0, 257},
                              {0.0, 1.0, 257, -1.0, 0.0, 512}, {3.0, -1.0, 1024, 0.0, 5.0, 1024}};
    const Kind kinds[] = {Kind::interior, Kind::sortedAlongTd, Kind::nearBorders,
                          Kind::outsideAndNaN};
    const char* const kindNames[] = {"interior", "sorted along TD", "near borders",
                                     "outside and NaN"};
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
            SCOPED_TRACE(::testing::Message() << "grid " << g.tdCount << " x " << g.rdCount << ", "
                                              << kindNames[static_cast<int>(kind)] << " samples");
            expectSameAsScalar<std::int32_t>(g, s);
            expectSameAsScalar<std::int64_t>(g, s);
        }
    }
}

} // namespace
