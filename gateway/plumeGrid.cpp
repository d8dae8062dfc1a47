// plumeGrid: [density, jacobian] = plumeGrid(TD, RD, tdLo, tdHi, tdCount,
// rdLo, rdHi, rdCount).
//
// Written once over the host adapter (gateway/module_entry.hpp), built once
// per host interface; its body is plumeGridDensity's without options
// (gateway/density_module.hpp).

#include "density_module.hpp"

namespace {

constexpr const plumegrid::ModuleForm& kForm = plumegrid::moduleForm("plumeGrid");

template <typename Host> void plumeGrid(Host& host) {
    plumegrid::gateway::densityModule(host, kForm);
}

} // namespace

PLUMEGRID_MODULE(plumeGrid, plumeGrid)
