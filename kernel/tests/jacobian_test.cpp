// The derivative output: its compressed-column layout (16 entries per column
// in slot order, masked slots kept), the values it stores on degenerate axes,
// its agreement with splineDensity and across index widths, and the derivative
// itself against a central finite difference of the density.
#include "plumegrid/density.hpp"
#include "plumegrid/stencil.hpp"

#include "bits.hpp"
#include "planned.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using plumegrid::AxisStencil;
using plumegrid::axisStencil;
using plumegrid::BasicSparseView;
using plumegrid::gridAxis;
using plumegrid::planned::splineDensity;
using plumegrid::planned::splineDensityJacobian;

using plumegrid::testing::bitsOf;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
using plumegrid::testing::poison;

template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct Axis {
    double lo, hi;
    std::uint64_t count;
    AxisStencil at(double x, bool wantSlopes = false) const {
        return axisStencil(x, gridAxis(lo, hi, count), wantSlopes);
    }
};

// TD step 0.5 (so 1 / (1 * step) is exactly 2), RD step 1.
constexpr Axis kTdAxis{0.0, 5.0, 10};
constexpr Axis kRdAxis{0.0, 8.0, 8};

template <typename Index> struct Output {
    std::vector<double> density, values;
    std::vector<Index> rows, colStart;
};

// Each buffer is poisoned and has one guard element past its end, which must
// survive the call.
template <typename Index>
Output<Index> jacobian(const std::vector<double>& td, const std::vector<double>& rd,
                       Axis t = kTdAxis, Axis r = kRdAxis) {
    const std::size_t n = td.size(), cells = t.count * r.count;
    Output<Index> out{std::vector<double>(cells + 1, poison<double>()),
                      std::vector<double>(16 * n + 1, poison<double>()),
                      std::vector<Index>(16 * n + 1, poison<Index>()),
                      std::vector<Index>(n + 2, poison<Index>())};
    const BasicSparseView<Index> view{out.values.data(),         out.rows.data(),
                                      out.colStart.data(),       static_cast<Index>(16 * n),
                                      static_cast<Index>(cells), static_cast<Index>(n)};
    plumegrid::planned::splineDensityJacobian(td.data(), rd.data(), n, t.lo, t.hi, t.count, r.lo,
                                              r.hi, r.count, out.density.data(), view);
    EXPECT_EQ(bitsOf(out.density.back()), bitsOf(poison<double>())) << "wrote past the grid";
    EXPECT_EQ(bitsOf(out.values.back()), bitsOf(poison<double>())) << "wrote past the values";
    EXPECT_EQ(out.rows.back(), poison<Index>()) << "wrote past the rows";
    EXPECT_EQ(out.colStart.back(), poison<Index>()) << "wrote past the column starts";
    out.density.pop_back();
    out.values.pop_back();
    out.rows.pop_back();
    out.colStart.pop_back();
    return out;
}

std::vector<double> density(const std::vector<double>& td, const std::vector<double>& rd,
                            Axis t = kTdAxis, Axis r = kRdAxis) {
    std::vector<double> grid(t.count * r.count, poison<double>());
    plumegrid::planned::splineDensity(td.data(), rd.data(), td.size(), t.lo, t.hi, t.count, r.lo,
                                      r.hi, r.count, grid.data());
    return grid;
}

void expectAllPositiveZero(const std::vector<double>& v) {
    for (std::size_t c = 0; c < v.size(); ++c)
        EXPECT_EQ(bitsOf(v[c]), bitsOf(0.0)) << "element " << c << " is " << v[c];
}

template <typename Index> void expectColumnStarts(const std::vector<Index>& colStart) {
    for (std::size_t i = 0; i < colStart.size(); ++i)
        EXPECT_EQ(colStart[i], static_cast<Index>(16 * i)) << "column " << i;
}

template <typename Index> class Jacobian : public ::testing::Test {};
using IndexWidths = ::testing::Types<std::int32_t, std::int64_t>;
TYPED_TEST_SUITE(Jacobian, IndexWidths);

