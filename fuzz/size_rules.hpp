// The argument rules on the records of a fuzzed call under every pair of
// limits a host or build has: 32- and 64-bit indices, 32- and 64-bit address
// spaces. A call the rules accept must fit every buffer its module makes, one
// they refuse for a size must not, by the harness's own 128-bit arithmetic;
// under the stand-in's own limits their verdict must be the module's. This is
// how the 32-bit stand-in's sizes (up to (2^31 - 1)^2 cells x columns) reach
// the limits of a 64-bit host.
#pragma once

#include "arguments.hpp"
#include "fuzz_module.hpp"

namespace plumegrid::fuzz {

void checkSizeRules(const ModuleForm& form, int inputCount, const Call& c,
                    const matlab_standin::CallResult& r);

} // namespace plumegrid::fuzz
