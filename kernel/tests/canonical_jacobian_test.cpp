// The canonical Jacobian against an independent canonicalisation of the fixed
// layout, done the way GNU Octave 7.3's find/sparse copy does it (measured):
// the stored entries of a column in stored order, explicit zeros included,
// stably sorted by row; repeated rows summed in that order, where of two NaNs
// the later one's bits survive; then every +0 or -0 sum dropped. Plus the
// density, the scalar reference against the dispatching entry, and a few
// columns whose contents follow from the mathematics alone.
#include "planned.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "scalar_canonical.hpp"
#include "scalar_density.hpp"

#include "bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using plumegrid::BasicSparseView;
using plumegrid::GridSpec;
using plumegrid::splineCall;

using plumegrid::testing::bitsOf;
using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;
using plumegrid::testing::poison;

template <typename Index> struct Csc {
    std::vector<Index> colStart, rows;
    std::vector<double> values;
};

template <typename Index> bool sameMatrix(const Csc<Index>& a, const Csc<Index>& b) {
    if (a.colStart != b.colStart || a.rows != b.rows || a.values.size() != b.values.size())
        return false;
    for (std::size_t e = 0; e < a.values.size(); ++e)
        if (bitsOf(a.values[e]) != bitsOf(b.values[e])) return false;
    return true;
}

// splineDensityJacobian's fixed layout, canonicalised as the host copy does.
template <typename Index>
Csc<Index> hostCopyOfFixedLayout(const std::vector<double>& td, const std::vector<double>& rd,
                                 const GridSpec& g, std::vector<double>* density = nullptr,
                                 const double* masses = nullptr) {
    const std::size_t n = td.size();
    std::vector<double> d(g.cells()), values(16 * n);
    std::vector<Index> rows(16 * n), colStart(n + 1);
    const BasicSparseView<Index> view{values.data(),
                                      rows.data(),
                                      colStart.data(),
                                      static_cast<Index>(16 * n),
                                      static_cast<Index>(g.cells()),
                                      static_cast<Index>(n)};
    if (masses) {
        plumegrid::SplineCall call = splineCall(td.data(), rd.data(), n, g);
        call.mass = masses;
        plumegrid::planned::splineDensityJacobian(call, d.data(), view);
    } else {
        plumegrid::planned::splineDensityJacobian(td.data(), rd.data(), n, g.tdLo, g.tdHi,
                                                  g.tdCount, g.rdLo, g.rdHi, g.rdCount, d.data(),
                                                  view);
    }
    if (density != nullptr) *density = d;
    Csc<Index> c;
    c.colStart.push_back(0);
    for (std::size_t col = 0; col < n; ++col) {
        std::vector<int> order(16);
        std::iota(order.begin(), order.end(), 0);
        const std::size_t base = static_cast<std::size_t>(colStart[col]);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return rows[base + a] < rows[base + b]; });
        for (int k = 0; k < 16;) {
            const Index row = rows[base + order[k]];
            double sum = values[base + order[k]];
            for (++k; k < 16 && rows[base + order[k]] == row; ++k) {
                const double v = values[base + order[k]];
                sum = std::isnan(v) ? v : sum + v;
            }
            if (sum != 0.0) {
                c.rows.push_back(row);
                c.values.push_back(sum);
            }
        }
        c.colStart.push_back(static_cast<Index>(c.rows.size()));
    }
    return c;
}

// Buffers poisoned, with room for 16 entries per sample and a guard each.
template <typename Index> struct Output {
    Csc<Index> matrix;
    std::vector<double> density;
    Index returned;
};

enum class Path { Entry, Scalar };

template <typename Index>
Output<Index> canonical(const std::vector<double>& td, const std::vector<double>& rd,
                        const GridSpec& g, bool withDensity, Path path = Path::Entry,
                        const double* masses = nullptr) {
    const std::size_t n = td.size();
    std::vector<double> density(g.cells() + 1, poison<double>()),
        values(16 * n + 1, poison<double>());
    std::vector<Index> rows(16 * n + 1, poison<Index>()), colStart(n + 2, poison<Index>());
    const BasicSparseView<Index> view{values.data(),
                                      rows.data(),
                                      colStart.data(),
                                      static_cast<Index>(16 * n),
                                      static_cast<Index>(g.cells()),
                                      static_cast<Index>(n)};
    plumegrid::SplineCall call = splineCall(td.data(), rd.data(), n, g);
    call.mass = masses;
    double* d = withDensity ? density.data() : nullptr;
    Output<Index> run;
    if (path == Path::Entry) {
        run.returned = plumegrid::planned::canonicalJacobian(call, d, view);
    } else {
        if (d) plumegrid::scalar::splineDensity(call, d);
        run.returned = plumegrid::scalar::canonicalColumns(call, view);
    }
    EXPECT_EQ(colStart[n + 1], poison<Index>()) << "wrote past the column starts";
    const std::size_t stored = static_cast<std::size_t>(colStart[n]);
    EXPECT_EQ(run.returned, colStart[n]);
    EXPECT_LE(stored, 16 * n);
    for (std::size_t e = stored; e <= 16 * n; ++e) {
        EXPECT_EQ(bitsOf(values[e]), bitsOf(poison<double>())) << "value written at " << e;
        EXPECT_EQ(rows[e], poison<Index>()) << "row written at " << e;
    }
    EXPECT_EQ(bitsOf(density.back()), bitsOf(poison<double>())) << "wrote past the grid";
    if (!withDensity) {
        for (double v : density)
            EXPECT_EQ(bitsOf(v), bitsOf(poison<double>())) << "touched the grid";
    }
    density.pop_back();
    colStart.pop_back();
    run.matrix = {colStart, std::vector<Index>(rows.begin(), rows.begin() + stored),
                  std::vector<double>(values.begin(), values.begin() + stored)};
    run.density = density;
    return run;
}

