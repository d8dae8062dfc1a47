// The matrix-free products against the same products formed from the stored
// Jacobian (splineDensityJacobian) the way a host's sparse-times-full product
// forms them, bit for bit with NaNs compared by position; the dispatched path
// against the scalar one; and both derivatives against central differences of
// sum(G .* density).
#include "normal_products.hpp"
#include "planned.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/products.hpp"
#include "plumegrid/stencil.hpp"
#include "scalar_products.hpp"

#include "bits.hpp"
#include "host_products.hpp"
#include "lane_mix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using plumegrid::GridSpec;
using plumegrid::SplineCall;
using plumegrid::splineCall;

using plumegrid::testing::bitsOf;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
using plumegrid::testing::Output;
using plumegrid::testing::poison;
using plumegrid::testing::sameValues;
using plumegrid::testing::Stored;
using plumegrid::testing::times;
using plumegrid::testing::transposeTimes;

Stored materialise(const std::vector<double>& td, const std::vector<double>& rd,
                   const GridSpec& g) {
    const std::size_t n = td.size();
    Stored j{std::vector<double>(16 * n), std::vector<std::int64_t>(16 * n),
             std::vector<std::int64_t>(n + 1)};
    std::vector<double> density(g.cells());
    const plumegrid::BasicSparseView<std::int64_t> view{j.values.data(),
                                                        j.rows.data(),
                                                        j.colStart.data(),
                                                        static_cast<std::int64_t>(16 * n),
                                                        static_cast<std::int64_t>(g.cells()),
                                                        static_cast<std::int64_t>(n)};
    plumegrid::planned::splineDensityJacobian(td.data(), rd.data(), n, g.tdLo, g.tdHi, g.tdCount,
                                              g.rdLo, g.rdHi, g.rdCount, density.data(), view);
    return j;
}

// The RD mirror, written out from its definition: J's rows, values
// (invNhRD * R.slope[m]) * T.weight[j] in the same slot order.
Stored rdMirror(const std::vector<double>& td, const std::vector<double>& rd, const GridSpec& g) {
    Stored m = materialise(td, rd, g);
    const plumegrid::GridAxis tdAxis = plumegrid::gridAxis(g.tdLo, g.tdHi, g.tdCount);
    const plumegrid::GridAxis rdAxis = plumegrid::gridAxis(g.rdLo, g.rdHi, g.rdCount);
    const double invNhRD = 1.0 / (static_cast<double>(td.size()) * rdAxis.step);
    for (std::size_t i = 0; i < td.size(); ++i) {
        const plumegrid::AxisStencil t = plumegrid::axisStencil(td[i], tdAxis, false);
        const plumegrid::AxisStencil r = plumegrid::axisStencil(rd[i], rdAxis, true);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                m.values[16 * i + 4 * a + b] = (invNhRD * r.slope[b]) * t.weight[a];
    }
    return m;
}

struct Case {
    std::string name;
    GridSpec grid;
    std::vector<double> td, rd;
    std::size_t columns;
};

// Operand values spread over many magnitudes and both signs, so that any
// change of summation order shows in the bits; signed zeros, and NaN and
// infinities on node-0 cells (where masked slots point) or sample rows.
std::vector<double> operand(std::size_t rows, std::size_t columns, const GridSpec* nodeZeroOf,
                            std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::vector<double> v(rows * columns);
    for (double& x : v)
        x = std::ldexp(normal(rng), exponent(rng));
    for (std::size_t k = 0; k < columns && rows > 0; ++k) {
        double* c = v.data() + rows * k;
        c[0] = k == 1 ? kNaN : (k == 2 ? -kInf : c[0]);
        if (rows > 2) c[rows / 2] = -0.0;
        if (nodeZeroOf && k == 1 && nodeZeroOf->rdCount > 1) c[nodeZeroOf->tdCount] = kInf;
        if (nodeZeroOf && k == 2 && nodeZeroOf->tdCount > 2) c[2] = kNaN; // RD node 0
    }
    return v;
}

