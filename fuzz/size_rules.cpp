/*
 * Runs the argument rules again on an already executed call, under four pairs of index and byte
 * limits, and compares their verdicts with two other answers. everyBufferFits works out from the
 * call itself whether the buffers fit, and is consulted for every pair; the module's actual result
 * is compared only under the first. Refusals for reasons other than size skip the buffer
 * comparison.
 */
#include "size_rules.hpp"

#include "host_arrays.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace plumegrid::fuzz {
namespace {

using u128 = unsigned __int128;

struct Limits {
    std::uint64_t index, bytes;
};
constexpr std::uint64_t kMax31 = 2147483647u, kMax63 = 9223372036854775807u;
// The stand-in's own first: its verdict must be the module's.
constexpr Limits kLimitSets[] = {
    {kMax31, std::uint64_t(PTRDIFF_MAX)}, {kMax63, kMax63}, {kMax63, kMax31}, {kMax31, kMax31}};

// Both limits are inclusive, and 128-bit arithmetic keeps the multiplication from wrapping: 2^28
// elements pass an index limit of 2147483647, but their 2^31 bytes exceed a byte limit of the same
// value.
bool fits(u128 elements, const Limits& l) {
    return elements <= l.index && elements * 8 <= l.bytes;
}

// Whether every buffer the module makes for this call fits, from the
// harness's own reading of the call (not the rules').
bool everyBufferFits(const ModuleForm& form, const Call& c, const Grid& g, const Limits& l) {
    const int outputs = std::max(c.nlhs, 1);
    const u128 n = g.samples, cells = g.cells;
    const bool jacobian = form.jacobianFromOutputs > 0 && outputs >= form.jacobianFromOutputs;
    if (jacobian && !fits(16 * n, l)) return false;
    switch (form.operand) {
    case Operand::None:
        // When the Jacobian is the first output, the density is made only for a second one;
        // otherwise its size counts for any number of outputs.
        return outputs < (form.jacobianFromOutputs == 1 ? 2 : 1) || fits(cells, l);
    case Operand::G:
        return fits(n * host700::colsOf(c.inputs[8]), l);
    case Operand::YAndFlag: {
        const u128 k = host700::colsOf(c.inputs[8]);
        const double flag = *c.first[9];
        if (flag > 0) return fits(cells * k, l);
        // A zero flag also needs the cells x k working buffer for J * Y, except without samples,
        // when none is made.
        return fits(n * k, l) && (flag < 0 || n == 0 || fits(cells * k, l));
    }
    }
    return true;
}

} // namespace

void checkSizeRules(const ModuleForm& form, int inputCount, const Call& c,
                    const host700::CallResult& r) {
    if (int(c.inputs.size()) != inputCount || c.nlhs > form.maxOutputs) return;
    HostArray records[kMaxArgumentCount];
    for (std::size_t k = 0; k < c.inputs.size(); ++k)
        records[k] = gateway::describeHostArray(c.inputs[k]);
    // The lambda captures nothing, so the call reaches it through the context pointer.
    const DataSource source{[](const void* context, int k, HostArray& record) {
                                gateway::fetchHostData(
                                    static_cast<const Call*>(context)->inputs[std::size_t(k)],
                                    record);
                            },
                            &c};
    for (const Limits& l : kLimitSets) {
        const ArgumentResult a = decodeArguments(form, c.nlhs, inputCount, records,
                                                 HostLimits(l.index, l.bytes), source);
        const bool sizeRule =
            !a.ok && (std::strcmp(a.failure.identifier, "plumeGrid:outputTooLarge") == 0 ||
                      std::strcmp(a.failure.identifier, "plumeGrid:jacobianTooLarge") == 0);
        if (a.ok || sizeRule) {
            const auto g = gridOf(c);
            require(g.has_value(), "the size rules ran on a grid that is not one");
            // The Jacobian's index limit is the one size rule that comes before
            // the operands; every other refusal means some buffer does not fit.
            require(a.ok == everyBufferFits(form, c, *g, l),
                    a.ok ? "the rules accepted a buffer past a limit"
                         : "the rules refused a call whose every buffer fits");
        }
        if (&l == &kLimitSets[0]) {
            // Out of memory counts as acceptance, since the module must have passed the size rules
            // before it tried to allocate.
            const bool moduleAllocated = r.ok || r.errorId == host700::kOutOfMemoryId;
            require(a.ok == moduleAllocated && (a.ok || r.errorId == a.failure.identifier),
                    "the rules' verdict under the stand-in's limits is not the module's");
        }
    }
}

} // namespace plumegrid::fuzz
