#include "arguments.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace plumegrid {
namespace {

constexpr std::uint64_t kInt32Max = 2147483647u;
const char* const kArgName[kMaxArgumentCount] = {"TD",   "RD",   "tdLo",    "tdHi", "tdCount",
                                                 "rdLo", "rdHi", "rdCount", "",     "flag"};

// Messages are built from static strings only: the gateway's error call does
// not return, so nothing may need freeing.
const char* const kNeedInputs[kMaxArgumentCount + 1] = {"",
                                                        "",
                                                        "",
                                                        "",
                                                        "",
                                                        "",
                                                        "",
                                                        "",
                                                        "Need 8 input arguments.",
                                                        "Need 9 input arguments.",
                                                        "Need 10 input arguments."};
const char* const kAtMostOutputs[] = {"returns no outputs.", "returns at most 1 output.",
                                      "returns at most 2 outputs.", "returns at most 3 outputs.",
                                      "returns fewer outputs than asked for."};

ArgumentResult failure(const char* id, const char* argument, const char* rule) {
    return {false, {id, argument, rule}, {}};
}

template <typename T> double load(const void* data) {
    T x;
    std::memcpy(&x, data, sizeof x);
    return static_cast<double>(x);
}

bool isNumeric(const HostArray& a) {
    return a.type != HostClass::Logical && a.type != HostClass::Char && a.type != HostClass::Other;
}

bool isRealFullDouble(const HostArray& a) {
    return a.type == HostClass::Double && !a.complex && !a.sparse;
}

// The element that will be read must be there: a non-empty numeric or logical
// array whose first element is an implicit sparse zero or has data behind it.
bool readable(const HostArray& a) {
    if (a.elements == 0 || a.type == HostClass::Char || a.type == HostClass::Other) return false;
    return (a.sparse && !a.firstStored) || a.data != nullptr;
}

} // namespace

double firstElement(const HostArray& a) {
    if (a.sparse && !a.firstStored) return 0.0;
    switch (a.type) {
    case HostClass::Double:
        return load<double>(a.data);
    case HostClass::Single:
        return load<float>(a.data);
    case HostClass::Int8:
        return load<std::int8_t>(a.data);
    case HostClass::Uint8:
        return load<std::uint8_t>(a.data);
    case HostClass::Int16:
        return load<std::int16_t>(a.data);
    case HostClass::Uint16:
        return load<std::uint16_t>(a.data);
    case HostClass::Int32:
        return load<std::int32_t>(a.data);
    case HostClass::Uint32:
        return load<std::uint32_t>(a.data);
    case HostClass::Int64:
        return load<std::int64_t>(a.data);
    case HostClass::Uint64:
        return load<std::uint64_t>(a.data);
    case HostClass::Logical:
        return load<std::uint8_t>(a.data) != 0 ? 1.0 : 0.0;
    default:
        return 0.0;
    }
}

namespace {

// Node count: truncated toward zero, as the kernel's unsigned 64-bit count.
// Converting NaN, an infinity or a negative value to an unsigned integer is
// undefined, and node numbers are int32, so both are tested on the double.
std::optional<ArgumentFailure> countFailure(double c, int position) {
    if (!(c >= 0.0) || c == std::numeric_limits<double>::infinity()) {
        return ArgumentFailure{"plumeGrid:badCount", kArgName[position],
                               "must be a finite, non-negative number."};
    }
    if (c >= 2147483648.0) {
        return ArgumentFailure{"plumeGrid:countTooLarge", kArgName[position],
                               "must be below 2^31 (node numbers are 32-bit)."};
    }
    return std::nullopt;
}

bool isOperandMatrix(const HostArray& a) {
    return isRealFullDouble(a) && a.dimCount == 2 && (a.elements == 0 || a.data != nullptr);
}

} // namespace

