// What the product modules' checkers compare with: the products formed from
// the materialised fixed-layout Jacobian, the way the host's sparse-times-full
// product forms them, and the decoding both checkers share.
#pragma once

#include "fuzz_module.hpp"
#include "plumegrid/density.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plumegrid::fuzz::products {

struct Stored {
    std::vector<double> values;
    std::vector<std::int32_t> rows;
};

inline Stored materialise(const std::vector<double>& td, const std::vector<double>& rd,
                          const Grid& g) {
    const std::size_t n = td.size(), cells = static_cast<std::size_t>(g.cells);
    Stored j{std::vector<double>(16 * n), std::vector<std::int32_t>(16 * n)};
    std::vector<std::int32_t> colStart(n + 1);
    std::vector<double> density(cells);
    const SparseView view{j.values.data(),      j.rows.data(),       colStart.data(),
                          std::int32_t(16 * n), std::int32_t(cells), std::int32_t(n)};
    splineDensityJacobian(td.data(), rd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi,
                          g.rdCount, density.data(), view);
    return j;
}

// J' * Y (Y: cells x K): per column, +0.0 plus value * Y(row) in stored order.
inline std::vector<double> transposeTimes(const Stored& j, std::size_t cells,
                                          const std::vector<double>& Y, std::size_t K) {
    const std::size_t n = j.values.size() / 16;
    std::vector<double> out(n * K);
    for (std::size_t k = 0; k < K; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::size_t e = 16 * i; e < 16 * i + 16; ++e)
                sum += Y[std::size_t(j.rows[e]) + cells * k] * j.values[e];
            out[i + n * k] = sum;
        }
    return out;
}

// J * Y (Y: N x K): zeroed result, samples in order, entries in stored order.
inline std::vector<double> times(const Stored& j, std::size_t cells, const std::vector<double>& Y,
                                 std::size_t K) {
    const std::size_t n = j.values.size() / 16;
    std::vector<double> out(cells * K, 0.0);
    for (std::size_t k = 0; k < K; ++k)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t e = 16 * i; e < 16 * i + 16; ++e)
                out[std::size_t(j.rows[e]) + cells * k] += Y[i + n * k] * j.values[e];
    return out;
}

// A full real double output of rows x cols equal to want, NaNs by position.
inline void requireOutput(const mxArray* out, std::size_t rows, std::size_t cols,
                          const std::vector<double>& want, const char* what) {
    require(out && mxIsDouble(out) && !mxIsSparse(out) && !mxIsComplex(out),
            "an output is not real full double");
    require(matlab_standin::rowsOf(out) == rows && matlab_standin::colsOf(out) == cols,
            "an output has the wrong size");
    const double* got = mxGetPr(out);
    for (std::size_t e = 0; e < want.size(); ++e) {
        if (std::isnan(got[e]) && std::isnan(want[e])) continue;
        require(std::memcmp(&got[e], &want[e], sizeof(double)) == 0, what);
    }
}

// An accepted operand: a real full two-dimensional double matrix.
inline std::vector<double> acceptedOperand(const mxArray* a) {
    require(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
                mxGetNumberOfDimensions_700(a) == 2,
            "accepted an operand that is not a real full double matrix");
    return samplesOf(a);
}

// What both modules' seeds are made of.
struct SeedSet {
    // 4 x 2 cells: operands of at most 8 rows, the largest shape the encoding
    // has; and the same cells with tdHi == tdLo.
    SeedGrid grid{0, 4, 4, 0, 3, 2}, flatTd{2, 2, 4, 0, 3, 2};
    // Inside, on a border, outside, NaN, infinite.
    std::vector<double> td = {0.7, 2.2, 3.1, -1.0, kNaN, 1.5}, rd = {1.1, 0.4, 2.9, 1.0, 1.0, kInf};
    // Well inside, for operands of magnitudes far apart (wide): any other
    // order of the sums gives other bits.
    std::vector<double> inside = {1.1, 1.7, 2.3, 2.9, 1.4, 2.6},
                        mid = {1.4, 1.5, 1.6, 1.45, 1.55, 1.5};
    std::vector<double> wide = {1e16, 1.0, -1e16, 3.0, 1e-5, -7e15, 2.5, 1e15};
    // One value per cell.
    std::vector<double> G = {-1.0, -0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75};
};

} // namespace plumegrid::fuzz::products
