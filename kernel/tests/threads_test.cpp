// The workers of a call: the team hands out every item once and brings an
// item's exception back to the calling thread; and every threaded kernel,
// under tiles of each size and with more workers than tiles, gives the
// scalar path's bits for samples on and around every tile border, with NaN,
// infinite, far and duplicate samples, weights of both signs and operands
// with NaN. Plans are forced per call here (not by every_path_main.cpp).
#include "dispatch.hpp"
#include "interp_avx2.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/interp.hpp"
#include "plumegrid/products.hpp"
#include "scalar_canonical.hpp"
#include "scalar_density.hpp"
#include "scalar_products.hpp"
#include "threads.hpp"

#include "bits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using plumegrid::GridSpec;
using plumegrid::SplineCall;
using plumegrid::Variables;
using plumegrid::dispatch::Kernel;
using plumegrid::dispatch::Path;
using plumegrid::dispatch::Plan;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
using plumegrid::threads::Team;

TEST(Team, RunsEveryItemOnceOnItsWorkers) {
    for (unsigned wanted : {1u, 2u, 3u, 8u, 17u}) {
        Team team(wanted);
        ASSERT_GE(team.size(), 1u);
        ASSERT_LE(team.size(), wanted);
        for (std::size_t count :
             {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            std::atomic<bool> badWorker{false};
            // Several steps on one team, as a binning pass and its tiles are.
            for (int step = 0; step < 3; ++step)
                team.forEach(count, [&](unsigned worker, std::size_t item) {
                    if (worker >= team.size()) badWorker = true;
                    ++runs[item];
                });
            for (std::size_t item = 0; item < count; ++item)
                EXPECT_EQ(runs[item].load(), 3) << wanted << " workers, item " << item;
            EXPECT_FALSE(badWorker.load());
        }
    }
}

TEST(Team, BringsAnItemsExceptionToTheCallingThread) {
    for (unsigned wanted : {1u, 4u}) {
        Team team(wanted);
        std::atomic<int> after{0};
        EXPECT_THROW(team.forEach(400,
                                  [&](unsigned, std::size_t item) {
                                      if (item == 7) throw std::runtime_error("item 7");
                                      ++after;
                                  }),
                     std::runtime_error);
        // The items not yet claimed are dropped; the team still works.
        EXPECT_LT(after.load(), 400);
        std::atomic<int> all{0};
        team.forEach(100, [&](unsigned, std::size_t) { ++all; });
        EXPECT_EQ(all.load(), 100);
    }
}

struct Samples {
    std::vector<double> td, rd, mass;
};

// Samples 0 to 2.5 steps either side of every tile border of every tile
// size (nodes at multiples of 32), on both axes, plus specials: NaN, +-Inf,
// far outside, on the grid's edges, duplicates; masses of both signs, a zero,
// an infinite and a NaN one.
Samples borderSamples(const GridSpec& g, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const double tdStep = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
    const double rdStep = (g.rdHi - g.rdLo) / static_cast<double>(g.rdCount);
    auto nearBorder = [&](double lo, double step, std::uint64_t count) {
        const std::uint64_t borders = count / 32 + 1;
        const double node = static_cast<double>(32 * (rng() % borders));
        const double offset = (static_cast<double>(rng() % 1001) / 200.0) - 2.5;
        // Node j sits at lo + (j - 1/2) step.
        return lo + (node + offset - 0.5) * step;
    };
    const double specials[] = {kNaN, kInf, -kInf, 1e300, -1e300, g.tdLo, g.tdHi};
    Samples s;
    for (std::size_t i = 0; i < n; ++i) {
        double td = nearBorder(g.tdLo, tdStep, g.tdCount);
        double rd = nearBorder(g.rdLo, rdStep, g.rdCount);
        const unsigned kind = rng() % 40;
        if (kind == 0) td = specials[rng() % std::size(specials)];
        if (kind == 1) rd = specials[rng() % std::size(specials)];
        if (kind == 2 && i > 0) {
            td = s.td[i - 1];
            rd = s.rd[i - 1];
        }
        s.td.push_back(td);
        s.rd.push_back(rd);
        s.mass.push_back((static_cast<double>(rng() % 2001) - 1000.0) / 997.0);
    }
    if (n > 3) {
        s.mass[n / 3] = 0.0;
        s.mass[n / 2] = kInf;
        s.mass[n - 2] = kNaN;
    }
    return s;
}

::testing::AssertionResult same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0)
            return ::testing::AssertionFailure()
                   << "at " << k << " of " << a.size() << ": " << a[k] << " against " << b[k];
    return ::testing::AssertionSuccess();
}

