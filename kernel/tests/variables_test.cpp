// Products with J_RD and [J_TD, J_RD], and every Jacobian with sample
// masses (the user's weights): the fixed-layout matrices written out here from their definitions
// (stencils and slope factors, nothing of the engine), the kernel's own
// fixed-layout columns against them, and every product against the host's
// products of those matrices, bit for bit with NaNs by position; the
// dispatched path against the scalar one for every tail and lane mix; the
// weighted derivatives against central differences.
#include "jacobian_columns.hpp"
#include "normal_products.hpp"
#include "planned.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/products.hpp"
#include "plumegrid/stencil.hpp"
#include "scalar_products.hpp"

#include "bits.hpp"
#include "host_products.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using plumegrid::GridSpec;
using plumegrid::SplineCall;
using plumegrid::Variables;
using plumegrid::engine::Axis;

using plumegrid::testing::bitsOf;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
using plumegrid::testing::Output;
using plumegrid::testing::sameValues;
using plumegrid::testing::Stored;
using plumegrid::testing::times;
using plumegrid::testing::transposeTimes;

// Owns the inputs of one call. The pointers in the SplineCall that call() returns lead into these
// vectors, so the Case must outlive that call and its vectors must not be resized while the call
// is in use.
struct Case {
    std::string name;
    GridSpec grid;
    std::vector<double> td, rd;
    std::vector<double> masses; // empty: 1 / N each
    // K, the operand columns of the products. 0 is a case too: operands and outputs are then
    // empty.
    std::size_t columns;

    SplineCall call() const {
        SplineCall c = plumegrid::splineCall(td.data(), rd.data(), td.size(), grid);
        // With no samples a weighted case has an empty masses vector as well, so its call is the
        // same as the unweighted one.
        if (!masses.empty()) c.mass = masses.data();
        return c;
    }
};

// J_axis from its definition: column i holds, for TD slot j and RD slot m,
// row T.node[j] + tdCount * R.node[m] and value (s * T.slope[j]) * R.weight[m]
// (TD) or (s * R.slope[m]) * T.weight[j] (RD), s = W(i) / step with masses
// and 1 / (N * step) without.
Stored definition(const Case& c, Axis axis) {
    const std::size_t n = c.td.size();
    const GridSpec& g = c.grid;
    const plumegrid::GridAxis tdAxis = plumegrid::gridAxis(g.tdLo, g.tdHi, g.tdCount);
    const plumegrid::GridAxis rdAxis = plumegrid::gridAxis(g.rdLo, g.rdHi, g.rdCount);
    // The slope factor is scaled by the step of the differentiated axis only; the other axis
    // enters through its weights.
    const double step = axis == Axis::td ? tdAxis.step : rdAxis.step;
    Stored out{std::vector<double>(16 * n), std::vector<std::int64_t>(16 * n),
               std::vector<std::int64_t>(n + 1)};
    // With no samples the loop never runs, so 1 / (N * step) is not evaluated for N = 0 and
    // colStart is just {0}.
    for (std::size_t i = 0; i < n; ++i) {
        const plumegrid::AxisStencil t = plumegrid::axisStencil(c.td[i], tdAxis, true);
        const plumegrid::AxisStencil r = plumegrid::axisStencil(c.rd[i], rdAxis, true);
        // The order of the operations counts, since the results are compared bit for bit: N * step
        // is formed first and then inverted, and a mass is divided by the step, not multiplied by
        // its reciprocal. Either rewrite could round differently.
        const double s =
            c.masses.empty() ? 1.0 / (static_cast<double>(n) * step) : c.masses[i] / step;
        // The layout is fixed: each column takes 16 entries, whatever its sample, so sample 3
        // starts at 48 even when earlier samples lie outside the grid.
        out.colStart[i] = static_cast<std::int64_t>(16 * i);
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                // The RD slot runs fastest. Sample 2 with j = 1 and m = 3 goes to 32 + 4 + 3 = 39.
                // Entry order is also the order in which a product meets the terms, so it belongs
                // to the definition.
                const std::size_t e = 16 * i + 4 * j + m;
                // Zero-based cell number with TD running fastest: on a grid of 10 TD nodes, TD
                // node 3 and RD node 2 give 3 + 10 * 2 = 23. The cast makes the product 64-bit.
                out.rows[e] = t.node[j] + static_cast<std::int64_t>(g.tdCount) * r.node[m];
                // The parentheses fix the rounding: the scale meets the slope first, then the
                // other axis's weight. Floating-point products are not associative, so regrouping
                // could change the last bit.
                out.values[e] = axis == Axis::td ? (s * t.slope[j]) * r.weight[m]
                                                 : (s * r.slope[m]) * t.weight[j];
            }
    }
    out.colStart[n] = static_cast<std::int64_t>(16 * n);
    return out;
}

