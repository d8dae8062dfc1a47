// Density accumulation: where each sample's mass lands, how much of it, and
// that samples outside the grid leave no trace, checked bit for bit where the
// arithmetic is exact.
#include "plumegrid/call.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/stencil.hpp"
#include "scalar_density.hpp"

#include "bits.hpp"
#include "planned.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using plumegrid::AxisStencil;
using plumegrid::axisStencil;
using plumegrid::gridAxis;
using plumegrid::GridSpec;
using plumegrid::planned::splineDensity;

using plumegrid::testing::bitsOf;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
using plumegrid::testing::poison;

// TD axis step 0.5 and RD axis step 0.25, both away from 0 so that positions
// are not trivially the coordinates.
constexpr GridSpec kGrid{-1.0, 3.0, 8, 2.0, 3.5, 6};

// Runs splineDensity over a poisoned buffer with one guard cell past the end.
std::vector<double> density(const std::vector<double>& td, const std::vector<double>& rd,
                            const GridSpec& g = kGrid) {
    const std::size_t cells = g.cells();
    std::vector<double> grid(cells + 1, poison<double>());
    plumegrid::planned::splineDensity(td.data(), rd.data(), td.size(), g.tdLo, g.tdHi, g.tdCount,
                                      g.rdLo, g.rdHi, g.rdCount, grid.data());
    EXPECT_EQ(bitsOf(grid[cells]), bitsOf(poison<double>())) << "wrote past the grid";
    grid.pop_back();
    return grid;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double total(const std::vector<double>& grid) {
    double sum = 0;
    for (double v : grid)
        sum += v;
    return sum;
}

TEST(Density, NoSamplesGivesPositiveZerosEverywhere) {
    const std::vector<double> grid = density({}, {});
    ASSERT_EQ(grid.size(), kGrid.cells());
    for (double v : grid)
        EXPECT_EQ(bitsOf(v), bitsOf(0.0));
}

// The grid one sample with all slots inside must give at sampleCount 1: the
// sixteen stencil weight products, each in its own cell, everything else +0.
std::vector<double> stencilProducts(double x, double y, const GridSpec& g) {
    const AxisStencil ts = axisStencil(x, gridAxis(g.tdLo, g.tdHi, g.tdCount), false);
    const AxisStencil rs = axisStencil(y, gridAxis(g.rdLo, g.rdHi, g.rdCount), false);
    std::vector<double> want(g.cells(), 0.0);
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m)
            want[ts.node[j] + g.tdCount * rs.node[m]] = ts.weight[j] * rs.weight[m];
    return want;
}

TEST(Density, InteriorSampleSpreadsUnitMassOverSixteenCells) {
    // Fractions away from 0 on both axes, so all sixteen products are nonzero.
    const double samples[][2] = {{1.1, 2.7}, {0.3, 2.61}, {1.6, 2.45}};
    for (const auto& sample : samples) {
        SCOPED_TRACE(::testing::Message() << "TD " << sample[0] << ", RD " << sample[1]);
        const std::vector<double> grid = density({sample[0]}, {sample[1]});
        EXPECT_TRUE(sameBits(grid, stencilProducts(sample[0], sample[1], kGrid)));

        int touched = 0;
        for (double v : grid)
            touched += v > 0.0;
        EXPECT_EQ(touched, 16);
        EXPECT_NEAR(total(grid), 1.0, 1e-15);
    }
}

TEST(Density, TwoIdenticalSamplesEqualOneBitForBit) {
    // Halving a product and adding it twice is exact, so duplicates at
    // sampleCount 2 must reproduce the single sample at sampleCount 1.
    const double samples[][2] = {
        {1.1, 2.7},             // interior
        {-1.0, 2.0},            // the (lo, lo) corner
        {3.0, 3.5},             // the (hi, hi) corner
        {-0.25, 2.125},         // node centres, t = 0
        {-0.25 - 0x1p-52, 2.3}, // t just below 1 on TD
        {kNaN, 2.7},            // contributes nothing either way
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(::testing::Message() << "TD " << s[0] << ", RD " << s[1]);
        EXPECT_TRUE(sameBits(density({s[0], s[0]}, {s[1], s[1]}), density({s[0]}, {s[1]})));
    }
}