TYPED_TEST(Jacobian, RowsAndValuesFollowSlotOrder) {
    // TD u = 5.5 (k = 5, t = 0.5), RD u = 3.8 (k = 3): all slots inside.
    const double x = 2.5, y = 3.3;
    const Output<TypeParam> out = jacobian<TypeParam>({x}, {y});

    const std::vector<TypeParam> rows = {57, 47, 37, 27, 56, 46, 36, 26,
                                         55, 45, 35, 25, 54, 44, 34, 24};
    EXPECT_EQ(out.rows, rows);
    EXPECT_EQ(out.colStart, (std::vector<TypeParam>{0, 16}));

    // At t = 0.5 the slopes are exactly 1/8, 5/8, -5/8, -1/8 and 1 / (1 * step)
    // is exactly 2, so each value is one rounded product with the RD weight.
    const double slope[4] = {1.0 / 8, 5.0 / 8, -5.0 / 8, -1.0 / 8};
    const AxisStencil r = kRdAxis.at(y);
    double sum = 0, magnitude = 0;
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m) {
            const double v = out.values[4 * j + m];
            EXPECT_EQ(bitsOf(v), bitsOf((2 * slope[j]) * r.weight[m])) << j << ", " << m;
            sum += v;
            magnitude += std::fabs(v);
        }
    // The slopes cancel; only rounding of the products is left.
    EXPECT_LE(std::fabs(sum), 1e-15 * magnitude);
}

TYPED_TEST(Jacobian, ColumnStartsAreSixteenPerSample) {
    const std::vector<double> td = {2.5, kNaN, 1.1, -7.0, 4.9, 0.0, kInf};
    const std::vector<double> rd = {3.3, 2.0, kNaN, 1.0, 7.9, 0.0, 4.4};
    for (std::size_t n : {0, 1, 3, 7}) {
        SCOPED_TRACE(::testing::Message() << n << " samples");
        const std::vector<double> tdN(td.begin(), td.begin() + n), rdN(rd.begin(), rd.begin() + n);
        const Output<TypeParam> out = jacobian<TypeParam>(tdN, rdN);
        ASSERT_EQ(out.colStart.size(), n + 1);
        expectColumnStarts(out.colStart);
        if (n == 0) expectAllPositiveZero(out.density);
    }
}

TYPED_TEST(Jacobian, MaskedTdGivesZeroEntriesOnNodeZero) {
    const double y = 3.3; // RD inside, all weights positive
    const AxisStencil r = kRdAxis.at(y);
    for (double x : {kNaN, kInf, -kInf, -2.0, 7.0}) {
        SCOPED_TRACE(::testing::Message() << "TD " << x);
        const Output<TypeParam> out = jacobian<TypeParam>({x}, {y});
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                // Each of the four RD rows therefore appears four times.
                EXPECT_EQ(out.rows[4 * j + m], static_cast<TypeParam>(kTdAxis.count * r.node[m]));
                EXPECT_EQ(bitsOf(out.values[4 * j + m]), bitsOf(0.0));
            }
        expectAllPositiveZero(out.density);
    }
}

TYPED_TEST(Jacobian, MaskedRdGivesSignedZeroEntriesOnTdNodes) {
    const double x = 2.5; // TD inside at t = 0.5: slopes +, +, -, -
    const AxisStencil t = kTdAxis.at(x, true);
    for (double y : {kNaN, kInf, -kInf, -3.0, 10.0}) {
        SCOPED_TRACE(::testing::Message() << "RD " << y);
        const Output<TypeParam> out = jacobian<TypeParam>({x}, {y});
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                EXPECT_EQ(out.rows[4 * j + m], static_cast<TypeParam>(t.node[j]));
                // +0 times a negative factor is -0, and that sign is stored.
                const double zero = j < 2 ? 0.0 : -0.0;
                EXPECT_EQ(bitsOf(out.values[4 * j + m]), bitsOf(zero)) << j << ", " << m;
            }
        expectAllPositiveZero(out.density);
    }
}