// Operands, with NaNs among them when asked. Never two NaNs of different
// signs in one sum or product (an infinite operand or mass times a masked
// slot's zero gives x86's default NaN, negative, beside a positive NaN
// operand): their result takes either one's sign by the operands' order,
// which the compiler chooses in each translation unit, so the scalar path
// here and in the kernel could differ.
std::vector<double> operand(std::size_t count, unsigned seed, bool specials) {
    std::mt19937 rng(seed);
    std::vector<double> v(count);
    for (double& x : v)
        x = (static_cast<double>(rng() % 4001) - 2000.0) / 1013.0;
    if (specials && count > 4) {
        v[count / 4] = kNaN;
        v[count / 3] = kNaN;
    }
    return v;
}

struct Forcing {
    Path path;
    unsigned threads;
    std::uint64_t tileNodes;
};

class Workers : public ::testing::Test {
  protected:
    std::vector<double> scratch = std::vector<double>(std::size_t{1} << 21);
    Plan plan(const SplineCall& c, Kernel k, const Forcing& f) {
        return plumegrid::dispatch::forced(c, k, f.path, f.threads, scratch.data(), scratch.size(),
                                           f.tileNodes);
    }

    // Every kernel of the call under f against the scalar path.
    void expectScalarBits(const SplineCall& c, const Forcing& f) {
        const std::size_t n = c.sampleCount, cells = c.cells();
        std::vector<double> want(cells, -7.0), got(cells, -7.0);
        plumegrid::scalar::splineDensity(c, want.data());
        plumegrid::splineDensity(c, got.data(), plan(c, Kernel::density, f));
        EXPECT_TRUE(same(want, got)) << "density";

        std::vector<double> values(16 * n, -7.0), wantValues(16 * n, -7.0);
        std::vector<std::int32_t> rows(16 * n, -7), wantRows(16 * n, -7), starts(n + 1, -7),
            wantStarts(n + 1, -7);
        const auto viewOf = [&](std::vector<double>& v, std::vector<std::int32_t>& r,
                                std::vector<std::int32_t>& s) {
            return plumegrid::SparseView{v.data(),
                                         r.data(),
                                         s.data(),
                                         static_cast<std::int32_t>(16 * n),
                                         static_cast<std::int32_t>(cells),
                                         static_cast<std::int32_t>(n)};
        };
        std::fill(got.begin(), got.end(), -7.0);
        plumegrid::scalar::splineDensityJacobian(c, want.data(),
                                                 viewOf(wantValues, wantRows, wantStarts));
        plumegrid::splineDensityJacobian(c, got.data(), viewOf(values, rows, starts),
                                         plan(c, Kernel::densityJacobian, f));
        EXPECT_TRUE(same(want, got)) << "two-output density";
        EXPECT_TRUE(same(wantValues, values)) << "Jacobian values";
        EXPECT_EQ(wantRows, rows);
        EXPECT_EQ(wantStarts, starts);

        // The canonical columns, their starts from a count over the chunks.
        std::fill(values.begin(), values.end(), -7.0);
        std::fill(wantValues.begin(), wantValues.end(), -7.0);
        std::fill(rows.begin(), rows.end(), -7);
        std::fill(wantRows.begin(), wantRows.end(), -7);
        const std::int32_t wantStored =
            plumegrid::scalar::canonicalColumns(c, viewOf(wantValues, wantRows, wantStarts));
        const std::int32_t stored = plumegrid::canonicalJacobian(
            c, static_cast<double*>(nullptr), viewOf(values, rows, starts),
            plan(c, Kernel::density, f), plan(c, Kernel::canonicalColumns, f));
        EXPECT_EQ(wantStored, stored);
        EXPECT_TRUE(same(wantValues, values)) << "canonical values";
        EXPECT_EQ(wantRows, rows);
        EXPECT_EQ(wantStarts, starts);

        const std::uint64_t K = 2;
        for (Variables v : {Variables::td, Variables::rd, Variables::both}) {
            const std::size_t yRows = plumegrid::variableRows(c, v);
            const bool specials = c.mass == nullptr;
            const std::vector<double> Y = operand(yRows * K, 5, specials),
                                      G = operand(cells * K, 6, specials);
            std::vector<double> w(cells * K, -7.0), wantW(cells * K, -7.0);
            plumegrid::scalar::jacobianTimes(c, v, Y.data(), K, wantW.data());
            plumegrid::jacobianTimes(c, v, Y.data(), K, w.data(),
                                     plan(c, Kernel::jacobianTimes, f));
            EXPECT_TRUE(same(wantW, w)) << "J * Y, variables " << static_cast<int>(v);
            std::vector<double> t(yRows * K, -7.0), wantT(yRows * K, -7.0);
            plumegrid::scalar::jacobianTransposeTimes(c, v, G.data(), K, wantT.data());
            plumegrid::jacobianTransposeTimes(c, v, G.data(), K, t.data(),
                                              plan(c, Kernel::gradient, f));
            EXPECT_TRUE(same(wantT, t)) << "J' * G, variables " << static_cast<int>(v);
        }
        const std::vector<double> F = operand(cells * K, 7, true);
        std::vector<double> s(n * K, -7.0), wantS(n * K, -7.0);
        plumegrid::scalar::splineInterp(c, F.data(), K, wantS.data());
        plumegrid::splineInterp(c, F.data(), K, s.data(), plan(c, Kernel::interp, f));
        EXPECT_TRUE(same(wantS, s)) << "interpolation";
    }
};