ArgumentResult decodeArguments(const ModuleForm& form, int outputCount, int inputCount,
                               const HostArray* inputs, std::uint64_t sparseIndexMax) {
    const int wanted = argumentCount(form);
    if (inputCount != wanted) return failure("plumeGrid:nargin", "", kNeedInputs[wanted]);
    if (outputCount > form.maxOutputs) {
        constexpr int kTexts = sizeof kAtMostOutputs / sizeof kAtMostOutputs[0];
        return failure("plumeGrid:nargout", form.name,
                       kAtMostOutputs[form.maxOutputs < kTexts ? form.maxOutputs : kTexts - 1]);
    }

    const HostArray& td = inputs[0];
    const HostArray& rd = inputs[1];
    if (td.elements != rd.elements) {
        return failure("plumeGrid:sampleCount", "TD and RD", "must have same number of elements");
    }
    // Reading another class's data as doubles reads the wrong bytes, or past the end.
    for (int p = 0; p < 2; ++p) {
        if (!isRealFullDouble(inputs[p])) {
            return failure("plumeGrid:sampleType", kArgName[p],
                           "must be a real, full (non-sparse) double array.");
        }
    }
    const std::uint64_t sampleCount = td.elements;
    if (sampleCount > kInt32Max) {
        return failure("plumeGrid:tooManySamples", "TD", "must have fewer than 2^31 elements.");
    }
    // Only the first element of a grid argument is read, so it must exist.
    for (int p = 2; p < kSharedArgumentCount; ++p) {
        if (!readable(inputs[p])) {
            return failure("plumeGrid:gridArgument", kArgName[p],
                           "must be a non-empty numeric or logical value.");
        }
    }

    DecodedCall call;
    call.TD = static_cast<const double*>(td.data);
    call.RD = static_cast<const double*>(rd.data);
    call.sampleCount = sampleCount;
    call.grid.tdLo = firstElement(inputs[2]);
    call.grid.tdHi = firstElement(inputs[3]);
    const double tdCount = firstElement(inputs[4]);
    if (const auto f = countFailure(tdCount, 4)) return {false, *f, {}};
    call.grid.tdCount = static_cast<std::uint64_t>(tdCount);
    call.grid.rdLo = firstElement(inputs[5]);
    call.grid.rdHi = firstElement(inputs[6]);
    const double rdCount = firstElement(inputs[7]);
    if (const auto f = countFailure(rdCount, 7)) return {false, *f, {}};
    call.grid.rdCount = static_cast<std::uint64_t>(rdCount);

    // Masked slots point at node 0, which an empty axis does not have.
    if (sampleCount > 0 && call.grid.tdCount == 0) {
        return failure("plumeGrid:emptyGrid", "tdCount",
                       "must be at least 1 when there are samples.");
    }
    if (sampleCount > 0 && call.grid.rdCount == 0) {
        return failure("plumeGrid:emptyGrid", "rdCount",
                       "must be at least 1 when there are samples.");
    }
    // Both counts are below 2^31, so the product cannot overflow 64 bits.
    const std::uint64_t cells = call.grid.cells();
    if (cells > kInt32Max) {
        return failure("plumeGrid:gridTooLarge", "tdCount * rdCount",
                       "must not exceed 2147483647 grid cells (row numbers are 32-bit).");
    }
    const int outputs = outputCount > 1 ? outputCount : 1;
    call.wantJacobian = form.jacobianFromOutputs > 0 && outputs >= form.jacobianFromOutputs;
    if (call.wantJacobian && 16 * sampleCount > sparseIndexMax) {
        return failure("plumeGrid:jacobianTooLarge", "TD",
                       "has too many samples for the Jacobian output (16 entries each must fit "
                       "the host's sparse index).");
    }

    if (form.operand == Operand::None) return {true, {}, call};

    const HostArray& m = inputs[kSharedArgumentCount];
    const char* const name = form.operand == Operand::G ? "G" : "Y";
    if (!isOperandMatrix(m)) {
        return failure("plumeGrid:productArgument", name,
                       "must be a real, full (non-sparse), two-dimensional double matrix.");
    }
    call.operand = {static_cast<const double*>(m.data), m.rows, m.cols};
    if (form.operand == Operand::G) {
        if (m.rows != cells) {
            return failure("plumeGrid:productRows", "G", "must have tdCount * rdCount rows.");
        }
        return {true, {}, call};
    }

    const HostArray& flag = inputs[kSharedArgumentCount + 1];
    if (!isNumeric(flag) || flag.complex || flag.elements != 1 || !readable(flag) ||
        !std::isfinite(firstElement(flag))) {
        return failure("plumeGrid:productArgument", "flag",
                       "must be a real, finite numeric scalar.");
    }
    call.flag = firstElement(flag);
    if (call.flag < 0.0 ? m.rows != cells : m.rows != sampleCount) {
        return failure("plumeGrid:productRows", "Y",
                       call.flag < 0.0 ? "must have tdCount * rdCount rows when flag < 0."
                                       : "must have numel(TD) rows when flag >= 0.");
    }
    return {true, {}, call};
}

} // namespace plumegrid