struct Case {
    std::string name;
    std::vector<double> td, rd;
    GridSpec grid;
};

// A 21 x 15 grid, TD step 1 from -1, RD step 1 from 0.
constexpr GridSpec kGrid{-1.0, 20.0, 21, 0.0, 15.0, 15};
constexpr double kTiny = 4.9406564584124654e-324; // 2^-1074

std::vector<double> spread(int n, double lo, double width, double phase) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = lo + width * std::fmod((i + 1) * phase, 1.0);
    return x;
}

std::vector<double> scaled(double factor, std::vector<double> x) {
    for (double& v : x)
        v *= factor;
    return x;
}

std::vector<Case> cases() {
    std::vector<Case> c = {
        {"interior", spread(40, 0.3, 18.0, 0.618), spread(40, 0.4, 12.0, 0.755), kGrid},
        {"every border and corner",
         {-1, 20, -1.2, 20.3, -3, 22, -1, 20, 5, 5, 5, 5, -1, 20, -1, 20, -0.9, 19.9, -2.4, 21.4},
         {7, 7, 7, 7, 7, 7, 0, 0, 0, 15, -0.5, 15.4, 0, 15, 15, 0, 0.2, 14.8, -1.4, 16.4},
         kGrid},
        {"masked: NaN, infinite, far away",
         {kNaN, 5, 5, kInf, -kInf, 5, 1e300, -1e300, 5},
         {5, kNaN, 40, 5, 5, -kInf, 5, 5, -1e300},
         kGrid},
        {"rdHi == rdLo", {2, 5, -1, 20}, {3, 3, 3, 4}, {-1.0, 20.0, 21, 3.0, 3.0, 15}},
        {"tdHi == tdLo: every value NaN",
         {2, 5, -1, 3},
         {3, 7, 0, 15},
         {3.0, 3.0, 21, 0.0, 15.0, 15}},
        {"tdLo NaN", {2, 5}, {3, 7}, {kNaN, 3.0, 21, 0.0, 15.0, 15}},
        {"tiny tdStep, t = 1/2: Inf and NaN",
         scaled(kTiny, {0, 1, 3, 7, 19, 20, 39, 40}),
         {0, 3, 7.5, 15, 1, 2, 3, 14.9},
         {0.0, 20 * kTiny, 20, 0.0, 15.0, 15}},
        {"tiny tdStep, t = 0: Inf and NaN",
         scaled(kTiny, {1, 3, 5, 37, 39, 41, 2}),
         {0.5, 3, 7.5, 13.5, 14.5, 1, 2},
         {0.0, 40 * kTiny, 20, 0.0, 15.0, 15}},
        {"tiny negative tdStep",
         scaled(-kTiny, {1, 3, 5, 37, 39, 41, 2}),
         {0.5, 3, 7.5, 13.5, 14.5, 1, 2},
         {0.0, -40 * kTiny, 20, 0.0, 15.0, 15}},
        {"t = 0 on both axes: exact zero slopes and weights",
         {0.5, 1.5, 2.5, 5.5, 17.5, 18.5, 19.5},
         {0.5, 1.5, 2.5, 6.5, 12.5, 13.5, 14.5},
         {0.0, 20.0, 20, 0.0, 15.0, 15}},
        {"mirrored TD axis",
         spread(30, -21, 23.0, 0.618),
         spread(30, -1, 17.0, 0.755),
         {20.0, -1.0, 21, 0.0, 15.0, 15}},
        {"one node per axis", {0.2, 0.5, 1, -0.5}, {0.3, 0.5, 0, 1.4}, {0.0, 1.0, 1, 0.0, 1.0, 1}},
        {"2 x 3 nodes", {0.2, 0.5, 1, 1.9}, {0.3, 0.5, 0, 2.9}, {0.0, 2.0, 2, 0.0, 3.0, 3}},
        {"3 x 2 nodes, a step of 1e-300",
         scaled(1e-300, {0.2, 0.5, 1, 2.9, 1.5}),
         {0.3, 0.5, 0, 1.9, 1.0},
         {0.0, 3e-300, 3, 0.0, 2.0, 2}},
        {"huge tdStep: tiny values",
         {1e300, -1e300, 3e299},
         {3, 7, 8},
         {-1e301, 1e301, 9, 0.0, 15.0, 15}},
        {"no samples", {}, {}, kGrid},
    };
    // Randomised, a fifth of them near or beyond a border.
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> tdU(-3.0, 22.0), rdU(-2.0, 17.0);
    Case random{"random", {}, {}, kGrid};
    for (int i = 0; i < 2000; ++i) {
        random.td.push_back(tdU(rng));
        random.rd.push_back(rdU(rng));
    }
    c.push_back(random);
    return c;
}

