// The variables of a product with the Jacobian (products.hpp), and where a
// transpose product writes: types the entry points and the engine share.
#pragma once

#include "plumegrid/call.hpp"

#include <cstdint>

namespace plumegrid {

// TD (J_TD, products.hpp's J), RD (J_RD: for slot (j, m), same row, value
// T.weight[j] * (invNhRD * R.slope[m])), or both, [TD; RD] (the cells x 2N
// matrix [J_TD, J_RD]). With a user's masses (SplineCall::mass) the slope
// factors are mass[i] / tdStep and mass[i] / rdStep. Products with
// [J_TD, J_RD]:
//  - [J_TD, J_RD] * [Y1; Y2]: all of J_TD * Y1 (samples in order), then all
//    of J_RD * Y2 added into the same zeroed result;
//  - [J_TD, J_RD]' * G = [J_TD' * G; J_RD' * G].
enum class Variables { td, rd, both };

// Rows of Y in a forward product, of the result in a transpose one.
inline std::uint64_t variableRows(const SplineCall& c, Variables v) {
    return v == Variables::both ? 2 * c.sampleCount : c.sampleCount;
}

// Column k of a product's operand Y (variableRows x K) split into what J_TD
// and J_RD multiply: Y's column itself, or its two halves for `both`; null
// for the variable the product leaves out.
struct VariableHalves {
    const double* td;
    const double* rd;
};

inline VariableHalves variableHalves(const SplineCall& c, Variables v, const double* y) {
    if (v == Variables::td) return {y, nullptr};
    if (v == Variables::rd) return {nullptr, y};
    return {y, y + c.sampleCount};
}

// Where a transpose product writes: J_TD' * G into td, J_RD' * G into rd
// (either may be null), column k of each `stride` doubles after column k - 1.
struct GradientOut {
    double* td;
    double* rd;
    std::uint64_t stride;
};

inline GradientOut gradientOut(const SplineCall& c, Variables v, double* out) {
    const std::uint64_t n = c.sampleCount;
    if (v == Variables::td) return {out, nullptr, n};
    if (v == Variables::rd) return {nullptr, out, n};
    return {out, out + n, 2 * n};
}

} // namespace plumegrid
