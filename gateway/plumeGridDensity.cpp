// plumeGridDensity: [density, jacobian] = plumeGridDensity(TD, RD, tdLo,
// tdHi, tdCount, rdLo, rdHi, rdCount, 'Weights', W): plumeGrid with options
// (gateway/density_module.hpp); without them, plumeGrid's outputs bit for bit.

#include "density_module.hpp"

namespace {

constexpr const plumegrid::ModuleForm& kForm = plumegrid::moduleForm("plumeGridDensity");

template <typename Host> void plumeGridDensity(Host& host) {
    plumegrid::gateway::densityModule(host, kForm);
}

} // namespace

PLUMEGRID_MODULE(plumeGridDensity, plumeGridDensity)