// [A, B]: B's columns after A's.
Stored sideBySide(const Stored& a, const Stored& b) {
    Stored out = a;
    out.values.insert(out.values.end(), b.values.begin(), b.values.end());
    out.rows.insert(out.rows.end(), b.rows.begin(), b.rows.end());
    // The last start of A is its entry count, and B's first column begins there. That start is
    // already in out, so the loop skips b.colStart[0]. With two samples, {0, 16, 32} twice becomes
    // {0, 16, 32, 48, 64}.
    const std::int64_t offset = a.colStart.back();
    for (std::size_t i = 1; i < b.colStart.size(); ++i)
        out.colStart.push_back(offset + b.colStart[i]);
    return out;
}

Stored definition(const Case& c, Variables v) {
    if (v == Variables::td) return definition(c, Axis::td);
    if (v == Variables::rd) return definition(c, Axis::rd);
    // TD columns come first, then RD, so sample i has columns i and N + i. The operands and
    // gradients for both variables use the same order.
    return sideBySide(definition(c, Axis::td), definition(c, Axis::rd));
}

const char* nameOf(Variables v) {
    return v == Variables::td ? "TD" : (v == Variables::rd ? "RD" : "both");
}

// Operand values over many magnitudes and both signs, so that a change of
// summation order shows in the bits; a NaN, an infinity and a signed zero,
// and in G NaN and infinities on node-0 cells (where masked slots point).
std::vector<double> operand(std::size_t rows, std::size_t columns, const GridSpec* nodeZeroOf,
                            std::uint64_t seed) {
    // The seed is fixed by the caller, so the reference and the kernel under test can be given the
    // same operand in every run.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::vector<double> v(rows * columns);
    for (double& x : v)
        x = std::ldexp(normal(rng), exponent(rng));
    // Specials depend on the column: column 0 stays finite, column 1 gets the NaN and column 2 the
    // negative infinity, so one does not hide the other. A case with K = 1 therefore has only
    // finite operands. With more than two rows, rows / 2 is at least 1 and the signed zero cannot
    // overwrite c[0].
    for (std::size_t k = 0; k < columns && rows > 2; ++k) {
        double* c = v.data() + rows * k;
        if (k == 1) c[0] = kNaN;
        if (k == 2) c[0] = -kInf;
        c[rows / 2] = -0.0;
        // Index tdCount is TD node 0 at RD node 1, for instance cell 10 on a 10 x 8 grid. With a
        // single RD node it would lie past the column's end, hence the check on rdCount.
        if (nodeZeroOf && k == 1 && nodeZeroOf->rdCount > 1) c[nodeZeroOf->tdCount] = kInf;
        if (nodeZeroOf && k == 2 && nodeZeroOf->tdCount > 2) c[2] = kNaN; // RD node 0
    }
    return v;
}

// Finite masses of both signs and many magnitudes, zeros among them.
std::vector<double> massesFor(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 3.0);
    std::vector<double> w(n);
    // Zeros fall at 5, 16, 27 and so on, alternating between 0.0 for odd and -0.0 for even
    // indices. The other masses are scaled by 1 down to 1/256, so that sums depend on the order of
    // their terms.
    for (std::size_t i = 0; i < n; ++i)
        w[i] = i % 11 == 5 ? (i % 2 ? 0.0 : -0.0) : std::ldexp(u(rng), -static_cast<int>(i % 9));
    return w;
}

