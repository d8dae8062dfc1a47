// Whether every value of a per-sample input is finite: the masses of a
// weighted call (the user's weights) and the operands of J * Y by bands, where a masked slot's
// +-0 times a NaN or infinity would reach node 0. Every such call reads the
// whole input once more for it, so it goes at memory speed.
#pragma once

#include <cstdint>

namespace plumegrid {

// The AVX2 form where the processor has it, the portable one otherwise.
bool allFinite(const double* v, std::uint64_t count);

} // namespace plumegrid