TYPED_TEST(Jacobian, DegenerateTdAxisStoresNaN) {
    // A TD step of 0 or NaN masks every TD slot and makes the scale infinite or
    // NaN; infinity or NaN times the masked slope 0 is NaN.
    const Axis axes[] = {{2.0, 2.0, 10}, {kNaN, 5.0, 10}, {0.0, kNaN, 10}};
    const std::vector<double> td = {2.0, 1.0, 3.3}, rd = {3.3, 4.1, 2.2};
    for (const Axis& a : axes) {
        SCOPED_TRACE(::testing::Message() << "TD axis " << a.lo << " .. " << a.hi);
        const Output<TypeParam> out = jacobian<TypeParam>(td, rd, a, kRdAxis);
        for (std::size_t i = 0; i < td.size(); ++i) {
            const AxisStencil r = kRdAxis.at(rd[i]);
            for (int e = 0; e < 16; ++e) {
                EXPECT_TRUE(std::isnan(out.values[16 * i + e])) << "entry " << 16 * i + e;
                EXPECT_EQ(out.rows[16 * i + e], static_cast<TypeParam>(a.count * r.node[e % 4]));
            }
        }
        expectColumnStarts(out.colStart);
        expectAllPositiveZero(out.density);
    }
}

TYPED_TEST(Jacobian, DegenerateRdAxisStoresZeros) {
    const Axis flat{4.0, 4.0, 8};
    const std::vector<double> td = {2.5, 1.1, 3.7}, rd = {4.0, 3.0, 5.0};
    const Output<TypeParam> out = jacobian<TypeParam>(td, rd, kTdAxis, flat);
    for (std::size_t i = 0; i < td.size(); ++i) {
        const AxisStencil t = kTdAxis.at(td[i], true);
        for (int e = 0; e < 16; ++e) {
            EXPECT_EQ(out.values[16 * i + e], 0.0) << "entry " << 16 * i + e;
            EXPECT_EQ(out.rows[16 * i + e], static_cast<TypeParam>(t.node[e / 4]));
        }
    }
    expectColumnStarts(out.colStart);
    expectAllPositiveZero(out.density);
}

// Samples inside, on the borders, outside and non-finite, on grids with both
// axis directions and with a single node.
struct Scenario {
    Axis td, rd;
    std::vector<double> tdSamples, rdSamples;
};

std::vector<Scenario> scenarios() {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> spread(-0.3, 1.3); // in units of the axis range
    auto sample = [&](const Axis& a) { return a.lo + spread(rng) * (a.hi - a.lo); };
    std::vector<Scenario> out = {
        {kTdAxis, kRdAxis, {}, {}},
        {{3.0, -1.0, 9}, {0.25, 2.0, 5}, {}, {}},
        {{0.0, 1.0, 1}, {0.0, 1.0, 1}, {}, {}},
    };
    for (Scenario& s : out) {
        for (int i = 0; i < 200; ++i) {
            s.tdSamples.push_back(sample(s.td));
            s.rdSamples.push_back(sample(s.rd));
        }
        const double awkward[] = {kNaN, kInf, -kInf, s.td.lo, s.td.hi, 1e300};
        for (double v : awkward) {
            s.tdSamples.push_back(v);
            s.rdSamples.push_back(sample(s.rd));
            s.tdSamples.push_back(sample(s.td));
            s.rdSamples.push_back(v);
        }
    }
    return out;
}

TYPED_TEST(Jacobian, DensityIsBitForBitThatOfSplineDensity) {
    for (const Scenario& s : scenarios()) {
        const Output<TypeParam> out = jacobian<TypeParam>(s.tdSamples, s.rdSamples, s.td, s.rd);
        EXPECT_TRUE(sameBits(out.density, density(s.tdSamples, s.rdSamples, s.td, s.rd)));
    }
}

TEST(JacobianWidths, Int32AndInt64WritersAgree) {
    for (const Scenario& s : scenarios()) {
        const Output<std::int32_t> narrow =
            jacobian<std::int32_t>(s.tdSamples, s.rdSamples, s.td, s.rd);
        const Output<std::int64_t> wide =
            jacobian<std::int64_t>(s.tdSamples, s.rdSamples, s.td, s.rd);
        EXPECT_TRUE(sameBits(narrow.density, wide.density));
        EXPECT_TRUE(sameBits(narrow.values, wide.values));
        EXPECT_EQ(std::vector<std::int64_t>(narrow.rows.begin(), narrow.rows.end()), wide.rows);
        EXPECT_EQ(std::vector<std::int64_t>(narrow.colStart.begin(), narrow.colStart.end()),
                  wide.colStart);
    }
}