std::vector<Case> cases() {
    std::mt19937_64 rng(11);
    auto spread = [&](double lo, double hi, double below, double above) {
        std::uniform_real_distribution<double> u(below, above);
        return lo + u(rng) * (hi - lo);
    };
    auto fill = [&](Case c, std::size_t n, double below, double above) {
        for (std::size_t i = 0; i < n; ++i) {
            c.td.push_back(spread(c.grid.tdLo, c.grid.tdHi, below, above));
            c.rd.push_back(spread(c.grid.rdLo, c.grid.rdHi, below, above));
        }
        return c;
    };
    const GridSpec plain{0.0, 5.0, 10, 0.0, 8.0, 8};
    std::vector<Case> out;
    for (std::size_t k : {0, 1, 3}) {
        const std::string cols = " K=" + std::to_string(k);
        out.push_back(fill({"interior" + cols, plain, {}, {}, k}, 203, 0.2, 0.8));
        out.push_back(fill({"borders and outside" + cols, plain, {}, {}, k}, 203, -0.3, 1.3));
        out.push_back(
            fill({"reversed axes" + cols, {3.0, -1.0, 9, 2.0, 0.25, 5}, {}, {}, k}, 97, -0.3, 1.3));
        out.push_back(
            fill({"one node" + cols, {0.0, 1.0, 1, 0.0, 1.0, 1}, {}, {}, k}, 33, -0.3, 1.3));
        out.push_back(
            fill({"tdHi == tdLo" + cols, {2.0, 2.0, 7, 0.0, 8.0, 8}, {}, {}, k}, 41, 0.0, 1.0));
        out.push_back(
            fill({"rdHi == rdLo" + cols, {0.0, 5.0, 10, 4.0, 4.0, 6}, {}, {}, k}, 41, 0.0, 1.0));
        out.push_back(fill({"wide grid" + cols, {-3.0, 5.0, 300, 0.0, 1.0, 40}, {}, {}, k}, 1001,
                           -0.05, 1.05));
        out.push_back({"no samples" + cols, plain, {}, {}, k});
        out.push_back({"no samples, empty grid" + cols, {0.0, 1.0, 0, 0.0, 1.0, 3}, {}, {}, k});

        Case odd = fill({"non-finite samples" + cols, plain, {}, {}, k}, 64, 0.1, 0.9);
        const double specials[] = {kNaN, kInf, -kInf, 1e300, -1e300, 0.0, -0.0, 5.0, 8.0};
        for (std::size_t s = 0; s < std::size(specials); ++s) {
            odd.td[7 * s] = specials[s];
            odd.rd[7 * s + 3] = specials[s];
        }
        out.push_back(odd);
    }
    return out;
}

std::vector<double> nodeZeroOperand(const Case& c, std::size_t rows, std::uint64_t seed) {
    return operand(rows, c.columns, &c.grid, seed);
}

TEST(Products, EqualTheHostProductsOfTheStoredJacobian) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.td.size(), cells = c.grid.cells(), K = c.columns;
        const SplineCall call = splineCall(c.td.data(), c.rd.data(), n, c.grid);
        const Stored J = materialise(c.td, c.rd, c.grid);
        const std::vector<double> G = nodeZeroOperand(c, cells, 1);
        const std::vector<double> Y = operand(n, K, nullptr, 2);

        // J' * G, alone and with the RD mirror.
        const std::vector<double> wantTD = transposeTimes(J, cells, G, K);
        const std::vector<double> wantRD =
            transposeTimes(rdMirror(c.td, c.rd, c.grid), cells, G, K);
        Output gTD(n * K), gTD2(n * K), gRD(n * K);
        plumegrid::planned::jacobianTransposeTimes(call, G.data(), K, gTD.get(), nullptr);
        plumegrid::planned::jacobianTransposeTimes(call, G.data(), K, gTD2.get(), gRD.get());
        EXPECT_TRUE(sameValues(gTD.result(), wantTD)) << "J' * G";
        EXPECT_TRUE(sameValues(gTD2.result(), wantTD)) << "J' * G beside gRD";
        EXPECT_TRUE(sameValues(gRD.result(), wantRD)) << "gRD";

        // J * Y and J' * (J * Y).
        const std::vector<double> wantJY = times(J, cells, Y, K);
        Output jy(cells * K), scratch(cells * K), normal(n * K);
        plumegrid::planned::jacobianTimes(call, Y.data(), K, jy.get());
        EXPECT_TRUE(sameValues(jy.result(), wantJY)) << "J * Y";
        plumegrid::planned::jacobianNormalTimes(call, Y.data(), K, scratch.get(), normal.get());
        EXPECT_TRUE(sameValues(scratch.result(), wantJY)) << "scratch of J' * (J * Y)";
        EXPECT_TRUE(sameValues(normal.result(), transposeTimes(J, cells, wantJY, K)))
            << "J' * (J * Y)";
    }
}

