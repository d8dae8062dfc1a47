// Compressed-column view of a host sparse matrix with room for exactly 16
// entries per column: what the Jacobian entry points fill. Index is int32 for
// the 32-bit host interface and the host's own index type (int64 in GNU
// Octave) elsewhere; the stored values do not depend on it.
#pragma once

#include <cstdint>

namespace plumegrid {

template <typename Index> struct BasicSparseView {
    double* values;  // capacity entries
    Index* rowIndex; // capacity entries
    Index* colStart; // cols + 1 entries
    Index capacity;  // 16 * sampleCount
    Index rows;      // tdCount * rdCount
    Index cols;      // sampleCount
};

using SparseView = BasicSparseView<std::int32_t>;

} // namespace plumegrid
