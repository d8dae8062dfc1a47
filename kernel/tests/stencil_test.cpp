// The axis stencil against values the B-spline mathematics fixes: the edge
// cases by table, the closed-form cubics over a sweep of positions, and the
// masking rules at the borders of the grid and of int32.
#include "plumegrid/stencil.hpp"

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace {

using plumegrid::AxisStencil;
using plumegrid::axisStencil;
using plumegrid::GridAxis;
using plumegrid::gridAxis;

using plumegrid::testing::bitsOf;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Units in the last place between two finite doubles of the same sign.
std::uint64_t ulpDistance(double a, double b) {
    const std::uint64_t x = bitsOf(a), y = bitsOf(b);
    return x > y ? x - y : y - x;
}

// The expected content of one slot. maxUlps 0 asks for the exact bits (so +0
// and -0 differ); otherwise the weight is the double nearest to a fraction and
// the computed one may sit that many ulps away, since it comes from the fixed
// evaluation order rather than from the fraction.
struct Slot {
    std::int32_t node;
    double weight;
    std::uint64_t maxUlps;
};

constexpr Slot masked{0, 0.0, 0};
constexpr Slot zeroAt(std::int32_t node) {
    return Slot{node, 0.0, 0};
}
// At t = 0.5 the outer weights (1/48) and the inner ones (23/48) may each be
// up to two ulps off their fractions: one sixth is itself rounded, and the
// last weight inherits that error scaled by 7/8.
constexpr Slot outer(std::int32_t node) {
    return Slot{node, 1.0 / 48, 2};
}
constexpr Slot inner(std::int32_t node) {
    return Slot{node, 23.0 / 48, 2};
}
// At t = 0 the weights are 0, 1/6, 2/3, 1/6; 2/3 comes out one ulp high.
constexpr Slot sixth(std::int32_t node) {
    return Slot{node, 1.0 / 6, 2};
}
constexpr Slot twoThirds(std::int32_t node) {
    return Slot{node, 2.0 / 3, 2};
}

struct Axis {
    double lo, hi;
    std::uint64_t count;
};

struct StencilCase {
    const char* name;
    Axis axis;
    double x;
    Slot slot[4];
};

// Step 1 from lo 0 (hi equal to count) makes the positions u = x + 0.5 exact.
constexpr Axis kTen{0, 10, 10};
constexpr Axis kOne{0, 1, 1};
constexpr Axis kFlat{2, 2, 5};
constexpr Axis kMirrored{10, 0, 10};
// 2^33 nodes, beyond the documented limit, so that only int32
// representability masks the nodes above INT32_MAX.
constexpr Axis kHuge{0, 0x1p33, 0x200000000ull};
// The largest allowed count.
constexpr Axis kLargest{0, 2147483647.0, 2147483647};

const StencilCase kCases[] = {
    {"at lo, slot 3 masked", kTen, 0.0, {outer(2), inner(1), inner(0), masked}},
    {"at lo, three nodes, step 2", {-3, 3, 3}, -3.0, {outer(2), inner(1), inner(0), masked}},
    {"centre of node 1", kTen, 0.5, {zeroAt(3), sixth(2), twoThirds(1), sixth(0)}},
    {"centre of node count - 3", kTen, 6.5, {zeroAt(9), sixth(8), twoThirds(7), sixth(6)}},
    {"at hi, only slot 3 left", kTen, 10.0, {masked, masked, masked, outer(9)}},
    {"count 1 at lo", kOne, 0.0, {masked, masked, inner(0), masked}},
    {"count 1 at node 0", kOne, -0.5, {masked, masked, twoThirds(0), masked}},
    {"count 1 at hi", kOne, 1.0, {masked, masked, masked, outer(0)}},
    {"count 0", {0, 10, 0}, 3.0, {masked, masked, masked, masked}},
    {"hi equal to lo, x equal too", kFlat, 2.0, {masked, masked, masked, masked}},
    {"hi equal to lo, x above", kFlat, 3.0, {masked, masked, masked, masked}},
    {"hi equal to lo, x below", kFlat, 1.0, {masked, masked, masked, masked}},
    {"hi equal to lo, count 0", {2, 2, 0}, 2.0, {masked, masked, masked, masked}},
    {"hi below lo, at lo", kMirrored, 10.0, {outer(2), inner(1), inner(0), masked}},
    {"hi below lo, node 6", kMirrored, 4.5, {zeroAt(8), sixth(7), twoThirds(6), sixth(5)}},
    {"NaN", kTen, kNaN, {masked, masked, masked, masked}},
    {"+inf", kTen, kInf, {masked, masked, masked, masked}},
    {"-inf", kTen, -kInf, {masked, masked, masked, masked}},
    {"lo NaN", {kNaN, 10, 10}, 1.0, {masked, masked, masked, masked}},
    {"three steps below lo", kTen, -3.5, {masked, masked, masked, masked}},
    {"two steps above hi", kTen, 12.0, {masked, masked, masked, masked}},
    {"far away", kTen, 1e300, {masked, masked, masked, masked}},
    // floor(u) = 2^31 and -2^31 - 1 lie outside int32; -2^31 itself fits, but
    // its k - 1 does not (and every node is negative anyway).
    {"floor(u) = 2^31", kHuge, 2147483648.0, {masked, masked, masked, masked}},
    {"floor(u) = -2^31 - 1", kTen, -2147483649.0, {masked, masked, masked, masked}},
    {"floor(u) = -2^31", kTen, -2147483648.5, {masked, masked, masked, masked}},
    {"k = INT32_MAX",
     kHuge,
     2147483647.0,
     {masked, masked, inner(kInt32Max), outer(kInt32Max - 1)}},
    // k + 2 is not representable, k + 1 equals the count.
    {"k = INT32_MAX - 1, count INT32_MAX",
     kLargest,
     2147483646.0,
     {masked, masked, inner(kInt32Max - 1), outer(kInt32Max - 2)}},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StencilCase& c, std::ostream* os) {
    *os << c.name;
}

class StencilTable : public ::testing::TestWithParam<StencilCase> {};

TEST_P(StencilTable, NodesAndWeights) {
    const StencilCase& c = GetParam();
    const GridAxis axis = gridAxis(c.axis.lo, c.axis.hi, c.axis.count);
    for (bool wantSlopes : {false, true}) {
        SCOPED_TRACE(wantSlopes ? "with slopes" : "without slopes");
        const AxisStencil s = axisStencil(c.x, axis, wantSlopes);
        for (int slot = 0; slot < 4; ++slot) {
            SCOPED_TRACE(::testing::Message() << "slot " << slot);
            const Slot& want = c.slot[slot];
            EXPECT_EQ(s.node[slot], want.node);
            if (want.maxUlps == 0) {
                EXPECT_EQ(bitsOf(s.weight[slot]), bitsOf(want.weight))
                    << s.weight[slot] << " vs " << want.weight;
            } else {
                EXPECT_LE(ulpDistance(s.weight[slot], want.weight), want.maxUlps)
                    << std::hexfloat << s.weight[slot] << " vs " << want.weight;
            }
            // A masked slot carries no slope either, and the zero-weight slot at
            // t = 0 has the slope t^2 / 2 = +0.
            if (wantSlopes && want.maxUlps == 0) {
                EXPECT_EQ(bitsOf(s.slope[slot]), bitsOf(0.0));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, StencilTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StencilCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name + "_" + std::to_string(info.index);
                         });

TEST(Stencil, SixthIsTheNearestDouble) {
    EXPECT_EQ(bitsOf(plumegrid::kSixth), 0x3FC5555555555555ull);
}

TEST(Stencil, MiddleWeightAtNodeCentreIsOneUlpAboveTwoThirds) {
    // 1 - 1/6 rounds, and the remainder that forms the middle weight carries it.
    const AxisStencil s = axisStencil(4.5, gridAxis(0, 10, 10), false);
    EXPECT_EQ(bitsOf(s.weight[2]), bitsOf(2.0 / 3) + 1);
}

// Slopes at t = 0.5 and t = 0 are small dyadic fractions and every operation
// on the way is exact, so the bits are known.
struct SlopeCase {
    const char* name;
    double x; // on lo 0, hi 10, count 10
    std::int32_t k;
    double slope[4];
};

TEST(Stencil, SlopesAtHalfAndAtNodeCentre) {
    const SlopeCase cases[] = {
        {"t = 0.5", 5.0, 5, {1.0 / 8, 5.0 / 8, -5.0 / 8, -1.0 / 8}},
        {"t = 0", 4.5, 5, {0.0, 0.5, 0.0, -0.5}},
    };
    const GridAxis axis = gridAxis(0, 10, 10);
    for (const SlopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AxisStencil s = axisStencil(c.x, axis, true);
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(s.node[slot], c.k + 2 - slot);
            EXPECT_EQ(bitsOf(s.slope[slot]), bitsOf(c.slope[slot]))
                << "slot " << slot << ": " << s.slope[slot];
        }
    }
}

TEST(Stencil, WeightJustBelowOneIsSlightlyNegativeAndKept) {
    // u = 2 - 2^-52: k = 1 and t = 1 - 2^-52. The last weight, (1 - t)^3 / 6 in
    // exact arithmetic, cancels to about -2.8e-17; node 0 is inside, so the
    // slot stays unmasked with that value.
    const AxisStencil s = axisStencil(1.5 - 0x1p-52, gridAxis(0, 10, 10), false);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(s.node[slot], 3 - slot);
    EXPECT_LT(s.weight[3], 0.0);
    EXPECT_NEAR(s.weight[3], -2.8e-17, 0.1e-17);
    EXPECT_NEAR(s.weight[0], 1.0 / 6, 1e-15);
    EXPECT_NEAR(s.weight[1], 2.0 / 3, 1e-15);
    EXPECT_NEAR(s.weight[2], 1.0 / 6, 1e-15);
}

// Over many positions well inside the grid: the node numbers follow floor(u),
// the weights and slopes are the uniform cubic B-spline and its derivative,
// the weights sum to one and the slopes to zero (both up to rounding).
TEST(Stencil, MatchesClosedFormCubicsInside) {
    const GridAxis axis = gridAxis(-1.25, 3.75, 40); // step 0.125
    std::mt19937_64 rng(20261222);
    // u in [1.5, count - 2.5]: all four nodes inside.
    std::uniform_real_distribution<double> pick(-1.25 + 0.125, 3.75 - 3 * 0.125);
    for (int n = 0; n < 2000; ++n) {
        const double x = pick(rng);
        const double u = (x - axis.lo) / axis.step + 0.5;
        const double t = u - std::floor(u);
        const int k = static_cast<int>(std::floor(u));
        const double w[4] = {t * t * t / 6, (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6,
                             (3 * t * t * t - 6 * t * t + 4) / 6, (1 - t) * (1 - t) * (1 - t) / 6};
        const double d[4] = {t * t / 2, (-3 * t * t + 2 * t + 1) / 2, (3 * t * t - 4 * t) / 2,
                             -(1 - t) * (1 - t) / 2};

        const AxisStencil s = axisStencil(x, axis, true);
        SCOPED_TRACE(::testing::Message() << std::hexfloat << "x = " << x);
        double weightSum = 0, slopeSum = 0;
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(s.node[slot], k + 2 - slot);
            EXPECT_NEAR(s.weight[slot], w[slot], 1e-15);
            EXPECT_NEAR(s.slope[slot], d[slot], 1e-15);
            weightSum += s.weight[slot];
            slopeSum += s.slope[slot];
        }
        EXPECT_NEAR(weightSum, 1.0, 1e-15);
        EXPECT_NEAR(slopeSum, 0.0, 1e-15);
    }
}

} // namespace