// The dispatched products (a vector path where the machine has one) and the
// scalar transcription, bit for bit. NaNs by position here too: a compiler may
// order the operands of a commutative product either way, and with two NaN
// operands that decides the payload.
TEST(Products, DispatchedPathGivesTheScalarBits) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.td.size(), cells = c.grid.cells(), K = c.columns;
        const SplineCall call = splineCall(c.td.data(), c.rd.data(), n, c.grid);
        const std::vector<double> G = nodeZeroOperand(c, cells, 3);
        const std::vector<double> Y = operand(n, K, nullptr, 4);
        Output fastTD(n * K), fastRD(n * K), refTD(n * K), refRD(n * K);
        plumegrid::planned::jacobianTransposeTimes(call, G.data(), K, fastTD.get(), fastRD.get());
        plumegrid::scalar::jacobianTransposeTimes(call, G.data(), K, refTD.get(), refRD.get());
        Output fastJY(cells * K), refJY(cells * K), fastScratch(cells * K), refScratch(cells * K),
            fastN(n * K), refN(n * K);
        plumegrid::planned::jacobianTimes(call, Y.data(), K, fastJY.get());
        plumegrid::scalar::jacobianTimes(call, Y.data(), K, refJY.get());
        plumegrid::planned::jacobianNormalTimes(call, Y.data(), K, fastScratch.get(), fastN.get());
        plumegrid::scalar::jacobianNormalTimes(call, Y.data(), K, refScratch.get(), refN.get());
        EXPECT_TRUE(sameValues(fastTD.result(), refTD.result()));
        EXPECT_TRUE(sameValues(fastRD.result(), refRD.result()));
        EXPECT_TRUE(sameValues(fastJY.result(), refJY.result()));
        EXPECT_TRUE(sameValues(fastN.result(), refN.result()));
    }
}

// The vector gradient takes samples in chunks of groups of four: groups of
// interior samples read adjacent cells, any other group reads each entry at
// its own masked cell, and the last N mod 4 samples take the scalar path;
// J * Y takes groups of four interior samples lane-wise, all else scalar.
// Every sample count through two chunks, with samples near each border, on
// it, outside and non-finite in every lane position and in whole groups, on
// grids down to the smallest with interior samples, against the scalar path
// bit for bit (G with NaN and infinities on node-0 cells, and off them).
TEST(Products, VectorPathGivesTheScalarBitsForEveryTailAndLaneMix) {
    const GridSpec grids[] = {
        {0.0, 5.0, 10, 0.0, 8.0, 8}, {0.0, 1.0, 4, 0.0, 1.0, 4}, {3.0, -1.0, 300, 2.0, 0.25, 5}};
    for (const GridSpec& g : grids) {
        const double tdStep = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
        const double rdStep = (g.rdHi - g.rdLo) / static_cast<double>(g.rdCount);
        // Not interior, each for its own reason: a masked TD or RD slot at
        // either end, exactly on the bounds, far outside, NaN and infinite.
        const std::vector<plumegrid::testing::OddSample> odd = {{true, g.tdLo + 0.3 * tdStep},
                                                                {true, g.tdHi - 0.2 * tdStep},
                                                                {true, g.tdLo},
                                                                {true, g.tdHi},
                                                                {true, g.tdLo - 40.0 * tdStep},
                                                                {true, kNaN},
                                                                {true, kInf},
                                                                {false, g.rdLo + 0.1 * rdStep},
                                                                {false, g.rdHi - 0.4 * rdStep},
                                                                {false, g.rdHi},
                                                                {false, -kInf},
                                                                {false, kNaN}};
        std::mt19937_64 rng(g.tdCount);
        for (std::size_t n = 0; n <= 75; ++n) {
            SCOPED_TRACE(::testing::Message()
                         << g.tdCount << " x " << g.rdCount << ", " << n << " samples");
            const plumegrid::testing::SamplePairs mix = plumegrid::testing::laneMix(g, n, odd, rng);
            const std::vector<double>& td = mix.td;
            const std::vector<double>& rd = mix.rd;
            const SplineCall call = splineCall(td.data(), rd.data(), n, g);
            const std::size_t K = 4;
            std::vector<double> G = operand(g.cells(), K, &g, n);
            // Column 3: infinite off the node-0 lines, where masked slots
            // never read, so that a masked slot read at any other cell shows.
            for (std::size_t c = 0; c < g.cells(); ++c)
                if (c % g.tdCount != 0 && c / g.tdCount != 0) G[3 * g.cells() + c] = kInf;
            Output fastTD(n * K), fastRD(n * K), aloneTD(n * K), refTD(n * K), refRD(n * K);
            plumegrid::planned::jacobianTransposeTimes(call, G.data(), K, fastTD.get(),
                                                       fastRD.get());
            plumegrid::planned::jacobianTransposeTimes(call, G.data(), K, aloneTD.get(), nullptr);
            plumegrid::scalar::jacobianTransposeTimes(call, G.data(), K, refTD.get(), refRD.get());
            const std::vector<double> want = refTD.result();
            EXPECT_TRUE(sameValues(fastTD.result(), want));
            EXPECT_TRUE(sameValues(aloneTD.result(), want));
            EXPECT_TRUE(sameValues(fastRD.result(), refRD.result()));

            const std::vector<double> Y = operand(n, K, nullptr, n + 100);
            const std::size_t cells = g.cells();
            Output fastJY(cells * K), refJY(cells * K), fastScratch(cells * K),
                refScratch(cells * K), fastN(n * K), refN(n * K);
            plumegrid::planned::jacobianTimes(call, Y.data(), K, fastJY.get());
            plumegrid::scalar::jacobianTimes(call, Y.data(), K, refJY.get());
            plumegrid::planned::jacobianNormalTimes(call, Y.data(), K, fastScratch.get(),
                                                    fastN.get());
            plumegrid::scalar::jacobianNormalTimes(call, Y.data(), K, refScratch.get(), refN.get());
            EXPECT_TRUE(sameValues(fastJY.result(), refJY.result())) << "J * Y";
            EXPECT_TRUE(sameValues(fastN.result(), refN.result())) << "J' * (J * Y)";
        }
    }
}

