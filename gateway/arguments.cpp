#include "arguments.hpp"

#include "plumegrid/finite.hpp"

#include <algorithm>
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
    return isRealFullDouble(a) && a.dimCount == 2;
}

// The limit texts name the bound that holds on the hosts and builds there
// are: a 32- or 64-bit index, 8-byte elements in a 32- or 64-bit address
// space. Static strings, like every message here.
const char* elementLimitRule(std::uint64_t indexMax, std::uint64_t byteMax) {
    if (byteMax / sizeof(double) < indexMax) {
        if (byteMax == 2147483647u)
            return "must be at most 2^28 - 1 (8 bytes each in at most 2^31 - 1 bytes, the "
                   "largest memory block).";
        if (byteMax == 9223372036854775807u)
            return "must be at most 2^60 - 1 (8 bytes each in at most 2^63 - 1 bytes, the "
                   "largest memory block).";
        return "must fit the largest memory block (8 bytes each).";
    }
    if (indexMax == kInt32Max)
        return "must be at most 2^31 - 1 (the host's largest element count).";
    return "must not exceed the host's largest element count.";
}

// a * b, or nothing when that does not fit 64 bits.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

// One full double array of `elements` (or a product that overflowed), named
// by the sizes that make it.
std::optional<ArgumentFailure> arrayFailure(std::optional<std::uint64_t> elements,
                                            const char* sizes, const HostLimits& limits) {
    const std::uint64_t most = std::min(limits.indexMax, limits.byteMax / sizeof(double));
    if (elements && *elements <= most) return std::nullopt;
    return ArgumentFailure{"plumeGrid:outputTooLarge", sizes,
                           elementLimitRule(limits.indexMax, limits.byteMax)};
}

// Every output and working buffer the module makes from a call that passed
// every other rule. The sparse Jacobian's largest part is its 16 N 8-byte
// values (its 16 N row numbers are at most as large, its N + 1 column starts
// smaller); its entry count was checked against the index before.
std::optional<ArgumentFailure> bufferFailure(const ModuleForm& form, int outputs,
                                             const DecodedCall& call, const HostLimits& limits) {
    const std::uint64_t n = call.sampleCount, cells = call.grid.cells();
    const std::uint64_t k = call.operand.cols;
    if (call.wantJacobian && 16 * n > limits.byteMax / sizeof(double)) {
        return ArgumentFailure{"plumeGrid:jacobianTooLarge", "TD",
                               limits.byteMax == 2147483647u
                                   ? "has too many samples for the Jacobian output (16 entries "
                                     "of 8 bytes each must fit in 2^31 - 1 bytes, the largest "
                                     "memory block)."
                                   : "has too many samples for the Jacobian output (16 entries "
                                     "of 8 bytes each must fit the largest memory block)."};
    }
    switch (form.operand) {
    case Operand::None: {
        // The density is the output the Jacobian is not.
        const int densityOutput = form.jacobianFromOutputs == 1 ? 2 : 1;
        if (outputs < densityOutput) return std::nullopt;
        return arrayFailure(cells, "tdCount * rdCount", limits);
    }
    case Operand::G:
        return arrayFailure(product(n, k), "numel(TD) * columns(G)", limits);
    case Operand::F:
        return arrayFailure(product(n, k), "numel(TD) * columns(F)", limits);
    case Operand::YAndFlag:
        // J * Y is the output for flag > 0 and the working buffer of
        // J' * (J * Y) (none without samples); the other products give N x K.
        if (call.flag > 0.0 || (call.flag == 0.0 && n > 0)) {
            if (const auto f =
                    arrayFailure(product(cells, k), "tdCount * rdCount * columns(Y)", limits))
                return f;
        }
        if (call.flag > 0.0) return std::nullopt;
        if (call.variables == Variables::both)
            return arrayFailure(product(2 * n, k), "2 * numel(TD) * columns(Y)", limits);
        return arrayFailure(product(n, k), "numel(TD) * columns(Y)", limits);
    }
    return std::nullopt;
}

// Records the rules may fetch data into, and the source that fills them.
struct Inputs {
    HostArray record[kMaxArgumentCount];
    DataSource source;

    void fetch(int position, bool whole = false) {
        record[position].whole = whole;
        if (source.fetch) source.fetch(source.context, position, record[position]);
    }
};

