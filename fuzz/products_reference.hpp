// What the product modules' checkers compare with: the products formed from
// the materialised fixed-layout Jacobian, the way the host's sparse-times-full
// product forms them, and the decoding both checkers share.
#pragma once

#include "density.hpp"
#include "fuzz_module.hpp"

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
    require(host700::rowsOf(out) == rows && host700::colsOf(out) == cols,
            "an output has the wrong size");
    const double* got = mxGetPr(out);
    for (std::size_t e = 0; e < want.size(); ++e) {
        if (std::isnan(got[e]) && std::isnan(want[e])) continue;
        require(std::memcmp(&got[e], &want[e], sizeof(double)) == 0, what);
    }
}

// Valid grid calls the checkers accept as such: samples real full doubles and
// sizes within the 32-bit limits, as the rules demand of any accepted call.
inline Grid acceptedGrid(const Call& c) {
    const auto grid = gridOf(c);
    require(grid.has_value(), "accepted grid arguments that are not numbers or counts");
    for (int k = 0; k < 2; ++k) {
        const mxArray* a = c.inputs[k];
        require(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a),
                "accepted samples that are not real full doubles");
    }
    require(grid->cells <= kInt32Max && grid->samples <= kInt32Max,
            "accepted sizes beyond 32 bits");
    return *grid;
}

// An accepted operand: a real full two-dimensional double matrix.
inline std::vector<double> acceptedOperand(const mxArray* a) {
    require(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
                mxGetNumberOfDimensions_700(a) == 2,
            "accepted an operand that is not a real full double matrix");
    return samplesOf(a);
}

} // namespace plumegrid::fuzz::products