template <typename Index> void checkAgainstHostCopy(const Case& c, const double* masses = nullptr) {
    SCOPED_TRACE(c.name);
    std::vector<double> fixedD;
    const Csc<Index> want = hostCopyOfFixedLayout<Index>(c.td, c.rd, c.grid, &fixedD, masses);
    for (Path path : {Path::Entry, Path::Scalar}) {
        SCOPED_TRACE(path == Path::Entry ? "entry" : "scalar reference");
        const Output<Index> withD = canonical<Index>(c.td, c.rd, c.grid, true, path, masses);
        EXPECT_TRUE(sameMatrix(withD.matrix, want));
        ASSERT_EQ(withD.density.size(), fixedD.size());
        for (std::size_t k = 0; k < fixedD.size(); ++k)
            ASSERT_EQ(bitsOf(withD.density[k]), bitsOf(fixedD[k])) << "density cell " << k;
        EXPECT_TRUE(
            sameMatrix(canonical<Index>(c.td, c.rd, c.grid, false, path, masses).matrix, want));
    }
}

TEST(CanonicalJacobian, IsTheHostCopyOfTheFixedLayoutInt32) {
    for (const Case& c : cases())
        checkAgainstHostCopy<std::int32_t>(c);
}

TEST(CanonicalJacobian, IsTheHostCopyOfTheFixedLayoutInt64) {
    for (const Case& c : cases())
        checkAgainstHostCopy<std::int64_t>(c);
}

// With masses each column has its own slope factor, mass / tdStep:
// zero masses (every value +-0, dropped), negative ones, tiny and huge ones
// whose factor underflows or overflows.
TEST(CanonicalJacobian, IsTheHostCopyOfTheWeightedFixedLayout) {
    const double kinds[] = {0.25, -3.0, 0.0, -0.0, 1e-310, 1e300, 7.5e-3, 2.0};
    for (const Case& c : cases()) {
        std::vector<double> w(c.td.size());
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = kinds[(i * 5 + 1) % std::size(kinds)];
        checkAgainstHostCopy<std::int32_t>(c, w.data());
        checkAgainstHostCopy<std::int64_t>(c, w.data());
    }
}

// The host copy is canonical: ascending rows within a column, no zero.
TEST(CanonicalJacobian, StorageIsCanonical) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Csc<std::int64_t> m = canonical<std::int64_t>(c.td, c.rd, c.grid, false).matrix;
        for (std::size_t col = 0; col + 1 < m.colStart.size(); ++col) {
            for (auto e = m.colStart[col]; e < m.colStart[col + 1]; ++e) {
                EXPECT_NE(m.values[e], 0.0);
                EXPECT_GE(m.rows[e], 0);
                EXPECT_LT(static_cast<std::uint64_t>(m.rows[e]), c.grid.cells());
                if (e > m.colStart[col]) {
                    EXPECT_LT(m.rows[e - 1], m.rows[e]);
                }
            }
        }
    }
}

// A sample with all 16 slots inside and no zero value: fixed entry 4 j + m
// lands at 4 (3 - m) + (3 - j), both slot loops reversed and their nesting
// swapped.
TEST(CanonicalJacobian, InteriorColumnIsTheFixedColumnPermuted) {
    const std::vector<double> td{7.3}, rd{4.6};
    std::vector<double> d(kGrid.cells()), values(16);
    std::vector<std::int32_t> rows(16), colStart(2);
    plumegrid::planned::splineDensityJacobian(
        td.data(), rd.data(), 1, kGrid.tdLo, kGrid.tdHi, kGrid.tdCount, kGrid.rdLo, kGrid.rdHi,
        kGrid.rdCount, d.data(),
        plumegrid::SparseView{values.data(), rows.data(), colStart.data(), 16,
                              static_cast<std::int32_t>(kGrid.cells()), 1});
    const Csc<std::int32_t> m = canonical<std::int32_t>(td, rd, kGrid, false).matrix;
    ASSERT_EQ(m.rows.size(), 16u);
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(m.rows[4 * (3 - k) + (3 - j)], rows[4 * j + k]);
            EXPECT_EQ(bitsOf(m.values[4 * (3 - k) + (3 - j)]), bitsOf(values[4 * j + k]));
        }
    }
}

