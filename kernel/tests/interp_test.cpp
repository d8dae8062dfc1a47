// splineInterp against S' * F formed from the materialised spreading matrix
// the way a host's sparse-transpose-times-full product forms it, bit for bit
// with NaNs compared by position; the dispatched path against the scalar
// reference for every tail and lane mix; and its meaning as the derivative
// of sum(G .* density) with respect to a sample's mass.
#include "interp_avx2.hpp"
#include "planned.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/interp.hpp"
#include "plumegrid/stencil.hpp"

#include "bits.hpp"
#include "lane_mix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using plumegrid::GridSpec;
using plumegrid::splineCall;
using plumegrid::testing::bitsOf;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
using plumegrid::testing::poison;

// S written out from its definition: column i, entry 4 j + m at row
// T.node[j] + tdCount * R.node[m] with value R.weight[m] * T.weight[j].
struct Stored {
    std::vector<double> values;
    std::vector<std::int64_t> rows;
};

Stored spreadingMatrix(const std::vector<double>& td, const std::vector<double>& rd,
                       const GridSpec& g) {
    const plumegrid::GridAxis tdAxis = plumegrid::gridAxis(g.tdLo, g.tdHi, g.tdCount);
    const plumegrid::GridAxis rdAxis = plumegrid::gridAxis(g.rdLo, g.rdHi, g.rdCount);
    Stored s{std::vector<double>(16 * td.size()), std::vector<std::int64_t>(16 * td.size())};
    for (std::size_t i = 0; i < td.size(); ++i) {
        const plumegrid::AxisStencil t = plumegrid::axisStencil(td[i], tdAxis, false);
        const plumegrid::AxisStencil r = plumegrid::axisStencil(rd[i], rdAxis, false);
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                s.values[16 * i + 4 * j + m] = r.weight[m] * t.weight[j];
                s.rows[16 * i + 4 * j + m] =
                    t.node[j] + static_cast<std::int64_t>(g.tdCount) * r.node[m];
            }
    }
    return s;
}

// S' * F: per column, +0.0 plus F(row) * value over the entries in order.
std::vector<double> transposeTimes(const Stored& s, std::size_t rows, const std::vector<double>& F,
                                   std::size_t columns) {
    const std::size_t n = s.values.size() / 16;
    std::vector<double> out(n * columns);
    for (std::size_t k = 0; k < columns; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::size_t e = 16 * i; e < 16 * i + 16; ++e)
                sum += F[s.rows[e] + rows * k] * s.values[e];
            out[i + n * k] = sum;
        }
    return out;
}

::testing::AssertionResult sameValues(const std::vector<double>& got,
                                      const std::vector<double>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (std::size_t e = 0; e < got.size(); ++e) {
        if (std::isnan(got[e]) && std::isnan(want[e])) continue;
        if (bitsOf(got[e]) != bitsOf(want[e]))
            return ::testing::AssertionFailure()
                   << "element " << e << ": " << got[e] << ", want " << want[e] << std::hex
                   << " (0x" << bitsOf(got[e]) << " and 0x" << bitsOf(want[e]) << ")";
    }
    return ::testing::AssertionSuccess();
}

// The kernel's result in a poisoned buffer with a guard past its end.
template <typename Interp>
std::vector<double> interpolated(Interp interp, const std::vector<double>& td,
                                 const std::vector<double>& rd, const GridSpec& g,
                                 const std::vector<double>& F, std::size_t columns) {
    std::vector<double> out(td.size() * columns + 1, poison<double>());
    interp(splineCall(td.data(), rd.data(), td.size(), g), F.data(), columns, out.data());
    EXPECT_EQ(bitsOf(out.back()), bitsOf(poison<double>())) << "wrote past the output";
    out.pop_back();
    return out;
}

void dispatched(const plumegrid::SplineCall& c, const double* F, std::uint64_t k, double* out) {
    plumegrid::planned::splineInterp(c, F, k, out);
}
void reference(const plumegrid::SplineCall& c, const double* F, std::uint64_t k, double* out) {
    plumegrid::scalar::splineInterp(c, F, k, out);
}

// Values over many magnitudes and both signs, so that another summation
// order shows in the bits; NaN and infinities on node-0 cells of either axis
// (where masked slots point) in columns 1 and 2, and a signed zero.
std::vector<double> field(const GridSpec& g, std::size_t columns, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    const std::size_t cells = g.cells();
    std::vector<double> f(cells * columns);
    for (double& x : f)
        x = std::ldexp(normal(rng), exponent(rng));
    for (std::size_t k = 1; k < columns && cells > 0; ++k) {
        double* c = f.data() + cells * k;
        c[0] = k == 1 ? kNaN : -kInf;
        if (g.rdCount > 2) c[2 * g.tdCount] = k == 1 ? kInf : kNaN; // TD node 0, RD node 2
        if (g.tdCount > 3) c[3] = -kInf;                            // RD node 0
        if (cells > 5) c[cells / 2] = -0.0;
    }
    return f;
}

