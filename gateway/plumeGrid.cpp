// plumeGrid: [density, jacobian] = plumeGrid(TD, RD, tdLo, tdHi, tdCount,
// rdLo, rdHi, rdCount).
//
// Written once over the host adapter (gateway/module_entry.hpp), built once
// per host interface. The argument rules (gateway/arguments.hpp) run before
// the first output is created.

#include "module_entry.hpp"

#include "density.hpp"

#include <cstdint>

namespace {

constexpr plumegrid::ModuleForm kForm{"plumeGrid", plumegrid::Operand::None, 2, 2};

template <typename Host> void plumeGrid(Host& host) {
    const plumegrid::DecodedCall call = host.arguments(kForm);
    const std::uint64_t sampleCount = call.sampleCount;
    const plumegrid::GridSpec& g = call.grid;
    const std::uint64_t cellCount = g.cells();

    // The kernel writes every element of both outputs.
    double* density = host.fullOutput(0, cellCount, 1);
    if (!call.wantJacobian) {
        plumegrid::splineDensity(call.TD, call.RD, sampleCount, g.tdLo, g.tdHi, g.tdCount, g.rdLo,
                                 g.rdHi, g.rdCount, density);
        return;
    }
    const auto jacobian = host.sparseOutput(1, cellCount, sampleCount, 16 * sampleCount);
    plumegrid::splineDensityJacobian(call.TD, call.RD, sampleCount, g.tdLo, g.tdHi, g.tdCount,
                                     g.rdLo, g.rdHi, g.rdCount, density, jacobian);
}

} // namespace

PLUMEGRID_MODULE(plumeGrid, plumeGrid)