TEST(Density, SamplesOutsideContributeNothing) {
    // With an outside sample added the count doubles, so every contribution of
    // the inside one halves exactly; doubling the grid back must give the grid
    // of the inside sample alone, bit for bit, also where nothing landed.
    const double inTd = 1.1, inRd = 2.7;
    const std::vector<double> alone = density({inTd}, {inRd});
    const double outside[][2] = {
        {kNaN, 2.7}, {1.1, kNaN},  {kNaN, kNaN},  {kInf, 2.7},     {-kInf, 2.7},
        {1.1, kInf}, {1.1, -kInf}, {-2.75, 2.7},  {4.0, 2.7},      {1.1, 1.2},
        {1.1, 4.0},  {1e300, 2.7}, {1.1, -1e300}, {-1e300, 1e300},
    };
    for (const auto& o : outside) {
        SCOPED_TRACE(::testing::Message() << "outside sample TD " << o[0] << ", RD " << o[1]);
        for (bool outsideFirst : {true, false}) {
            std::vector<double> grid = outsideFirst ? density({o[0], inTd}, {o[1], inRd})
                                                    : density({inTd, o[0]}, {inRd, o[1]});
            for (double& v : grid)
                v *= 2;
            EXPECT_TRUE(sameBits(grid, alone)) << (outsideFirst ? "outside first" : "inside first");
        }
    }
}

TEST(Density, SampleAtLowerCornerKeepsFortySevenFortyEighthsPerAxis) {
    const std::vector<double> grid = density({kGrid.tdLo}, {kGrid.rdLo});
    // The slot below node 0 is masked on both axes; nodes 0..2 carry the rest.
    for (std::uint64_t b = 0; b < kGrid.rdCount; ++b)
        for (std::uint64_t a = 0; a < kGrid.tdCount; ++a) {
            const double v = grid[a + kGrid.tdCount * b];
            if (a <= 2 && b <= 2)
                EXPECT_GT(v, 0.0) << a << ", " << b;
            else
                EXPECT_EQ(bitsOf(v), bitsOf(0.0)) << a << ", " << b;
        }
    const double kept = 47.0 / 48;
    EXPECT_NEAR(total(grid), kept * kept, 1e-15);
}

TEST(Density, SingleCellGrid) {
    // On lo 0, hi 1 with one node (centred at -0.5) the node's slot weights are
    // 23/48 at x = 0, 2/3 at x = -0.5 and 1/48 at x = 1; the far sample adds
    // nothing but still counts.
    const GridSpec one{0.0, 1.0, 1, 0.0, 1.0, 1};
    const std::vector<double> td = {0.0, -0.5, 1.0, 5.0};
    const std::vector<double> rd = {0.0, 1.0, 0.0, 0.0};
    const std::vector<double> grid = density(td, rd, one);
    ASSERT_EQ(grid.size(), 1u);
    const double want =
        ((23.0 / 48) * (23.0 / 48) + (2.0 / 3) * (1.0 / 48) + (1.0 / 48) * (23.0 / 48)) / 4;
    EXPECT_NEAR(grid[0], want, 1e-15 * want);
}

TEST(Density, NegativeWeightJustBelowOneIsAccumulatedUnchanged) {
    // u = 2 - 2^-52 on a step-1 axis: the slot on node 0 has a weight of about
    // -2.8e-17 that lands in the grid as it is, with no clamping. Negative on
    // one axis, four cells go negative; on both, six (the corner is positive).
    const GridSpec grid6{0.0, 6.0, 6, 0.0, 6.0, 6};
    const double low = 1.5 - 0x1p-52, mid = 2.3;
    const struct {
        double x, y;
        int negativeCells;
    } cases[] = {{low, mid, 4}, {mid, low, 4}, {low, low, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hexfloat << "TD " << c.x << ", RD " << c.y);
        const std::vector<double> grid = density({c.x}, {c.y}, grid6);
        EXPECT_TRUE(sameBits(grid, stencilProducts(c.x, c.y, grid6)));
        int negative = 0;
        for (double v : grid)
            negative += v < 0.0;
        EXPECT_EQ(negative, c.negativeCells);
    }
}