TEST(Products, MaskedSlotsCarryNonFiniteOperandsLikeTheHostProduct) {
    // One sample outside the grid along TD: all 16 entries sit on TD node 0,
    // with value +-0. A NaN of G on those cells makes its gradient NaN; an
    // infinity of Y at the sample puts NaN into exactly those cells.
    const GridSpec g{0.0, 5.0, 10, 0.0, 8.0, 8};
    const std::vector<double> td = {-4.0, 2.5}, rd = {3.3, 3.3};
    const SplineCall call = splineCall(td.data(), rd.data(), 2, g);
    const plumegrid::AxisStencil r =
        plumegrid::axisStencil(3.3, plumegrid::gridAxis(0.0, 8.0, 8), false);
    std::vector<double> G(g.cells(), 1.0);
    G[g.tdCount * r.node[1]] = kNaN;
    double gTD[2], gRD[2];
    plumegrid::planned::jacobianTransposeTimes(call, G.data(), 1, gTD, gRD);
    EXPECT_TRUE(std::isnan(gTD[0]));
    EXPECT_TRUE(std::isnan(gRD[0]));
    EXPECT_FALSE(std::isnan(gTD[1])); // its TD nodes are 4 .. 7, never node 0
    EXPECT_FALSE(std::isnan(gRD[1]));

    const std::vector<double> Y = {kInf, 1.0};
    std::vector<double> W(g.cells());
    plumegrid::planned::jacobianTimes(call, Y.data(), 1, W.data());
    for (std::size_t c = 0; c < g.cells(); ++c) {
        const bool nodeZeroRow =
            c % g.tdCount == 0 &&
            (c / g.tdCount == std::size_t(r.node[0]) || c / g.tdCount == std::size_t(r.node[1]) ||
             c / g.tdCount == std::size_t(r.node[2]) || c / g.tdCount == std::size_t(r.node[3]));
        EXPECT_EQ(std::isnan(W[c]), nodeZeroRow) << "cell " << c;
    }
}

TEST(Products, NaNJacobianGivesNaNProductsEvenWithZeroOperands) {
    // tdHi == tdLo: every stored value is NaN (an infinite scale times slope
    // 0), and the host multiplies every stored entry, zero operands included.
    const GridSpec g{2.0, 2.0, 7, 0.0, 8.0, 8};
    const std::vector<double> td = {2.0, 1.0, 3.3}, rd = {3.3, 4.1, 2.2};
    const SplineCall call = splineCall(td.data(), rd.data(), td.size(), g);
    const std::vector<double> G(g.cells(), 0.0), Y(td.size(), 0.0);
    std::vector<double> gTD(td.size()), W(g.cells());
    plumegrid::planned::jacobianTransposeTimes(call, G.data(), 1, gTD.data(), nullptr);
    for (double v : gTD)
        EXPECT_TRUE(std::isnan(v));
    plumegrid::planned::jacobianTimes(call, Y.data(), 1, W.data());
    const Stored J = materialise(td, rd, g);
    std::vector<bool> reached(g.cells(), false);
    for (std::int64_t row : J.rows)
        reached[row] = true;
    for (std::size_t c = 0; c < g.cells(); ++c)
        EXPECT_EQ(std::isnan(W[c]), reached[c]) << "cell " << c;
}