// Nine sample sets for each K, each without and with masses: 54 cases. One generator runs through
// them all, so adding or moving a case changes the samples of those after it.
std::vector<Case> cases() {
    std::mt19937_64 rng(29);
    // The bounds are fractions of the axis span, so -0.3 to 1.3 reaches 30% past either end. This
    // also works on mirrored axes, where the span is negative, and puts every sample on the one
    // coordinate when both ends are equal.
    auto fill = [&](Case c, std::size_t n, double below, double above) {
        std::uniform_real_distribution<double> u(below, above);
        for (std::size_t i = 0; i < n; ++i) {
            c.td.push_back(c.grid.tdLo + u(rng) * (c.grid.tdHi - c.grid.tdLo));
            c.rd.push_back(c.grid.rdLo + u(rng) * (c.grid.rdHi - c.grid.rdLo));
        }
        return c;
    };
    const GridSpec plain{0.0, 5.0, 10, 0.0, 8.0, 8};
    std::vector<Case> out;
    for (std::size_t k : {0, 1, 3}) {
        const std::string cols = " K=" + std::to_string(k);
        std::vector<Case> some = {
            fill({"interior" + cols, plain, {}, {}, {}, k}, 203, 0.2, 0.8),
            fill({"borders and outside" + cols, plain, {}, {}, {}, k}, 203, -0.3, 1.3),
            fill({"mirrored axes" + cols, {3.0, -1.0, 9, 2.0, 0.25, 5}, {}, {}, {}, k}, 97, -0.3,
                 1.3),
            fill({"one node" + cols, {0.0, 1.0, 1, 0.0, 1.0, 1}, {}, {}, {}, k}, 33, -0.3, 1.3),
            fill({"tdHi == tdLo" + cols, {2.0, 2.0, 7, 0.0, 8.0, 8}, {}, {}, {}, k}, 41, 0.0, 1.0),
            fill({"rdHi == rdLo" + cols, {0.0, 5.0, 10, 4.0, 4.0, 6}, {}, {}, {}, k}, 41, 0.0, 1.0),
            fill({"rows 32 apart" + cols, {-1.0, 3.0, 64, 0.0, 2.0, 40}, {}, {}, {}, k}, 1001,
                 -0.05, 1.05),
            {"no samples" + cols, plain, {}, {}, {}, k},
        };
        Case odd = fill({"non-finite samples" + cols, plain, {}, {}, {}, k}, 64, 0.1, 0.9);
        const double specials[] = {kNaN, kInf, -kInf, 1e300, -1e300, 0.0, -0.0, 5.0, 8.0};
        // TD specials go to samples 0, 7, ..., 56 and RD ones to 3, 10, ..., 59, all below 64. No
        // sample gets both, so each special meets an ordinary value on the other axis. 5.0 and 8.0
        // are the upper edges of the plain grid's TD and RD axes.
        for (std::size_t s = 0; s < std::size(specials); ++s) {
            odd.td[7 * s] = specials[s];
            odd.rd[7 * s + 3] = specials[s];
        }
        some.push_back(odd);
        for (Case& c : some) {
            // The unweighted copy must be stored before the masses are added, because c is changed
            // in place.
            out.push_back(c);
            c.name += ", weighted";
            c.masses = massesFor(c.td.size(), c.td.size() + k);
            out.push_back(c);
        }
    }
    return out;
}

template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    // Comparing by == would call 0.0 and -0.0 equal and a NaN different from itself.
    for (std::size_t e = 0; e < a.size(); ++e)
        if (bitsOf(static_cast<double>(a[e])) != bitsOf(static_cast<double>(b[e]))) return false;
    return true;
}