struct Case {
    std::string name;
    GridSpec grid;
    double below, above; // samples over [lo + below * span, lo + above * span]
    std::size_t n;
};

TEST(Interp, EqualsTheHostProductOfTheMaterialisedSpreadingMatrix) {
    const Case table[] = {
        {"interior", {0.0, 5.0, 10, 0.0, 8.0, 8}, 0.2, 0.8, 203},
        {"borders and outside", {0.0, 5.0, 10, 0.0, 8.0, 8}, -0.3, 1.3, 203},
        {"mirrored axes", {3.0, -1.0, 9, 2.0, 0.25, 5}, -0.3, 1.3, 97},
        {"one node", {0.0, 1.0, 1, 0.0, 1.0, 1}, -0.3, 1.3, 33},
        {"tdHi == tdLo", {2.0, 2.0, 7, 0.0, 8.0, 8}, 0.0, 1.0, 41},
        {"rdHi == rdLo", {0.0, 5.0, 10, 4.0, 4.0, 6}, 0.0, 1.0, 41},
        {"wide grid", {-3.0, 5.0, 300, 0.0, 1.0, 40}, -0.05, 1.05, 1001},
        {"beyond the prefetch size", {-1.5, 2.5, 363, 0.5, 1.0, 362}, -0.01, 1.01, 300},
        {"no samples", {0.0, 5.0, 10, 0.0, 8.0, 8}, 0.0, 1.0, 0},
        {"no samples, empty grid", {0.0, 1.0, 0, 0.0, 1.0, 3}, 0.0, 1.0, 0},
    };
    std::mt19937_64 rng(20);
    for (const Case& c : table)
        for (std::size_t K : {0, 1, 3}) {
            SCOPED_TRACE(c.name + ", K = " + std::to_string(K));
            const GridSpec& g = c.grid;
            std::uniform_real_distribution<double> u(c.below, c.above);
            std::vector<double> td, rd;
            for (std::size_t i = 0; i < c.n; ++i) {
                td.push_back(g.tdLo + u(rng) * (g.tdHi - g.tdLo));
                rd.push_back(g.rdLo + u(rng) * (g.rdHi - g.rdLo));
            }
            // Non-finite, far and exactly-on-the-bounds samples among them.
            const double specials[] = {kNaN, kInf, -kInf, 1e300, -0.0, g.tdLo, g.tdHi};
            for (std::size_t s = 0; s < std::size(specials) && 9 * s + 4 < c.n; ++s) {
                td[9 * s] = specials[s];
                rd[9 * s + 4] = specials[s];
            }
            const std::vector<double> F = field(g, K, c.n + K);
            const std::vector<double> want =
                transposeTimes(spreadingMatrix(td, rd, g), g.cells(), F, K);
            EXPECT_TRUE(sameValues(interpolated(dispatched, td, rd, g, F, K), want));
            EXPECT_TRUE(sameValues(interpolated(reference, td, rd, g, F, K), want));
        }
}

// Groups of four interior samples read adjacent cells, other groups read each
// entry at its own masked cell, the last N mod 4 take the scalar path: every
// sample count through two chunks of 32, with samples that are not interior
// in every lane position and in whole groups, against the scalar reference.
TEST(Interp, DispatchedPathGivesTheScalarBitsForEveryTailAndLaneMix) {
    const GridSpec grids[] = {
        {0.0, 5.0, 10, 0.0, 8.0, 8}, {0.0, 1.0, 4, 0.0, 1.0, 4}, {3.0, -1.0, 300, 2.0, 0.25, 5}};
    for (const GridSpec& g : grids) {
        const double tdStep = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
        const double rdStep = (g.rdHi - g.rdLo) / static_cast<double>(g.rdCount);
        const std::vector<plumegrid::testing::OddSample> odd = {{true, g.tdLo + 0.3 * tdStep},
                                                                {true, g.tdHi - 0.2 * tdStep},
                                                                {true, g.tdLo},
                                                                {true, g.tdHi},
                                                                {true, kNaN},
                                                                {true, -kInf},
                                                                {false, g.rdLo + 0.1 * rdStep},
                                                                {false, g.rdHi - 0.4 * rdStep},
                                                                {false, g.rdHi},
                                                                {false, kNaN}};
        std::mt19937_64 rng(g.tdCount);
        for (std::size_t n = 0; n <= 75; ++n) {
            SCOPED_TRACE(::testing::Message()
                         << g.tdCount << " x " << g.rdCount << ", " << n << " samples");
            const plumegrid::testing::SamplePairs mix = plumegrid::testing::laneMix(g, n, odd, rng);
            const std::vector<double>& td = mix.td;
            const std::vector<double>& rd = mix.rd;
            const std::size_t K = 4;
            std::vector<double> F = field(g, K, n);
            // Column 3: infinite off the node-0 lines, where no masked slot
            // reads, so that a masked slot read anywhere else shows.
            for (std::size_t c = 0; c < g.cells(); ++c)
                if (c % g.tdCount != 0 && c / g.tdCount != 0) F[3 * g.cells() + c] = kInf;
            EXPECT_TRUE(sameValues(interpolated(dispatched, td, rd, g, F, K),
                                   interpolated(reference, td, rd, g, F, K)));
        }
    }
}

