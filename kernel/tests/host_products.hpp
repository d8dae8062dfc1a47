// A host's products of a stored sparse matrix with a full one, as GNU
// Octave forms them at top level (measured in Octave 7.3), and exact
// comparisons of their results: what the matrix-free products are tested
// against.
#pragma once

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace plumegrid::testing {

// The stored Jacobian, as a host holds it after [~, J] = plumeGrid(...).
struct Stored {
    std::vector<double> values;
    std::vector<std::int64_t> rows, colStart;
};

// J' * G: per column, +0.0 plus value * G(row) over the stored entries in order.
inline std::vector<double> transposeTimes(const Stored& j, std::size_t rows,
                                          const std::vector<double>& G, std::size_t columns) {
    const std::size_t n = j.colStart.size() - 1;
    std::vector<double> out(n * columns);
    for (std::size_t k = 0; k < columns; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::int64_t e = j.colStart[i]; e < j.colStart[i + 1]; ++e)
                sum += G[j.rows[e] + rows * k] * j.values[e];
            out[i + n * k] = sum;
        }
    return out;
}

// J * Y: zeroed result, samples in order, entries in storage order.
inline std::vector<double> times(const Stored& j, std::size_t rows, const std::vector<double>& Y,
                                 std::size_t columns) {
    const std::size_t n = j.colStart.size() - 1;
    std::vector<double> out(rows * columns, 0.0);
    for (std::size_t k = 0; k < columns; ++k)
        for (std::size_t i = 0; i < n; ++i)
            for (std::int64_t e = j.colStart[i]; e < j.colStart[i + 1]; ++e)
                out[j.rows[e] + rows * k] += Y[i + n * k] * j.values[e];
    return out;
}

// Equal bits, or NaN in both: the payload of a NaN depends on which operand
// of a product carried it, which the host's order does not pin down.
inline ::testing::AssertionResult sameValues(const std::vector<double>& got,
                                             const std::vector<double>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (std::size_t e = 0; e < got.size(); ++e) {
        if (std::isnan(got[e]) && std::isnan(want[e])) continue;
        if (bitsOf(got[e]) != bitsOf(want[e]))
            return ::testing::AssertionFailure()
                   << "element " << e << ": " << got[e] << " (0x" << std::hex << bitsOf(got[e])
                   << "), want " << want[e] << " (0x" << bitsOf(want[e]) << ")";
    }
    return ::testing::AssertionSuccess();
}

// A buffer of `size` poisoned elements plus one guard that must survive.
struct Output {
    std::vector<double> data;
    explicit Output(std::size_t size) : data(size + 1, poison<double>()) {}
    double* get() { return data.data(); }
    std::vector<double> result() {
        EXPECT_EQ(bitsOf(data.back()), bitsOf(poison<double>())) << "wrote past the output";
        return std::vector<double>(data.begin(), data.end() - 1);
    }
};

} // namespace plumegrid::testing
