// The index widths the hosts use for sparse matrices: int32 in the 32-bit
// interface, int64 elsewhere. X(Index) once per width, for explicit
// instantiations and their extern declarations.
#pragma once

#include <cstdint>

#define PLUMEGRID_FOR_INDEX_WIDTHS(X) X(std::int32_t) X(std::int64_t)
