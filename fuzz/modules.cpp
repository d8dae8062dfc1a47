// The modules the call fuzzer drives: the rows of the module registry
// (gateway/modules.hpp), in its order. The first byte of an input picks a row
// (mod the table's size), so rows are only ever appended there: every
// committed seed starts with its module's row. A module's file
// fuzz/<module>.cpp defines its FuzzModule record <module>Fuzz (call form,
// checker, seeds); fuzz/CMakeLists.txt writes the rows (fuzz_rows.inc) from
// the registry.
#include "modules.hpp"
#include "fuzz_module.hpp"

namespace plumegrid::fuzz {

#define PLUMEGRID_FUZZ_ROW(name) extern const FuzzModule name##Fuzz;
#include "fuzz_rows.inc"
#undef PLUMEGRID_FUZZ_ROW

namespace {

const FuzzModule* const kFuzzModules[] = {
#define PLUMEGRID_FUZZ_ROW(name) &name##Fuzz,
#include "fuzz_rows.inc"
#undef PLUMEGRID_FUZZ_ROW
};

static_assert(sizeof kFuzzModules / sizeof kFuzzModules[0] == kModuleCount,
              "one fuzz row per registry row");

} // namespace

std::size_t moduleCount() {
    return kModuleCount;
}

const FuzzModule& moduleAt(std::size_t row) {
    return *kFuzzModules[row % moduleCount()];
}

} // namespace plumegrid::fuzz