// The kernel's fixed layouts: jacobianColumns for both axes, and
// splineDensityJacobian's J_TD, whose density is splineDensity's with the
// same masses, bit for bit.
TEST(Variables, FixedLayoutColumnsAreTheirDefinition) {
    for (const Case& c : cases()) {
        if (c.columns != 1) continue; // the columns do not depend on K
        SCOPED_TRACE(c.name);
        const SplineCall call = c.call();
        const std::size_t n = c.td.size();
        for (Axis axis : {Axis::td, Axis::rd}) {
            const Stored want = definition(c, axis);
            Stored got{std::vector<double>(16 * n), std::vector<std::int64_t>(16 * n),
                       std::vector<std::int64_t>(n + 1)};
            const plumegrid::BasicSparseView<std::int64_t> view{
                got.values.data(),
                got.rows.data(),
                got.colStart.data(),
                static_cast<std::int64_t>(16 * n),
                static_cast<std::int64_t>(c.grid.cells()),
                static_cast<std::int64_t>(n)};
            plumegrid::scalar::jacobianColumns(call, axis, view);
            EXPECT_TRUE(sameValues(got.values, want.values)) << "axis " << int(axis);
            EXPECT_EQ(got.rows, want.rows);
            EXPECT_EQ(got.colStart, want.colStart);
            // The two-output density has only TD columns, so the rest is checked once, on the TD
            // axis, where want holds the matching definition.
            if (axis != Axis::td) continue;
            std::vector<double> density(c.grid.cells()), alone(c.grid.cells());
            // Clears the values jacobianColumns just wrote; otherwise an entry the next call
            // failed to write would still look right.
            std::fill(got.values.begin(), got.values.end(), kNaN);
            plumegrid::planned::splineDensityJacobian(call, density.data(), view);
            plumegrid::planned::splineDensity(call, alone.data());
            EXPECT_TRUE(sameValues(got.values, want.values)) << "splineDensityJacobian";
            EXPECT_EQ(got.rows, want.rows);
            EXPECT_TRUE(sameBits(density, alone)) << "its density";
        }
    }
}

TEST(Variables, ProductsEqualTheHostProductsOfTheFixedLayout) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const SplineCall call = c.call();
        const std::size_t n = c.td.size(), cells = c.grid.cells(), K = c.columns;
        const std::vector<double> G = operand(cells, K, &c.grid, 5);
        for (Variables v : {Variables::td, Variables::rd, Variables::both}) {
            SCOPED_TRACE(nameOf(v));
            // One operand row for each column of A: N for a single axis, 2N for both.
            const std::size_t rows = plumegrid::variableRows(call, v);
            const Stored A = definition(c, v);
            const std::vector<double> Y = operand(rows, K, nullptr, 6);
            // Serves twice: as the expected A * Y and as the input of the expected normal product.
            // A' * (A * Y) is thus defined through the rounded intermediate, not through a matrix
            // A' * A.
            const std::vector<double> AY = times(A, cells, Y, K);

            Output ay(cells * K), atg(rows * K), scratch(cells * K), normal(rows * K);
            plumegrid::planned::jacobianTimes(call, v, Y.data(), K, ay.get());
            plumegrid::planned::jacobianTransposeTimes(call, v, G.data(), K, atg.get());
            plumegrid::planned::jacobianNormalTimes(call, v, Y.data(), K, scratch.get(),
                                                    normal.get());
            EXPECT_TRUE(sameValues(ay.result(), AY)) << "A * Y";
            EXPECT_TRUE(sameValues(atg.result(), transposeTimes(A, cells, G, K))) << "A' * G";
            EXPECT_TRUE(sameValues(scratch.result(), AY)) << "scratch of A' * (A * Y)";
            EXPECT_TRUE(sameValues(normal.result(), transposeTimes(A, cells, AY, K)))
                << "A' * (A * Y)";
        }
        // plumeGridGrad's two outputs are J_TD' * G and J_RD' * G.
        Output gTD(n * K), gRD(n * K);
        // This overload takes no Variables and writes the two gradients to separate outputs, not
        // one below the other.
        plumegrid::planned::jacobianTransposeTimes(call, G.data(), K, gTD.get(), gRD.get());
        EXPECT_TRUE(sameValues(gTD.result(), transposeTimes(definition(c, Axis::td), cells, G, K)));
        EXPECT_TRUE(sameValues(gRD.result(), transposeTimes(definition(c, Axis::rd), cells, G, K)));
    }
}

