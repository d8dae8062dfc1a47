// plumeGridJacobian host entry point: [J, density] = plumeGridJacobian(TD, RD,
// tdLo, tdHi, tdCount, rdLo, rdHi, rdCount).
//
// plumeGrid's Jacobian in canonical sparse storage (rows ascending within each
// column, no repeats, no stored zeros), bit for bit the host's find/sparse copy
// of plumeGrid's fixed layout, written directly by the kernel. Same arguments,
// rules and errors as plumeGrid (gateway/arguments.hpp), which run before the
// first output is created; each error call leaves this function for good, so
// nothing here may own a resource or need a destructor.

#include "host_arrays.hpp"
#include "outputs.hpp"

#include "call.hpp"
#include "canonical_jacobian.hpp"

#include <cstdint>

namespace {

using plumegrid::gateway::HostIndex;

// J is the first output, so it is written whenever the module is called.
constexpr plumegrid::ModuleForm kForm{"plumeGridJacobian", plumegrid::Operand::None, 2, 1};

struct Outputs {
    plumegrid::outputs::SparseOutput jacobian;
    plumegrid::BasicSparseView<HostIndex> view;
    mxArray* density; // null unless asked for
};

// Room for 16 entries per sample, the most a column can hold: the stored
// count is known only once the kernel has run (see storedCount). Neither
// output is zeroed first; the kernel writes every element that is kept.
Outputs createOutputs(std::uint64_t cells, std::uint64_t samples, bool wantDensity) {
    const std::uint64_t capacity = 16 * samples;
    Outputs o{};
    o.jacobian = plumegrid::outputs::createSparseOutput(cells, samples, capacity);
    o.view = {o.jacobian.values,
              reinterpret_cast<HostIndex*>(o.jacobian.rows),
              reinterpret_cast<HostIndex*>(o.jacobian.colStart),
              static_cast<HostIndex>(capacity),
              static_cast<HostIndex>(cells),
              static_cast<HostIndex>(samples)};
    if (wantDensity) o.density = plumegrid::outputs::createFullOutput(cells, 1);
    return o;
}

// nzmax becomes the stored count: the host then takes over just the written
// entries (GNU Octave copies nzmax of them, and nzmax(J) equals nnz(J)). At
// least one, as the host keeps room for one; with nothing stored that one is
// written as a zero on row 0, past the column starts' count.
void storedCount(const Outputs& o, HostIndex stored) {
    if (o.view.capacity == 0) return;
    if (stored == 0) {
        o.view.values[0] = 0.0;
        o.view.rowIndex[0] = 0;
    }
    mxSetNzmax(o.jacobian.array, static_cast<mwSize>(stored > 0 ? stored : 1));
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const plumegrid::DecodedCall call = plumegrid::gateway::readArguments(kForm, nlhs, nrhs, prhs);
    // The density costs a pass of its own (zero-fill and additions into the
    // grid), so it is computed only when asked for.
    const bool wantDensity = nlhs >= 2;
    const Outputs out = createOutputs(call.grid.cells(), call.sampleCount, wantDensity);
    plhs[0] = out.jacobian.array;
    if (wantDensity) plhs[1] = out.density;
    storedCount(out, plumegrid::canonicalJacobian(
                         plumegrid::splineCall(call.TD, call.RD, call.sampleCount, call.grid),
                         wantDensity ? mxGetPr(out.density) : nullptr, out.view));
}