const GridSpec kGrids[] = {
    {0.0, 1.0, 100, -1.0, 2.0, 70},  // tiles of 32 and 64 cut it unevenly
    {-3.0, 5.0, 257, 0.0, 1.0, 129}, // one node past a tile of 128 and 256
    {0.0, 1.0, 256, 0.0, 1.0, 256},  // rows that alias, tiles fit exactly
};

const Forcing kForcings[] = {
    {Path::tiled, 1, 32},   {Path::tiled, 2, 128},      {Path::tiled, 3, 32},
    {Path::tiled, 8, 64},   {Path::tiled, 17, 256},     {Path::tiled, 64, 32},
    {Path::direct, 3, 128}, {Path::prefetched, 8, 128}, {Path::scalar, 5, 128},
    {Path::banded, 8, 128},
};

TEST_F(Workers, GiveTheScalarBitsAtEveryTileBorder) {
    for (const GridSpec& g : kGrids)
        for (bool weighted : {false, true}) {
            const Samples s = borderSamples(g, 6007, 11);
            SplineCall c = plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), g);
            if (weighted) c.mass = s.mass.data();
            for (const Forcing& f : kForcings) {
                SCOPED_TRACE(::testing::Message()
                             << g.tdCount << " x " << g.rdCount << (weighted ? " weighted" : "")
                             << ", path " << plumegrid::dispatch::pathName(f.path) << ", "
                             << f.threads << " workers, tiles of " << f.tileNodes);
                expectScalarBits(c, f);
            }
        }
}

TEST_F(Workers, GiveTheScalarBitsOnTinyGridsAndFewSamples) {
    const GridSpec tiny[] = {
        {0.0, 1.0, 4, 0.0, 1.0, 4}, {-1.0, 1.0, 5, 2.0, 3.0, 3}, {0.0, 1.0, 1, 0.0, 1.0, 1}};
    for (const GridSpec& g : tiny)
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{300}}) {
            const Samples s = borderSamples(g, n, 3);
            SplineCall c = plumegrid::splineCall(s.td.data(), s.rd.data(), n, g);
            for (bool weighted : {false, true}) {
                c.mass = weighted ? s.mass.data() : nullptr;
                for (const Forcing& f : kForcings) {
                    SCOPED_TRACE(::testing::Message()
                                 << g.tdCount << " x " << g.rdCount << ", N = " << n
                                 << (weighted ? " weighted" : "") << ", path "
                                 << plumegrid::dispatch::pathName(f.path) << ", " << f.threads
                                 << " workers");
                    expectScalarBits(c, f);
                }
            }
        }
}