// text equals word, ignoring the case of ASCII letters.
bool sameWord(const char* text, const char* word) {
    for (; *text && *word; ++text, ++word) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return *text == *word;
}

// The text of a character row, fetched; empty for anything else.
const char* textOf(Inputs& in, int position) {
    HostArray& a = in.record[position];
    if (a.type != HostClass::Char || a.sparse || a.complex || a.dimCount != 2 || a.rows != 1)
        return "";
    in.fetch(position);
    return a.text;
}

// The options of a call: where 'Weights' has its value (0: none), and the
// variables.
struct Options {
    int weights = 0;
    Variables variables = Variables::td;
};

const char* optionNamesRule(unsigned options) {
    if (options == (kWeights | kVariables))
        return "Option names must be 'Weights' or 'Variables' (each given once).";
    return "The option name must be 'Weights' (given once).";
}

std::optional<ArgumentFailure> optionFailure(const ModuleForm& form, int inputCount, Inputs& in,
                                             Options& out) {
    const int first = argumentCount(form);
    if ((inputCount - first) % 2 != 0)
        return ArgumentFailure{"plumeGrid:options", "", "Options must come in name-value pairs."};
    unsigned seen = 0;
    for (int p = first; p < inputCount; p += 2) {
        const char* name = textOf(in, p);
        unsigned option = 0;
        if ((form.options & kWeights) && sameWord(name, "weights")) option = kWeights;
        if ((form.options & kVariables) && sameWord(name, "variables")) option = kVariables;
        if (option == 0 || (seen & option))
            return ArgumentFailure{"plumeGrid:options", "", optionNamesRule(form.options)};
        seen |= option;
        if (option == kWeights) {
            out.weights = p + 1;
            continue;
        }
        const char* value = textOf(in, p + 1);
        if (sameWord(value, "td"))
            out.variables = Variables::td;
        else if (sameWord(value, "rd"))
            out.variables = Variables::rd;
        else if (sameWord(value, "both"))
            out.variables = Variables::both;
        else
            return ArgumentFailure{"plumeGrid:variables", "Variables",
                                   "must be 'TD', 'RD' or 'both'."};
    }
    return std::nullopt;
}

} // namespace