TEST(JacobianDerivative, MatchesCentralDifferenceOfDensity) {
    const Axis td{-1.0, 4.0, 20}, rd{0.5, 3.5, 12}; // both steps 0.25
    const double tdStep = 0.25;
    std::mt19937_64 rng(2026);
    // Positions u in [1.5, count - 2.5]: all four slots stay inside the grid on
    // both axes, also after a shift by h.
    std::uniform_real_distribution<double> inTd(td.lo + tdStep, td.hi - 3 * tdStep);
    std::uniform_real_distribution<double> inRd(rd.lo + 0.25, rd.hi - 3 * 0.25);
    const std::size_t n = 6;
    std::vector<double> tdSamples, rdSamples;
    for (std::size_t i = 0; i < n; ++i) {
        tdSamples.push_back(inTd(rng));
        rdSamples.push_back(inRd(rng));
    }
    const Output<std::int32_t> out = jacobian<std::int32_t>(tdSamples, rdSamples, td, rd);

    // Entries are of the size scale = 1 / (n * tdStep). With h = 1e-5 * tdStep
    // the central difference's truncation error, h^2 / 6 times the third
    // derivative (at most 3 * scale / tdStep^2 here), is about 5e-11 * scale;
    // rounding in the density values (each at most 1, a few ulps off) adds
    // about 1e-16 / h, some 3e-11 * scale. A tolerance of 1e-7 * scale clears
    // both with a wide margin, while a wrong slope, sign, scale factor or slot
    // order is off by a sizeable fraction of scale.
    const double h = 1e-5 * tdStep;
    const double scale = 1.0 / (static_cast<double>(n) * tdStep);
    const std::size_t cells = td.count * rd.count;
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(::testing::Message() << "sample " << i << ", TD " << tdSamples[i]);
        std::vector<double> up = tdSamples, down = tdSamples;
        up[i] += h;
        down[i] -= h;
        const std::vector<double> dUp = density(up, rdSamples, td, rd);
        const std::vector<double> dDown = density(down, rdSamples, td, rd);

        std::vector<double> column(cells, 0.0);
        for (int e = 0; e < 16; ++e) {
            const std::int32_t row = out.rows[16 * i + e];
            ASSERT_GE(row, 0);
            ASSERT_LT(static_cast<std::size_t>(row), cells);
            column[row] += out.values[16 * i + e];
        }
        for (std::size_t c = 0; c < cells; ++c) {
            const double fd = (dUp[c] - dDown[c]) / (up[i] - down[i]);
            EXPECT_NEAR(column[c], fd, 1e-7 * scale) << "cell " << c;
        }
    }
}

// A view whose capacity, rows or cols do not match the call is a caller's
// bug; debug builds stop at it before writing anything. The buffers here are
// large enough either way, so a build without the check writes in bounds.
TEST(JacobianViewDeathTest, DebugBuildsStopAtAViewOfTheWrongShape) {
#ifdef NDEBUG
    GTEST_SKIP() << "the view is checked by an assertion, in debug builds only";
#else
    const std::vector<double> td(40, 2.5), rd(40, 4.0);
    const std::int64_t n = 40, cells = kTdAxis.count * kRdAxis.count;
    std::vector<double> density(cells + 1), values(16 * n + 16);
    std::vector<std::int64_t> rows(16 * n + 16), colStart(n + 2);
    const struct {
        const char* what;
        std::int64_t capacity, rows, cols;
    } wrong[] = {{"capacity", 16 * n - 1, cells, n},
                 {"rows", 16 * n, cells + 1, n},
                 {"cols", 16 * n, cells, n + 1}};
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.what);
        const BasicSparseView<std::int64_t> view{values.data(), rows.data(), colStart.data(),
                                                 w.capacity,    w.rows,      w.cols};
        EXPECT_DEATH(plumegrid::planned::splineDensityJacobian(
                         td.data(), rd.data(), td.size(), kTdAxis.lo, kTdAxis.hi, kTdAxis.count,
                         kRdAxis.lo, kRdAxis.hi, kRdAxis.count, density.data(), view),
                     "viewFits");
    }
#endif
}

} // namespace