// Columns whose contents the stencil mathematics fixes without the kernel.
TEST(CanonicalJacobian, ColumnsKnownFromTheMathematics) {
    // TD step 1 from 0, RD step 1 from 0, 20 x 15; one sample (N = 1).
    const GridSpec g{0.0, 20.0, 20, 0.0, 15.0, 15};
    // t = 0 on both axes (x = j - 1/2, k = j + 1): TD slopes 0, 1/2, 0, -1/2
    // and RD weights 0, 1/6, 2/3, 1/6 on nodes k+2 .. k-1: 2 x 3 nonzero
    // products, on TD nodes 5 and 7 and RD nodes 6, 7, 8.
    Csc<std::int32_t> m = canonical<std::int32_t>({5.5}, {6.5}, g, false).matrix;
    ASSERT_EQ(m.rows.size(), 6u);
    const std::int32_t wantRows[6] = {5 + 20 * 6, 7 + 20 * 6, 5 + 20 * 7,
                                      7 + 20 * 7, 5 + 20 * 8, 7 + 20 * 8};
    const double wantValues[6] = {-0.5 / 6, 0.5 / 6, -0.5 * 4 / 6, 0.5 * 4 / 6, -0.5 / 6, 0.5 / 6};
    for (int e = 0; e < 6; ++e) {
        EXPECT_EQ(m.rows[e], wantRows[e]);
        EXPECT_NEAR(m.values[e], wantValues[e], 1e-16);
    }
    // A NaN on either axis, or both counts' slots outside: an empty column.
    for (auto [td, rd] : {std::pair{kNaN, 3.0}, {3.0, kNaN}, {-9.0, 3.0}, {3.0, 99.0}}) {
        EXPECT_EQ(canonical<std::int32_t>({td}, {rd}, g, false).matrix.rows.size(), 0u);
    }
    // tdHi == tdLo: every TD slot is masked and invNh infinite, so the column
    // holds NaN on node 0 of TD in the row of each RD node the sample reaches
    // (6 to 9, the zero weight on node 9 included: NaN times 0 is NaN).
    m = canonical<std::int32_t>({3.0}, {6.5}, {1.0, 1.0, 20, 0.0, 15.0, 15}, false).matrix;
    ASSERT_EQ(m.rows.size(), 4u);
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(m.rows[e], 20 * (6 + e));
        EXPECT_TRUE(std::isnan(m.values[e]));
    }
    // Three samples, the middle one outside: its column is empty, the column
    // starts count the others' entries.
    m = canonical<std::int32_t>({5.3, -50, 7.3}, {4.6, 4.6, 4.6}, g, false).matrix;
    EXPECT_EQ(m.colStart, (std::vector<std::int32_t>{0, 16, 16, 32}));
}

// The dispatching entry against the scalar reference on grids on both sides
// of every size threshold of the vector path, samples in arrival order and
// sorted, many near the borders.
TEST(CanonicalJacobian, EntryMatchesScalarReference) {
    std::mt19937_64 rng(99);
    for (std::uint64_t side : {4u, 9u, 64u, 256u, 400u, 1024u}) {
        const GridSpec g{0.0, 1.0, side, -0.5, 1.5, side + 3};
        std::uniform_real_distribution<double> tdU(-0.05, 1.05), rdU(-0.6, 1.6);
        std::vector<double> td(997), rd(997);
        for (std::size_t i = 0; i < td.size(); ++i) {
            td[i] = tdU(rng);
            rd[i] = rdU(rng);
        }
        for (bool sorted : {false, true}) {
            if (sorted) std::sort(td.begin(), td.end());
            SCOPED_TRACE("side " + std::to_string(side) + (sorted ? " sorted" : ""));
            for (bool withD : {false, true}) {
                const Output<std::int64_t> a =
                    canonical<std::int64_t>(td, rd, g, withD, Path::Entry);
                const Output<std::int64_t> b =
                    canonical<std::int64_t>(td, rd, g, withD, Path::Scalar);
                EXPECT_TRUE(sameMatrix(a.matrix, b.matrix));
                if (withD) {
                    for (std::size_t k = 0; k < a.density.size(); ++k)
                        ASSERT_EQ(bitsOf(a.density[k]), bitsOf(b.density[k])) << "cell " << k;
                }
            }
        }
    }
}

} // namespace