// Every sample count through two chunks of the vector gradient, samples near
// each border, outside and non-finite in every lane position and in whole
// groups, on grids down to the smallest with interior samples: the
// dispatched path against the scalar one, bit for bit.
TEST(Variables, DispatchedPathGivesTheScalarBitsForEveryTailAndLaneMix) {
    const GridSpec grids[] = {{0.0, 1.0, 4, 0.0, 1.0, 4}, {3.0, -1.0, 300, 2.0, 0.25, 5}};
    for (const GridSpec& g : grids) {
        const double tdStep = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
        const double rdStep = (g.rdHi - g.rdLo) / static_cast<double>(g.rdCount);
        // The first three replace a TD coordinate and the last three an RD one, as the test o < 3
        // below relies on. Keep that split when changing the table.
        const double odd[] = {g.tdLo + 0.3 * tdStep, g.tdHi, kNaN, g.rdLo + 0.1 * rdStep,
                              g.rdHi - 0.4 * rdStep, -kInf};
        std::mt19937_64 rng(g.tdCount);
        std::uniform_real_distribution<double> inside(0.0, 1.0);
        auto interior = [&](double lo, double step, std::uint64_t count) {
            // Between 0.75 and count - 2.75 steps from the lower end. On 4 nodes that is 0.75 to
            // 1.25 steps, and the range would turn around below 3.5 nodes.
            return lo + (0.75 + inside(rng) * (static_cast<double>(count) - 3.5)) * step;
        };
        for (std::size_t n = 0; n <= 75; ++n) {
            Case c{"", g, std::vector<double>(n), std::vector<double>(n), {}, 2};
            for (std::size_t i = 0; i < n; ++i) {
                c.td[i] = interior(g.tdLo, tdStep, g.tdCount);
                c.rd[i] = interior(g.rdLo, rdStep, g.rdCount);
                // The first condition hits samples 3, 10, 17 and 24, which are positions 3, 2, 1
                // and 0 within groups of four. The second replaces whole groups: 8 to 11, 28 to 31
                // and so on.
                if (i % 7 == 3 || (i / 4) % 5 == 2) {
                    // Adding n shifts the choice with the sample count, so a given position meets
                    // different odd coordinates as n grows.
                    const std::size_t o = (i + n) % std::size(odd);
                    (o < 3 ? c.td[i] : c.rd[i]) = odd[o];
                }
            }
            // The unweighted pass must come first: the masses set in the second pass are not
            // cleared again.
            for (bool weighted : {false, true}) {
                SCOPED_TRACE(::testing::Message() << g.tdCount << " x " << g.rdCount << ", " << n
                                                  << " samples" << (weighted ? ", weighted" : ""));
                if (weighted) c.masses = massesFor(n, n);
                // Built after the masses are assigned, since the call keeps a pointer to them.
                const SplineCall call = c.call();
                const std::size_t cells = g.cells(), K = c.columns;
                const std::vector<double> G = operand(cells, K, &g, n);
                for (Variables v : {Variables::td, Variables::rd, Variables::both}) {
                    SCOPED_TRACE(nameOf(v));
                    const std::size_t rows = plumegrid::variableRows(call, v);
                    const std::vector<double> Y = operand(rows, K, nullptr, n + 7);
                    Output fastAY(cells * K), refAY(cells * K), fastT(rows * K), refT(rows * K),
                        fastS(cells * K), refS(cells * K), fastN(rows * K), refN(rows * K);
                    plumegrid::planned::jacobianTimes(call, v, Y.data(), K, fastAY.get());
                    plumegrid::scalar::jacobianTimes(call, v, Y.data(), K, refAY.get());
                    plumegrid::planned::jacobianTransposeTimes(call, v, G.data(), K, fastT.get());
                    plumegrid::scalar::jacobianTransposeTimes(call, v, G.data(), K, refT.get());
                    plumegrid::planned::jacobianNormalTimes(call, v, Y.data(), K, fastS.get(),
                                                            fastN.get());
                    plumegrid::scalar::jacobianNormalTimes(call, v, Y.data(), K, refS.get(),
                                                           refN.get());
                    EXPECT_TRUE(sameValues(fastAY.result(), refAY.result())) << "A * Y";
                    EXPECT_TRUE(sameValues(fastT.result(), refT.result())) << "A' * G";
                    EXPECT_TRUE(sameValues(fastN.result(), refN.result())) << "A' * (A * Y)";
                }
            }
        }
    }
}