TEST(Interp, MaskedSlotsCarryNonFiniteFieldValuesFromNodeZero) {
    // Sample 0 lies outside along TD: its 16 entries sit on TD node 0 of its
    // four RD rows, with value +0.0; a NaN there makes its value NaN, as in
    // the host's product. Sample 1 never reads TD node 0.
    const GridSpec g{0.0, 5.0, 10, 0.0, 8.0, 8};
    const std::vector<double> td = {-4.0, 2.5}, rd = {3.3, 3.3};
    const plumegrid::AxisStencil r =
        plumegrid::axisStencil(3.3, plumegrid::gridAxis(0.0, 8.0, 8), false);
    std::vector<double> F(g.cells(), 1.0);
    F[g.tdCount * r.node[2]] = kNaN;
    const std::vector<double> out = interpolated(dispatched, td, rd, g, F, 1);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_FALSE(std::isnan(out[1]));
    // With a finite field the same sample gives +0.0: the sum starts there.
    F[g.tdCount * r.node[2]] = -1.0;
    EXPECT_EQ(bitsOf(interpolated(dispatched, td, rd, g, F, 1)[0]), bitsOf(0.0));
}

TEST(Interp, ConstantFieldGivesTheSamplesKeptMass) {
    // F = 1: each sample's value is sum over slots of R.weight[m] * T.weight[j],
    // 1 up to rounding inside, (47/48)^2 at (tdLo, rdLo) where one slot per
    // axis is masked.
    const GridSpec g{0.0, 10.0, 10, 0.0, 10.0, 10};
    const std::vector<double> td = {4.3, 0.0}, rd = {5.7, 0.0};
    const std::vector<double> F(g.cells(), 1.0);
    const std::vector<double> out = interpolated(dispatched, td, rd, g, F, 1);
    EXPECT_NEAR(out[0], 1.0, 1e-15);
    EXPECT_NEAR(out[1], (47.0 / 48.0) * (47.0 / 48.0), 1e-15);
}

// S' * G is d sum(G .* density) / d mass_i: the density is linear in the
// masses, so one sample's mass changed by h changes the sum by h * (S' * G)_i
// up to rounding (a weighted density through the SplineCall's mass hook).
TEST(Interp, IsTheDerivativeOfTheWeightedDensitySumWithRespectToTheMasses) {
    const GridSpec g{-1.0, 4.0, 20, 0.5, 3.5, 12};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> inTd(-1.5, 4.5), inRd(0.0, 4.0), w(0.5, 2.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const std::size_t n = 12;
    std::vector<double> td, rd, mass, G(g.cells());
    for (std::size_t i = 0; i < n; ++i) {
        td.push_back(inTd(rng));
        rd.push_back(inRd(rng));
        mass.push_back(w(rng));
    }
    for (double& x : G)
        x = normal(rng);
    const std::vector<double> dMass = interpolated(dispatched, td, rd, g, G, 1);
    auto loss = [&](const std::vector<double>& m) {
        plumegrid::SplineCall c = splineCall(td.data(), rd.data(), n, g);
        c.mass = m.data();
        std::vector<double> d(g.cells());
        plumegrid::planned::splineDensity(c, d.data());
        double sum = 0.0;
        for (std::size_t k = 0; k < d.size(); ++k)
            sum += G[k] * d[k];
        return sum;
    };
    const double h = 1e-3;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> up = mass, down = mass;
        up[i] += h;
        down[i] -= h;
        EXPECT_NEAR(dMass[i], (loss(up) - loss(down)) / (up[i] - down[i]), 1e-9) << "sample " << i;
    }
}

} // namespace