// The per-sample mass hook (SplineCall::mass) on whatever path is under
// test: a mass of 1/N for every sample is the density itself, four times it
// scales every product and so every sum exactly, a zero mass removes the
// sample, and masses with infinities and NaN give the scalar path's bits.
TEST(Density, PerSampleMassReplacesOneOverN) {
    const GridSpec grids[] = {{0.0, 1.0, 64, 0.0, 1.0, 64}, {-1.0, 2.0, 600, 0.5, 1.5, 300}};
    for (const GridSpec& g : grids) {
        SCOPED_TRACE(::testing::Message() << g.tdCount << " x " << g.rdCount);
        const std::size_t n = 9001;
        std::vector<double> td(n), rd(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Mostly inside, some around and beyond the borders, one NaN.
            td[i] = g.tdLo +
                    (g.tdHi - g.tdLo) * (static_cast<double>((i * 7919) % 1201) / 1000.0 - 0.1);
            rd[i] = g.rdLo +
                    (g.rdHi - g.rdLo) * (static_cast<double>((i * 104729) % 1103) / 1000.0 - 0.05);
        }
        td[17] = kNaN;
        const plumegrid::SplineCall plain = plumegrid::splineCall(td.data(), rd.data(), n, g);
        std::vector<double> want(g.cells()), got(g.cells()), mass(n);
        plumegrid::planned::splineDensity(plain, want.data());

        plumegrid::SplineCall weighted = plain;
        weighted.mass = mass.data();
        mass.assign(n, plain.invN);
        plumegrid::planned::splineDensity(weighted, got.data());
        EXPECT_TRUE(sameBits(got, want)) << "mass 1/N";

        mass.assign(n, 4.0 * plain.invN);
        plumegrid::planned::splineDensity(weighted, got.data());
        std::vector<double> four(want);
        for (double& v : four)
            v *= 4.0;
        EXPECT_TRUE(sameBits(got, four)) << "mass 4/N";

        // Odd samples weigh nothing: the density of the even ones at 1/N each.
        std::vector<double> evenTd, evenRd;
        for (std::size_t i = 0; i < n; ++i) {
            mass[i] = i % 2 ? 0.0 : plain.invN;
            if (i % 2 == 0) {
                evenTd.push_back(td[i]);
                evenRd.push_back(rd[i]);
            }
        }
        plumegrid::SplineCall even =
            plumegrid::splineCall(evenTd.data(), evenRd.data(), evenTd.size(), g);
        even.invN = plain.invN;
        plumegrid::planned::splineDensity(even, want.data());
        plumegrid::planned::splineDensity(weighted, got.data());
        EXPECT_TRUE(sameBits(got, want)) << "zero masses";

        // Masses of either sign, an infinite one and a NaN one.
        for (std::size_t i = 0; i < n; ++i)
            mass[i] = (static_cast<double>(i % 13) - 6.0) * plain.invN;
        mass[100] = kInf;
        mass[200] = kNaN;
        // And on samples whose slots are masked, which then reach node 0's
        // cells with NaN (0 * inf): one beyond the TD border, one beyond RD.
        for (std::size_t i = 0; i < n; ++i)
            if (i != 17 && td[i] < g.tdLo) {
                mass[i] = -kInf;
                break;
            }
        for (std::size_t i = 0; i < n; ++i)
            if (rd[i] > g.rdHi) {
                mass[i] = kNaN;
                break;
            }
        plumegrid::scalar::splineDensity(weighted, want.data());
        plumegrid::planned::splineDensity(weighted, got.data());
        EXPECT_TRUE(sameBits(got, want)) << "masses with an infinity and a NaN";
    }
}

} // namespace
