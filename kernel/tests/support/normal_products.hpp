// J' * (J * Y) on the scalar path alone, as the two products in turn: the
// reference the tests and benchmarks compare the entry points with.
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/variables.hpp"
#include "scalar_products.hpp"

#include <cstdint>

namespace plumegrid::scalar {

inline void jacobianNormalTimes(const SplineCall& call, const double* Y, std::uint64_t columns,
                                double* scratch, double* W) {
    scalar::jacobianTimes(call, Y, columns, scratch);
    scalar::jacobianTransposeTimes(call, scratch, columns, W, nullptr);
}

inline void jacobianNormalTimes(const SplineCall& call, Variables v, const double* Y,
                                std::uint64_t columns, double* scratch, double* W) {
    scalar::jacobianTimes(call, v, Y, columns, scratch);
    scalar::jacobianTransposeTimes(call, v, scratch, columns, W);
}

} // namespace plumegrid::scalar
