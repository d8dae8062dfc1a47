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

// One buffer of a module under one set of limits: both dimensions within the
// index, the element count within the index and its bytes within the largest
// block. Each buffer (Id) and limit set (Set) is its own copy of these
// comparisons, so that coverage tells the fuzzer apart every buffer's every
// limit, reached or not, and a run is drawn to each: a dimension past the
// index with no elements (a zero on the other axis) among them. Which limits
// a run has met is kept by buffer, limit set and limit (1 elements, 2 bytes,
// 3 rows, 4 columns past; 5 a dimension, 6 a count at its limit), which also
// keeps the comparisons apart.
volatile unsigned char limitsReached[8][4][7];

template <int Id, int Set> [[gnu::noinline]] bool bufferFits(u128 rows, u128 cols) {
    volatile unsigned char* const reached = limitsReached[Id][Set];
    const Limits& l = kLimitSets[Set];
    const u128 elements = rows * cols; // both below 2^64: no wrap
    if (elements > l.index) {
        reached[1] = 1;
        return false;
    }
    if (elements > l.bytes / 8) {
        reached[2] = 1;
        return false;
    }
    if (rows > l.index) {
        reached[3] = 1;
        return false;
    }
    if (cols > l.index) {
        reached[4] = 1;
        return false;
    }
    if (rows == l.index || cols == l.index) reached[5] = 1; // a dimension at the limit
    if (elements == l.index || elements == l.bytes / 8) reached[6] = 1;
    return true;
}

template <int Id> bool bufferFits(u128 rows, u128 cols, int set) {
    switch (set) {
    case 0:
        return bufferFits<Id, 0>(rows, cols);
    case 1:
        return bufferFits<Id, 1>(rows, cols);
    case 2:
        return bufferFits<Id, 2>(rows, cols);
    default:
        return bufferFits<Id, 3>(rows, cols);
    }
}

// Whether every buffer the module makes for this call fits, from the
// harness's own reading of the call (not the rules').
bool everyBufferFits(const ModuleForm& form, const Call& c, const Grid& g, int set) {
    const int outputs = std::max(c.nlhs, 1);
    const u128 n = g.samples, cells = g.cells;
    const bool jacobian = form.jacobianFromOutputs > 0 && outputs >= form.jacobianFromOutputs;
    // The Jacobian's 16 values per sample (its row numbers no larger).
    if (jacobian && !bufferFits<0>(16 * n, 1, set)) return false;
    switch (form.operand) {
    case Operand::None: // the density, when asked for
        return outputs < (form.jacobianFromOutputs == 1 ? 2 : 1) || bufferFits<1>(cells, 1, set);
    case Operand::G: // gTD and gRD
        return bufferFits<2>(n, matlab_standin::colsOf(c.inputs[8]), set);
    case Operand::F:
        return bufferFits<3>(n, matlab_standin::colsOf(c.inputs[8]), set);
    case Operand::YAndFlag: {
        const u128 k = matlab_standin::colsOf(c.inputs[8]);
        const double flag = *c.first[9];
        if (flag > 0) return bufferFits<4>(cells, k, set); // J * Y
        if (flag < 0) return bufferFits<5>(n, k, set);     // J' * Y
        // J' * (J * Y), and J * Y its working buffer when there are samples.
        return bufferFits<6>(n, k, set) && (n == 0 || bufferFits<7>(cells, k, set));
    }
    }
    return true;
}

} // namespace

void checkSizeRules(const ModuleForm& form, int inputCount, const Call& c,
                    const matlab_standin::CallResult& r) {
    if (int(c.inputs.size()) != inputCount || c.nlhs > form.maxOutputs) return;
    HostArray records[kMaxArgumentCount];
    for (std::size_t k = 0; k < c.inputs.size(); ++k)
        records[k] = gateway::describeHostArray(c.inputs[k]);
    const DataSource source{[](const void* context, int k, HostArray& record) {
                                gateway::fetchHostData(
                                    static_cast<const Call*>(context)->inputs[std::size_t(k)],
                                    record);
                            },
                            &c};
    for (int set = 0; set < 4; ++set) {
        const Limits& l = kLimitSets[set];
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
            require(a.ok == everyBufferFits(form, c, *g, set),
                    a.ok ? "the rules accepted a buffer past a limit"
                         : "the rules refused a call whose every buffer fits");
        }
        if (set == 0) {
            const bool moduleAllocated = r.ok || r.errorId == matlab_standin::kOutOfMemoryId;
            require(a.ok == moduleAllocated && (a.ok || r.errorId == a.failure.identifier),
                    "the rules' verdict under the stand-in's limits is not the module's");
        }
    }
}

} // namespace plumegrid::fuzz
