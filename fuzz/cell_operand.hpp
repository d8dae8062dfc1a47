// What the fuzz forms of the modules that take one operand with a row per
// grid cell (plumeGridGrad's G, plumeGridInterp's F) and make every output
// N x K share: their calls, their common seeds and the checks that come
// before each module's own reference.
#pragma once

#include "fuzz_module.hpp"

#include <optional>
#include <vector>

namespace plumegrid::fuzz::cell_operand {

// The eight shared arguments, then the operand (rows x cols, kind).
CallWriter call(int nlhs, int inputs, const std::vector<double>& td, const std::vector<double>& rd,
                const SeedGrid& grid, int rows, int cols, const std::vector<double>& values,
                Kind kind = Kind::Double);

// The seeds every such module has, each call with `nlhs` outputs where the
// case is not about the output count; the operand's own cases are named after
// `letter` (g-rows-7, f-single, ...).
void writeSeeds(const SeedWriter& out, int inputs, int nlhs, char letter);

// Every check of a call before the module's reference: the count rules, a
// refusal, the host's out-of-memory error only for outputs past the
// allocation limit; for an accepted call, the operand's rows and the outputs
// created, and empty outputs when the operand has no columns. Returns the
// operand when there is something left to compare.
std::optional<std::vector<double>> checkBeforeReference(const FuzzModule& m, const Call& c,
                                                        const matlab_standin::CallResult& r);

} // namespace plumegrid::fuzz::cell_operand