ArgumentResult decodeArguments(const ModuleForm& form, int outputCount, int inputCount,
                               const HostArray* inputs, const HostLimits& limits,
                               DataSource source) {
    const int wanted = argumentCount(form);
    if (inputCount < wanted || (inputCount > wanted && form.options == 0))
        return failure("plumeGrid:nargin", "", kNeedInputs[wanted]);
    if (outputCount > form.maxOutputs) {
        constexpr int kTexts = sizeof kAtMostOutputs / sizeof kAtMostOutputs[0];
        return failure("plumeGrid:nargout", form.name,
                       kAtMostOutputs[form.maxOutputs < kTexts ? form.maxOutputs : kTexts - 1]);
    }
    // More pairs than there are options: a name given twice, or unknown.
    if (!describable(form, inputCount)) {
        if ((inputCount - wanted) % 2 != 0)
            return failure("plumeGrid:options", "", "Options must come in name-value pairs.");
        return failure("plumeGrid:options", "", optionNamesRule(form.options));
    }
    Inputs in;
    in.source = source;
    for (int p = 0; p < inputCount; ++p)
        in.record[p] = inputs[p];
    Options options;
    if (const auto f = optionFailure(form, inputCount, in, options)) return {false, *f, {}};

    const HostArray& td = in.record[0];
    const HostArray& rd = in.record[1];
    if (td.elements != rd.elements) {
        return failure("plumeGrid:sampleCount", "TD and RD", "must have same number of elements");
    }
    // Reading another class's data as doubles reads the wrong bytes, or past the end.
    for (int p = 0; p < 2; ++p) {
        if (!isRealFullDouble(in.record[p])) {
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
        if (in.record[p].elements > 0) in.fetch(p);
        if (!readable(in.record[p])) {
            return failure("plumeGrid:gridArgument", kArgName[p],
                           "must be a non-empty numeric or logical value.");
        }
    }

    DecodedCall call;
    call.sampleCount = sampleCount;
    call.grid.tdLo = firstElement(in.record[2]);
    call.grid.tdHi = firstElement(in.record[3]);
    const double tdCount = firstElement(in.record[4]);
    if (const auto f = countFailure(tdCount, 4)) return {false, *f, {}};
    call.grid.tdCount = static_cast<std::uint64_t>(tdCount);
    call.grid.rdLo = firstElement(in.record[5]);
    call.grid.rdHi = firstElement(in.record[6]);
    const double rdCount = firstElement(in.record[7]);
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
    if (call.wantJacobian && 16 * sampleCount > limits.indexMax) {
        return failure("plumeGrid:jacobianTooLarge", "TD",
                       "has too many samples for the Jacobian output (16 entries each must fit "
                       "the host's sparse index).");
    }

    const HostArray& m = in.record[kSharedArgumentCount];
    const bool cellRows = form.operand == Operand::G || form.operand == Operand::F;
    const char* const name = form.operand == Operand::G   ? "G"
                             : form.operand == Operand::F ? "F"
                                                          : "Y";
    call.variables = options.variables;
    if (form.operand != Operand::None) {
        if (!isOperandMatrix(m)) {
            return failure("plumeGrid:productArgument", name,
                           "must be a real, full (non-sparse), two-dimensional double matrix.");
        }
        call.operand = {nullptr, m.rows, m.cols};
    }
    if (cellRows && m.rows != cells) {
        return failure("plumeGrid:productRows", name, "must have tdCount * rdCount rows.");
    }
    if (form.operand == Operand::YAndFlag) {
        const int f = kSharedArgumentCount + 1;
        const HostArray& flag = in.record[f];
        const bool scalar = isNumeric(flag) && !flag.complex && flag.elements == 1;
        if (scalar) in.fetch(f);
        if (!scalar || !readable(flag) || !std::isfinite(firstElement(flag))) {
            return failure("plumeGrid:productArgument", "flag",
                           "must be a real, finite numeric scalar.");
        }
        call.flag = firstElement(flag);
        const bool both = call.variables == Variables::both;
        if (call.flag < 0.0 ? m.rows != cells : m.rows != (both ? 2 * sampleCount : sampleCount)) {
            return failure("plumeGrid:productRows", "Y",
                           call.flag < 0.0 ? "must have tdCount * rdCount rows when flag < 0."
                           : both ? "must have 2 * numel(TD) rows when flag >= 0 and Variables "
                                    "is 'both'."
                                  : "must have numel(TD) rows when flag >= 0.");
        }
    }
    if (options.weights) {
        const HostArray& w = in.record[options.weights];
        if (!isRealFullDouble(w))
            return failure("plumeGrid:weights", "Weights",
                           "must be a real, full (non-sparse) double array.");
        if (w.elements != sampleCount)
            return failure("plumeGrid:weights", "Weights", "must have numel(TD) elements.");
    }
    if (const auto f = bufferFailure(form, outputs, call, limits)) return {false, *f, {}};

    // Every count and size has passed: only now are the big inputs' data
    // fetched, and only when there are samples to read them for (without,
    // the kernels read neither the samples nor the operand).
    if (sampleCount == 0) return {true, {}, call};
    in.fetch(0, true);
    in.fetch(1, true);
    call.TD = static_cast<const double*>(td.data);
    call.RD = static_cast<const double*>(rd.data);
    if (form.operand != Operand::None) {
        in.fetch(kSharedArgumentCount, true);
        if (m.elements > 0 && m.data == nullptr) {
            return failure("plumeGrid:productArgument", name,
                           "must be a real, full (non-sparse), two-dimensional double matrix.");
        }
        call.operand.data = static_cast<const double*>(m.data);
    }
    // Checking the weights reads them: last, as the samples' data.
    if (options.weights) {
        in.fetch(options.weights, true);
        const double* w = static_cast<const double*>(in.record[options.weights].data);
        if (w && !allFinite(w, sampleCount))
            return failure("plumeGrid:weights", "Weights",
                           "must be finite (a NaN or infinite weight would reach node 0 "
                           "through masked slots).");
        if (!w)
            return failure("plumeGrid:weights", "Weights",
                           "must be a real, full (non-sparse) double array.");
        call.weights = w;
    }
    return {true, {}, call};
}

} // namespace plumegrid