TEST(Products, ZeroProductsSumToPositiveZero) {
    // A sample outside along RD: its entries are +-0 on RD node 0. The sums
    // start from +0.0, so -0 products leave +0, as in the host.
    const GridSpec g{0.0, 5.0, 10, 0.0, 8.0, 8};
    const std::vector<double> td = {2.5}, rd = {-20.0};
    const SplineCall call = splineCall(td.data(), rd.data(), 1, g);
    const std::vector<double> G(g.cells(), 1.0);
    double gTD = poison<double>(), gRD = poison<double>();
    plumegrid::planned::jacobianTransposeTimes(call, G.data(), 1, &gTD, &gRD);
    EXPECT_EQ(bitsOf(gTD), bitsOf(0.0));
    EXPECT_EQ(bitsOf(gRD), bitsOf(0.0));
    const double y = -1.0;
    std::vector<double> W(g.cells(), poison<double>());
    plumegrid::planned::jacobianTimes(call, &y, 1, W.data());
    for (double w : W)
        EXPECT_EQ(bitsOf(w), bitsOf(0.0));
}

// d/dTD_i and d/dRD_i of L = sum(G .* density) by central differences.
TEST(Products, GradientsMatchCentralDifferencesOfTheWeightedDensity) {
    const GridSpec g{-1.0, 4.0, 20, 0.5, 3.5, 12}; // steps 0.25 on both axes
    const double step = 0.25;
    std::mt19937_64 rng(2027);
    // Kept a step away from the borders so that shifted samples stay interior.
    std::uniform_real_distribution<double> inTd(g.tdLo + step, g.tdHi - 3 * step);
    std::uniform_real_distribution<double> inRd(g.rdLo + step, g.rdHi - 3 * step);
    std::normal_distribution<double> normal(0.0, 1.0);
    const std::size_t n = 8, K = 2;
    std::vector<double> td, rd, G(g.cells() * K);
    for (std::size_t i = 0; i < n; ++i) {
        td.push_back(inTd(rng));
        rd.push_back(inRd(rng));
    }
    for (double& x : G)
        x = normal(rng);
    std::vector<double> gTD(n * K), gRD(n * K);
    plumegrid::planned::jacobianTransposeTimes(splineCall(td.data(), rd.data(), n, g), G.data(), K,
                                               gTD.data(), gRD.data());

    auto loss = [&](const std::vector<double>& t, const std::vector<double>& r, std::size_t k) {
        std::vector<double> d(g.cells());
        plumegrid::planned::splineDensity(t.data(), r.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo,
                                          g.rdHi, g.rdCount, d.data());
        double sum = 0.0;
        for (std::size_t c = 0; c < d.size(); ++c)
            sum += G[c + g.cells() * k] * d[c];
        return sum;
    };
    // The derivative is of size scale = |G| / (n * step). h = 1e-5 * step: the
    // truncation error (h^2 / 6 times a third derivative of at most
    // ~3 * 16 * scale / step^2) is ~1e-9 * scale, the rounding of L (~1e-16 in
    // sums of size ~1) over 2h some 2e-10 * scale; 1e-6 * scale clears both,
    // while a wrong slope, factor, axis or slot order is off by order scale.
    const double h = 1e-5 * step, scale = 3.0 / (static_cast<double>(n) * step);
    for (std::size_t k = 0; k < K; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(::testing::Message() << "sample " << i << ", column " << k);
            std::vector<double> up = td, down = td;
            up[i] += h;
            down[i] -= h;
            EXPECT_NEAR(gTD[i + n * k], (loss(up, rd, k) - loss(down, rd, k)) / (up[i] - down[i]),
                        1e-6 * scale);
            up = rd;
            down = rd;
            up[i] += h;
            down[i] -= h;
            EXPECT_NEAR(gRD[i + n * k], (loss(td, up, k) - loss(td, down, k)) / (up[i] - down[i]),
                        1e-6 * scale);
        }
}

} // namespace
