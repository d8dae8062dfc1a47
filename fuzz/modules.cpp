// The modules the call fuzzer drives. The first byte of an input picks a row
// (mod the table's size), so rows are only ever appended: every committed seed
// starts with its module's row. A module's file fuzz/<module>.cpp defines its
// FuzzModule record (call form, checker, seeds); add its extern line and its
// row here.
#include "fuzz_module.hpp"

namespace plumegrid::fuzz {

extern const FuzzModule plumeGridFuzz;
extern const FuzzModule plumeGridGradFuzz;
extern const FuzzModule plumeGridJacobianMultiplyFuzz;
extern const FuzzModule plumeGridJacobianFuzz;
extern const FuzzModule plumeGridInterpFuzz;
extern const FuzzModule plumeGridDensityFuzz;

namespace {

const FuzzModule* const kModules[] = {
    &plumeGridFuzz,                 // row 0
    &plumeGridGradFuzz,             // row 1
    &plumeGridJacobianMultiplyFuzz, // row 2
    &plumeGridJacobianFuzz,         // row 3
    &plumeGridInterpFuzz,           // row 4
    &plumeGridDensityFuzz,          // row 5
};

} // namespace

std::size_t moduleCount() {
    return sizeof kModules / sizeof kModules[0];
}

const FuzzModule& moduleAt(std::size_t row) {
    return *kModules[row % moduleCount()];
}

} // namespace plumegrid::fuzz
