// How much room a sparse output keeps once the kernel has stored fewer
// entries than were asked for (the canonical Jacobian drops the slots of
// samples near the grid's edge): shared by every host adapter, so that every
// form returns the same nzmax.
#pragma once

#include <algorithm>

namespace plumegrid::gateway {

// All of its room while less than a fifth of it would be freed, as GNU
// Octave keeps the slack of its own sparse arrays rather than copy them;
// otherwise the stored count, at least one (hosts keep room for one entry).
// Keeping the room means returning the arrays the kernel wrote into, with no
// copy; the room above the stored entries is then zeroed, as a host's own
// room is.
template <typename Index> Index keptRoom(Index capacity, Index stored) {
    if (stored >= capacity - capacity / 5) return capacity;
    return std::max<Index>(stored, 1);
}

// Room [stored, room) of a sparse output's values and row numbers: zeros on
// row 0, the host's own fill for room it has not used.
template <typename Index> void zeroRoom(double* values, Index* rows, Index stored, Index room) {
    if (room > stored) {
        std::fill(values + stored, values + room, 0.0);
        std::fill(rows + stored, rows + room, Index(0));
    }
}

} // namespace plumegrid::gateway