// The inputs above are ones whose bits depend on the order of the additions:
// the same samples reversed give another density, so a worker adding out of
// sample order would show.
TEST_F(Workers, TheBorderInputsAreOrderSensitive) {
    const GridSpec& g = kGrids[0];
    Samples s = borderSamples(g, 6007, 11);
    const SplineCall c = plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), g);
    std::vector<double> forward(g.cells()), backward(g.cells());
    plumegrid::scalar::splineDensity(c, forward.data());
    std::reverse(s.td.begin(), s.td.end());
    std::reverse(s.rd.begin(), s.rd.end());
    plumegrid::scalar::splineDensity(c, backward.data());
    EXPECT_FALSE(same(forward, backward));
}

// The plan the dispatch point chooses for a worker count: threaded scatters
// by tiles with their scratch, gathers with their workers, and one worker
// where the call is too small to share.
TEST(WorkerPlans, ChosenByTheCall) {
    if (!plumegrid::dispatch::available(Path::tiled)) GTEST_SKIP() << "no AVX2 here";
    std::vector<double> td(200000, 0.5), rd(200000, 0.5);
    const GridSpec g{0.0, 1.0, 512, 0.0, 1.0, 512};
    const SplineCall c = plumegrid::splineCall(td.data(), rd.data(), td.size(), g);
    const std::size_t need = plumegrid::dispatch::scratchSize(c, Kernel::density, 8);
    EXPECT_EQ(need, plumegrid::dispatch::forcedScratchSize(c, Path::tiled, 8));
    std::vector<double> scratch(need);
    const Plan p = plumegrid::dispatch::plan(c, Kernel::density, scratch.data(), 8);
    EXPECT_EQ(p.path, Path::tiled);
    EXPECT_EQ(p.threads, 8u);
    EXPECT_NE(p.fallback, Path::tiled);
    EXPECT_EQ(p.tileNodes, 128u);
    // Smaller tiles where 128-node ones would leave workers idle: 384^2 has
    // 9 of them, 36 of 64 nodes.
    const SplineCall smaller = plumegrid::splineCall(td.data(), rd.data(), td.size(),
                                                     GridSpec{0.0, 1.0, 384, 0.0, 1.0, 384});
    const std::size_t smallNeed = plumegrid::dispatch::scratchSize(smaller, Kernel::density, 8);
    EXPECT_EQ(smallNeed, plumegrid::dispatch::forcedScratchSize(smaller, Path::tiled, 8, 64));
    std::vector<double> smallScratch(smallNeed);
    EXPECT_EQ(plumegrid::dispatch::plan(smaller, Kernel::density, smallScratch.data(), 8).tileNodes,
              64u);
    // Grids in cache with fewer than 64 samples per cell keep their scatters
    // on one worker (the direct path is as fast there), but the two-output
    // density's columns go by chunks.
    const SplineCall inCache = plumegrid::splineCall(td.data(), rd.data(), td.size(),
                                                     GridSpec{0.0, 1.0, 256, 0.0, 1.0, 256});
    EXPECT_EQ(plumegrid::dispatch::scratchSize(inCache, Kernel::density, 8),
              plumegrid::dispatch::scratchSize(inCache, Kernel::density, 1));
    const Plan inCachePlan = plumegrid::dispatch::plan(inCache, Kernel::density, nullptr, 8);
    EXPECT_NE(inCachePlan.path, Path::tiled);
    EXPECT_EQ(inCachePlan.threads, 1u);
    EXPECT_EQ(plumegrid::dispatch::plan(inCache, Kernel::densityJacobian, nullptr, 8).threads, 8u);
    // Without scratch the scatter runs on the calling thread.
    EXPECT_EQ(plumegrid::dispatch::plan(c, Kernel::density, nullptr, 8).threads, 1u);
    EXPECT_EQ(plumegrid::dispatch::plan(c, Kernel::gradient, nullptr, 8).threads, 8u);
    const SplineCall small = plumegrid::splineCall(td.data(), rd.data(), 1000, g);
    EXPECT_EQ(plumegrid::dispatch::plan(small, Kernel::interp, nullptr, 8).threads, 1u);
    EXPECT_EQ(plumegrid::dispatch::scratchSize(small, Kernel::density, 8),
              plumegrid::dispatch::scratchSize(small, Kernel::density, 1));
}

} // namespace
