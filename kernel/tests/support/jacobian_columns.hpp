// Every column of the fixed-layout Jacobian with respect to TD or RD, on the
// scalar path: the matrices the products are defined by, which tests and the
// fixed-layout probe module materialise (no production path forms J_RD).
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/sparse_view.hpp"
#include "scalar_density.hpp"

#include <cstdint>

namespace plumegrid::scalar {

// The final column start included.
template <typename Index>
void jacobianColumns(const SplineCall& c, engine::Axis axis, BasicSparseView<Index> jacobian) {
    for (std::uint64_t i = 0; i < c.sampleCount; ++i)
        writeColumn(c, i, jacobian, axis);
    jacobian.colStart[c.sampleCount] = static_cast<Index>(16 * c.sampleCount);
}

} // namespace plumegrid::scalar
