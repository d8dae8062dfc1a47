// plumeGridJacobian: [J, density] = plumeGridJacobian(TD, RD, tdLo, tdHi,
// tdCount, rdLo, rdHi, rdCount, 'Weights', W).
//
// plumeGridDensity's Jacobian in canonical sparse storage (rows ascending
// within each column, no repeats, no stored zeros), bit for bit the host's
// find/sparse copy of its fixed layout, written directly by the kernel; without
// 'Weights', plumeGrid's. plumeGridDensity's arguments, rules and errors
// (gateway/arguments.hpp), which run before the first output is created.
// Written once over the host adapter (gateway/module_entry.hpp).

#include "module_entry.hpp"

#include "plumegrid/call.hpp"
#include "plumegrid/canonical_jacobian.hpp"

namespace {

// J is the first output, so it is written whenever the module is called.
constexpr const plumegrid::ModuleForm& kForm = plumegrid::moduleForm("plumeGridJacobian");

template <typename Host> void plumeGridJacobian(Host& host) {
    const plumegrid::DecodedCall shape = host.arguments(kForm);
    const std::uint64_t cells = shape.grid.cells(), samples = shape.sampleCount;
    // The density costs a pass of its own (zero-fill and additions into the
    // grid), so it is computed only when asked for.
    const bool wantDensity = host.outputCount() >= 2;
    // Room for 16 entries per sample, the most a column can hold: the stored
    // count is known only once the kernel has run. Neither output is zeroed
    // first; the kernel writes every element that is kept.
    const auto jacobian = host.sparseOutput(0, cells, samples, 16 * samples);
    double* density = wantDensity ? host.fullOutput(1, cells, 1) : nullptr;
    // The samples' data only now, after the outputs (a lazy input is built
    // by this).
    const plumegrid::SplineCall spline = plumegrid::splineCallOf(host.inputData(shape));
    using plumegrid::dispatch::Kernel;
    const unsigned workers = plumegrid::gateway::workersOf(kForm, shape);
    // The density's scratch after the outputs and the samples' data (its
    // size depends on their order).
    double* scratch =
        density ? plumegrid::gateway::kernelScratch(host, spline, Kernel::density, workers)
                : nullptr;
    const auto stored = plumegrid::canonicalJacobian(
        spline, density, jacobian,
        plumegrid::dispatch::plan(spline, Kernel::density, scratch, workers),
        plumegrid::dispatch::plan(spline, Kernel::canonicalColumns, nullptr, workers));
    if (scratch) host.release(scratch);
    host.keepStored(0, jacobian, stored);
}

} // namespace

PLUMEGRID_MODULE(plumeGridJacobian, plumeGridJacobian)
