// The module registry: one row per module, what its argument rules need to
// know of it (name, operand, outputs, options). Everything that lists the
// modules is made from this table instead of keeping a list of its own:
//
//   - each gateway/<name>.cpp takes its form from here (moduleForm(name)),
//     and so do the fuzzer's forms and the Python functions that are modules;
//   - cmake/Modules.cmake reads the rows (PLUMEGRID_MODULES, in this order,
//     and each module's columns): the builds for every host, the stand-in
//     host's builds the tests load, the fuzzer's table (fuzz/modules.cpp, one
//     fuzz/<name>.cpp per row) and the Octave scripts' table of modules
//     (build/registry/plumegrid_modules.m; registry_forms.m makes each row's
//     calls for native against MEX, the native memcheck, the lazy-input test
//     and make bench);
//   - the fuzzer: a row's place is its fuzz row, the first byte of each of
//     its seeds in fuzz/corpus (fuzz_replay checks it), so rows are only ever
//     appended.
//
// A module also has its help file gateway/<name>.m (the build stops without
// one) and its tests, which are found by name: gateway/tests/*_test.cpp (run
// through the stand-in host and under valgrind) and
// gateway/tests/octave/*_test.m.
//
// CMake reads the rows as text: keep one row per line, in this form.
#pragma once

#include "arguments.hpp"

#include <cstddef>
#include <string_view>

namespace plumegrid {

// clang-format off
inline constexpr ModuleForm kModules[] = {
    // name                       operand             outputs  Jacobian from  options
    {"plumeGrid",                 Operand::None,      2,       2,             0},
    {"plumeGridGrad",             Operand::G,         2,       0,             kWeights | kThreads},
    {"plumeGridJacobianMultiply", Operand::YAndFlag,  1,       0,             kWeights | kVariables | kThreads},
    {"plumeGridJacobian",         Operand::None,      2,       1,             kWeights | kThreads},
    {"plumeGridInterp",           Operand::F,         1,       0,             kThreads},
    {"plumeGridDensity",          Operand::None,      2,       2,             kWeights | kThreads},
};
// clang-format on

inline constexpr std::size_t kModuleCount = sizeof kModules / sizeof kModules[0];

// The row of a module, at compile time: a name without a row does not compile
// (the throw is not a constant expression).
constexpr const ModuleForm& moduleForm(std::string_view name) {
    for (const ModuleForm& form : kModules)
        if (name == form.name) return form;
    throw "no such module in gateway/modules.hpp";
}

} // namespace plumegrid