// d/dTD_i and d/dRD_i of L = sum(G .* density) with weighted samples by
// central differences: J_TD' * G and J_RD' * G of the weighted call.
TEST(Variables, WeightedDerivativesMatchCentralDifferences) {
    const GridSpec g{-1.0, 4.0, 20, 0.5, 3.5, 12}; // steps 0.25 on both axes
    const double step = 0.25;
    std::mt19937_64 rng(2029);
    // Samples stay at least one step from the lower border and three from the upper, far more than
    // the shift h, so no shifted sample crosses a border.
    std::uniform_real_distribution<double> inTd(g.tdLo + step, g.tdHi - 3 * step);
    std::uniform_real_distribution<double> inRd(g.rdLo + step, g.rdHi - 3 * step);
    std::uniform_real_distribution<double> mass(-2.0, 3.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const std::size_t n = 8;
    Case c{"", g, {}, {}, {}, 1};
    for (std::size_t i = 0; i < n; ++i) {
        c.td.push_back(inTd(rng));
        c.rd.push_back(inRd(rng));
        c.masses.push_back(mass(rng));
    }
    std::vector<double> G(g.cells());
    for (double& x : G)
        x = normal(rng);
    // Sample i's TD derivative is at i and its RD derivative at n + i: with n = 8, sample 3 has
    // entries 3 and 11. The comparison below indexes by n * axis accordingly.
    std::vector<double> both(2 * n);
    plumegrid::planned::jacobianTransposeTimes(c.call(), Variables::both, G.data(), 1, both.data());

    auto loss = [&](const Case& at) {
        std::vector<double> d(g.cells());
        plumegrid::planned::splineDensity(at.call(), d.data());
        double sum = 0.0;
        for (std::size_t k = 0; k < d.size(); ++k)
            sum += G[k] * d[k];
        return sum;
    };
    // As for the unweighted gradient (products_test.cpp): scale = 3 * |W| / step.
    const double h = 1e-5 * step;
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(::testing::Message() << "sample " << i);
        // The tolerance follows the sample's own mass: a mass of 2 gives 3 * 2 / 0.25 = 24, so the
        // difference may be 2.4e-5.
        const double scale = 3.0 * std::fabs(c.masses[i]) / step;
        for (int axis = 0; axis < 2; ++axis) {
            // Full copies, so each shifted case has its own sample vectors and c stays unchanged
            // for the next axis and sample.
            Case up = c, down = c;
            std::vector<double>& u = axis == 0 ? up.td : up.rd;
            std::vector<double>& d = axis == 0 ? down.td : down.rd;
            u[i] += h;
            d[i] -= h;
            // Divides by the distance between the stored coordinates rather than by 2 * h, because
            // adding h to a coordinate rounds and the actual shift differs slightly.
            EXPECT_NEAR(both[i + n * axis], (loss(up) - loss(down)) / (u[i] - d[i]), 1e-6 * scale)
                << (axis == 0 ? "TD" : "RD");
        }
    }
}

} // namespace
