#include "arguments.hpp"

#include "plumegrid/finite.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace plumegrid {
namespace {

constexpr std::uint64_t kInt32Max = 2147483647u;
const char* const kArgName[kMaxArgumentCount] = {"TD",   "RD",   "tdLo",    "tdHi", "tdCount",
                                                 "rdLo", "rdHi", "rdCount", "",     "flag"};

// Messages are written into the failure record itself (ArgumentFailure), so
// nothing needs freeing when the gateway's error call does not return.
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

void copyText(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
ArgumentFailure
makeFailure(const char* id, const char* argument, const char* format, ...) {
    ArgumentFailure f;
    f.identifier = id;
    copyText(f.argument, sizeof f.argument, argument);
    std::va_list list;
    va_start(list, format);
    std::vsnprintf(f.rule, sizeof f.rule, format, list);
    va_end(list);
    return f;
}

ArgumentResult failure(const ArgumentFailure& f) {
    return {false, f, {}};
}

ArgumentResult failure(const char* id, const char* argument, const char* rule) {
    return failure(makeFailure(id, argument, "%s", rule));
}

unsigned long long ull(std::uint64_t x) {
    return static_cast<unsigned long long>(x);
}

template <typename T> double load(const void* data) {
    T x;
    std::memcpy(&x, data, sizeof x);
    return static_cast<double>(x);
}

bool isNumeric(const HostArray& a) {
    return a.type != HostClass::Logical && a.type != HostClass::Char && a.type != HostClass::Cell &&
           a.type != HostClass::Other;
}

bool isRealFullDouble(const HostArray& a) {
    return a.type == HostClass::Double && !a.complex && !a.sparse;
}

// The element that will be read must be there: a non-empty numeric or logical
// array whose first element is an implicit sparse zero or has data behind it.
bool readable(const HostArray& a) {
    if (a.elements == 0 || a.type == HostClass::Char || a.type == HostClass::Cell ||
        a.type == HostClass::Other)
        return false;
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
        return makeFailure("plumeGrid:badCount", kArgName[position], "%s",
                           "must be a finite, non-negative number.");
    }
    if (c >= 2147483648.0) {
        return makeFailure("plumeGrid:countTooLarge", kArgName[position], "%s",
                           "must be below 2^31 (node numbers are 32-bit).");
    }
    return std::nullopt;
}

bool isOperandMatrix(const HostArray& a) {
    return isRealFullDouble(a) && a.dimCount == 2;
}

// The limit texts name the bound that holds on the hosts and builds there
// are: a 32- or 64-bit index, 8-byte elements in a 32- or 64-bit address
// space.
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

const char* dimensionLimitRule(std::uint64_t indexMax) {
    if (indexMax == kInt32Max) return "must be at most 2^31 - 1 (the host's largest dimension).";
    return "must not exceed the host's largest dimension.";
}

// a * b, or nothing when that does not fit 64 bits.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

// One full double array (an output or a working buffer) of rows x cols, each
// size named as the call gives it.
struct Buffer {
    const char* rowsName;
    std::uint64_t rows;
    const char* colsName; // null: one column
    std::uint64_t cols;
};

// The element count within the host's index and, at 8 bytes each, within the
// largest memory block; then both dimensions within the index (an array with
// no elements may still have a dimension past it).
std::optional<ArgumentFailure> arrayFailure(const Buffer& b, const HostLimits& limits) {
    const std::optional<std::uint64_t> elements = product(b.rows, b.colsName ? b.cols : 1);
    const std::uint64_t most = std::min(limits.indexMax, limits.byteMax / sizeof(double));
    if (!elements || *elements > most) {
        const char* const rule = elementLimitRule(limits.indexMax, limits.byteMax);
        if (!b.colsName)
            return makeFailure("plumeGrid:outputTooLarge", b.rowsName, "= %llu %s", ull(b.rows),
                               rule);
        char name[ArgumentFailure::kArgumentMax];
        std::snprintf(name, sizeof name, "%s * %s", b.rowsName, b.colsName);
        return makeFailure("plumeGrid:outputTooLarge", name, "= %llu * %llu %s", ull(b.rows),
                           ull(b.cols), rule);
    }
    if (b.rows > limits.indexMax)
        return makeFailure("plumeGrid:outputTooLarge", b.rowsName, "= %llu %s", ull(b.rows),
                           dimensionLimitRule(limits.indexMax));
    if (b.colsName && b.cols > limits.indexMax)
        return makeFailure("plumeGrid:outputTooLarge", b.colsName, "= %llu %s", ull(b.cols),
                           dimensionLimitRule(limits.indexMax));
    return std::nullopt;
}

// Every output and working buffer the module makes from a call that passed
// every other rule, in one table. The sparse Jacobian (tdCount * rdCount
// rows, numel(TD) columns, both checked before) is held to its own rules:
// its largest part is its 16 N 8-byte values (its 16 N row numbers are at
// most as large, its N + 1 column starts smaller), its entry count was
// checked against the index before.
std::optional<ArgumentFailure> bufferFailure(const ModuleForm& form, int outputs,
                                             const DecodedCall& call, const HostLimits& limits) {
    const std::uint64_t n = call.sampleCount, cells = call.grid.cells();
    const std::uint64_t k = call.operand.cols;
    if (call.wantJacobian && 16 * n > limits.byteMax / sizeof(double)) {
        return makeFailure(
            "plumeGrid:jacobianTooLarge", "TD", "%s",
            limits.byteMax == 2147483647u
                ? "has too many samples for the Jacobian output (16 entries of 8 bytes each must "
                  "fit in 2^31 - 1 bytes, the largest memory block)."
                : "has too many samples for the Jacobian output (16 entries of 8 bytes each must "
                  "fit the largest memory block).");
    }
    Buffer buffers[2];
    int count = 0;
    switch (form.operand) {
    case Operand::None: {
        // The density is the output the Jacobian is not.
        const int densityOutput = form.jacobianFromOutputs == 1 ? 2 : 1;
        if (outputs >= densityOutput) buffers[count++] = {"tdCount * rdCount", cells, nullptr, 1};
        break;
    }
    case Operand::G: // gTD and gRD alike
        buffers[count++] = {"numel(TD)", n, "columns(G)", k};
        break;
    case Operand::F:
        buffers[count++] = {"numel(TD)", n, "columns(F)", k};
        break;
    case Operand::YAndFlag: {
        // J * Y is the output for flag > 0 and the working buffer of
        // J' * (J * Y) (none without samples); the other products give
        // N x K, or 2 N x K for both variables.
        if (call.flag > 0.0 || (call.flag == 0.0 && n > 0))
            buffers[count++] = {"tdCount * rdCount", cells, "columns(Y)", k};
        if (call.flag <= 0.0) {
            if (call.variables == Variables::both)
                buffers[count++] = {"2 * numel(TD)", 2 * n, "columns(Y)", k};
            else
                buffers[count++] = {"numel(TD)", n, "columns(Y)", k};
        }
        break;
    }
    }
    for (int b = 0; b < count; ++b)
        if (const auto f = arrayFailure(buffers[b], limits)) return f;
    return std::nullopt;
}

const char* operandName(const ModuleForm& form) {
    return form.operand == Operand::G ? "G" : form.operand == Operand::F ? "F" : "Y";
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

// The record of a character row with its text fetched, or null for anything
// else.
const HostArray* textOf(Inputs& in, int position) {
    HostArray& a = in.record[position];
    if (a.type != HostClass::Char || a.sparse || a.complex || a.dimCount != 2 || a.rows != 1)
        return nullptr;
    in.fetch(position);
    return &a;
}

// The whole row equals word (lower case), ignoring the case of ASCII
// letters: a NUL or anything else after the word makes it another word.
bool sameWord(const HostArray* a, const char* word) {
    const std::size_t length = std::strlen(word);
    if (!a || a->elements != length || length > HostArray::kTextMax) return false;
    for (std::size_t c = 0; c < length; ++c) {
        char x = a->text[c];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != word[c]) return false;
    }
    return true;
}

// How many characters of a given text a message shows before cutting it.
constexpr std::size_t kTextShown = 24;

const char* className(HostClass type) {
    switch (type) {
    case HostClass::Double:
        return "double";
    case HostClass::Single:
        return "single";
    case HostClass::Int8:
        return "int8";
    case HostClass::Uint8:
        return "uint8";
    case HostClass::Int16:
        return "int16";
    case HostClass::Uint16:
        return "uint16";
    case HostClass::Int32:
        return "int32";
    case HostClass::Uint32:
        return "uint32";
    case HostClass::Int64:
        return "int64";
    case HostClass::Uint64:
        return "uint64";
    case HostClass::Logical:
        return "logical";
    case HostClass::Char:
        return "char";
    case HostClass::Cell:
        return "cell";
    default:
        return "";
    }
}

// What the caller gave at `position`, for a message: a character row as its
// text in quotes (printable: a NUL as \0, other control and non-ASCII bytes
// as \xNN; cut after kTextShown characters with "..."), anything else, a
// row longer than the hosts pass on (kTextMax) too, as its size and class.
struct Given {
    char text[80];
};

Given givenAt(Inputs& in, int position) {
    Given g{};
    const HostArray& a = in.record[position];
    const HostArray* const t = textOf(in, position);
    if (t && t->elements <= HostArray::kTextMax) {
        std::size_t at = 0;
        g.text[at++] = '\'';
        const std::size_t shown = std::min(t->elements, kTextShown);
        for (std::size_t c = 0; c < shown; ++c) {
            const unsigned char x = static_cast<unsigned char>(t->text[c]);
            if (x == 0) {
                g.text[at++] = '\\';
                g.text[at++] = '0';
            } else if (x < 32 || x >= 127) {
                at += static_cast<std::size_t>(
                    std::snprintf(g.text + at, sizeof g.text - at, "\\x%02X", x));
            } else {
                g.text[at++] = static_cast<char>(x);
            }
        }
        if (t->elements > shown) {
            std::memcpy(g.text + at, "...", 3);
            at += 3;
        }
        g.text[at++] = '\'';
        g.text[at] = '\0';
        return g;
    }
    if (a.type == HostClass::Other) {
        copyText(g.text, sizeof g.text, "a struct, function handle or object");
        return g;
    }
    const char* const kind = a.sparse && a.complex ? "sparse complex "
                             : a.sparse            ? "sparse "
                             : a.complex           ? "complex "
                                                   : "";
    if (a.dimCount > 2) {
        std::snprintf(g.text, sizeof g.text, "a %zu-dimensional %s%s array", a.dimCount, kind,
                      className(a.type));
    } else {
        std::snprintf(g.text, sizeof g.text, "a %zux%zu %s%s array", a.rows, a.cols, kind,
                      className(a.type));
    }
    return g;
}

// The options of a call: where 'Weights' has its value (0: none), the
// variables and the threads (0: not given).
struct Options {
    int weights = 0;
    Variables variables = Variables::td;
    unsigned threads = 0;
};

const char* optionNamesRule(unsigned options) {
    switch (options) {
    case kWeights | kVariables | kThreads:
        return "Option names must be 'Weights', 'Variables' or 'Threads' (each given once)";
    case kWeights | kVariables:
        return "Option names must be 'Weights' or 'Variables' (each given once)";
    case kWeights | kThreads:
        return "Option names must be 'Weights' or 'Threads' (each given once)";
    case kThreads:
        return "The option name must be 'Threads' (given once)";
    default:
        return "The option name must be 'Weights' (given once)";
    }
}

bool isIntegerClass(HostClass type) {
    switch (type) {
    case HostClass::Int8:
    case HostClass::Uint8:
    case HostClass::Int16:
    case HostClass::Uint16:
    case HostClass::Int32:
    case HostClass::Uint32:
    case HostClass::Int64:
    case HostClass::Uint64:
        return true;
    default:
        return false;
    }
}

// 'Threads', T: a real double or integer scalar whose value is a positive
// integer. Its data are fetched (one element) only once its shape passed.
std::optional<ArgumentFailure> threadsFailure(Inputs& in, int position, unsigned& threads) {
    HostArray& a = in.record[position];
    const bool scalar = (a.type == HostClass::Double || isIntegerClass(a.type)) && !a.complex &&
                        !a.sparse && a.elements == 1;
    if (scalar) in.fetch(position);
    const char* const rule = "must be a real double or integer scalar with a positive integer "
                             "value (the number of threads to use), not %s.";
    if (!scalar || !readable(a))
        return makeFailure("plumeGrid:threads", "Threads", rule, givenAt(in, position).text);
    const double t = firstElement(a);
    if (!(t >= 1.0) || !std::isfinite(t) || t != std::floor(t)) {
        char value[32];
        if (std::isnan(t))
            copyText(value, sizeof value, "NaN");
        else if (std::isinf(t))
            copyText(value, sizeof value, t > 0 ? "Inf" : "-Inf");
        else
            std::snprintf(value, sizeof value, "%.17g", t);
        return makeFailure("plumeGrid:threads", "Threads", rule, value);
    }
    threads = t >= static_cast<double>(kMostThreadsOption) ? kMostThreadsOption
                                                           : static_cast<unsigned>(t);
    return std::nullopt;
}

std::optional<ArgumentFailure> optionFailure(const ModuleForm& form, int inputCount, Inputs& in,
                                             Options& out) {
    const int first = argumentCount(form);
    if ((inputCount - first) % 2 != 0)
        return makeFailure("plumeGrid:options", "", "%s", "Options must come in name-value pairs.");
    unsigned seen = 0;
    for (int p = first; p < inputCount; p += 2) {
        const HostArray* name = textOf(in, p);
        unsigned option = 0;
        if ((form.options & kWeights) && sameWord(name, "weights")) option = kWeights;
        if ((form.options & kVariables) && sameWord(name, "variables")) option = kVariables;
        if ((form.options & kThreads) && sameWord(name, "threads")) option = kThreads;
        if (option == 0)
            return makeFailure("plumeGrid:options", "", "%s, not %s.",
                               optionNamesRule(form.options), givenAt(in, p).text);
        if (seen & option)
            return makeFailure("plumeGrid:options", "", "%s: %s is given twice.",
                               optionNamesRule(form.options), givenAt(in, p).text);
        seen |= option;
        if (option == kWeights) {
            out.weights = p + 1;
            continue;
        }
        if (option == kThreads) {
            if (const auto f = threadsFailure(in, p + 1, out.threads)) return f;
            continue;
        }
        const HostArray* value = textOf(in, p + 1);
        if (sameWord(value, "td"))
            out.variables = Variables::td;
        else if (sameWord(value, "rd"))
            out.variables = Variables::rd;
        else if (sameWord(value, "both"))
            out.variables = Variables::both;
        else
            return makeFailure("plumeGrid:variables", "Variables",
                               "must be 'TD', 'RD' or 'both', not %s.", givenAt(in, p + 1).text);
    }
    return std::nullopt;
}

// The input count's message. plumeGrid keeps its own text whatever it is
// given; the others add a hint where one helps: a module that takes no
// options given more, or a cell where a grid argument belongs (a grid held
// in a cell g goes in as g{:}).
ArgumentFailure inputCountFailure(const ModuleForm& form, int inputCount, const HostArray* inputs) {
    const int wanted = argumentCount(form);
    const char* const need = kNeedInputs[wanted];
    if (std::strcmp(form.name, "plumeGrid") != 0) {
        if (inputCount > wanted)
            return makeFailure("plumeGrid:nargin", "",
                               "Need %d input arguments (%s takes no options).", wanted, form.name);
        for (int p = 2; inputs && p < inputCount && p <= kMaxArgumentCount - 1; ++p) {
            if (inputs[p].type == HostClass::Cell)
                return makeFailure("plumeGrid:nargin", "",
                                   "Need %d input arguments (argument %d is a cell: pass a grid "
                                   "held in a cell g as g{:}).",
                                   wanted, p + 1);
        }
    }
    return makeFailure("plumeGrid:nargin", "", "%s", need);
}

// Fetches TD's, RD's and the operand's data into the call.
std::optional<ArgumentFailure> sampleFailure(const ModuleForm& form, Inputs& in,
                                             DecodedCall& call) {
    in.fetch(0, true);
    in.fetch(1, true);
    call.TD = static_cast<const double*>(in.record[0].data);
    call.RD = static_cast<const double*>(in.record[1].data);
    if (form.operand == Operand::None) return std::nullopt;
    const HostArray& m = in.record[kSharedArgumentCount];
    in.fetch(kSharedArgumentCount, true);
    if (m.elements > 0 && m.data == nullptr) {
        return makeFailure("plumeGrid:productArgument", operandName(form), "%s",
                           "must be a real, full (non-sparse), two-dimensional double matrix.");
    }
    call.operand.data = static_cast<const double*>(m.data);
    return std::nullopt;
}

} // namespace

ArgumentResult fetchSamples(const ModuleForm& form, const DecodedCall& call,
                            const HostArray* inputs, DataSource source) {
    if (call.sampleCount == 0) return {true, {}, call};
    Inputs in;
    in.source = source;
    const int count = form.operand == Operand::None ? 2 : kSharedArgumentCount + 1;
    for (int p = 0; p < count; ++p)
        in.record[p] = inputs[p];
    DecodedCall out = call;
    if (const auto f = sampleFailure(form, in, out)) return {false, *f, {}};
    return {true, {}, out};
}

ArgumentResult decodeArguments(const ModuleForm& form, int outputCount, int inputCount,
                               const HostArray* inputs, const HostLimits& limits,
                               DataSource source) {
    const int wanted = argumentCount(form);
    if (inputCount < wanted || (inputCount > wanted && form.options == 0)) {
        return failure(
            inputCountFailure(form, inputCount, describable(form, inputCount) ? inputs : nullptr));
    }
    if (outputCount > form.maxOutputs) {
        constexpr int kTexts = sizeof kAtMostOutputs / sizeof kAtMostOutputs[0];
        return failure("plumeGrid:nargout", form.name,
                       kAtMostOutputs[form.maxOutputs < kTexts ? form.maxOutputs : kTexts - 1]);
    }
    // More pairs than there are options: a name given twice, or unknown.
    if (!describable(form, inputCount)) {
        if ((inputCount - wanted) % 2 != 0)
            return failure("plumeGrid:options", "", "Options must come in name-value pairs.");
        return failure(makeFailure("plumeGrid:options", "", "%s: %d name-value pairs given.",
                                   optionNamesRule(form.options), (inputCount - wanted) / 2));
    }
    Inputs in;
    in.source = source;
    for (int p = 0; p < inputCount; ++p)
        in.record[p] = inputs[p];
    Options options;
    if (const auto f = optionFailure(form, inputCount, in, options)) return failure(*f);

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
        if (in.record[p].type == HostClass::Cell) {
            return failure("plumeGrid:gridArgument", kArgName[p],
                           "must be a non-empty numeric or logical value, not a cell (pass a "
                           "grid held in a cell g as g{:}).");
        }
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
    if (const auto f = countFailure(tdCount, 4)) return failure(*f);
    call.grid.tdCount = static_cast<std::uint64_t>(tdCount);
    call.grid.rdLo = firstElement(in.record[5]);
    call.grid.rdHi = firstElement(in.record[6]);
    const double rdCount = firstElement(in.record[7]);
    if (const auto f = countFailure(rdCount, 7)) return failure(*f);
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
    const char* const name = operandName(form);
    call.variables = options.variables;
    call.threads = options.threads;
    if (form.operand != Operand::None) {
        if (!isOperandMatrix(m)) {
            return failure("plumeGrid:productArgument", name,
                           "must be a real, full (non-sparse), two-dimensional double matrix.");
        }
        call.operand = {nullptr, m.rows, m.cols};
    }
    if (cellRows && m.rows != cells) {
        return failure(makeFailure("plumeGrid:productRows", name,
                                   "must have tdCount * rdCount = %llu rows, not %llu.", ull(cells),
                                   ull(m.rows)));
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
        if (call.flag < 0.0 && m.rows != cells) {
            return failure(makeFailure("plumeGrid:productRows", "Y",
                                       "must have tdCount * rdCount = %llu rows when flag < 0, "
                                       "not %llu.",
                                       ull(cells), ull(m.rows)));
        }
        const std::uint64_t rows = both ? 2 * sampleCount : sampleCount;
        if (call.flag >= 0.0 && m.rows != rows) {
            return failure(makeFailure("plumeGrid:productRows", "Y",
                                       "must have %s = %llu rows when flag >= 0%s, not %llu.",
                                       both ? "2 * numel(TD)" : "numel(TD)", ull(rows),
                                       both ? " and Variables is 'both'" : "", ull(m.rows)));
        }
    }
    if (options.weights) {
        const HostArray& w = in.record[options.weights];
        if (!isRealFullDouble(w))
            return failure("plumeGrid:weights", "Weights",
                           "must be a real, full (non-sparse) double array.");
        if (w.elements != sampleCount)
            return failure(makeFailure("plumeGrid:weights", "Weights",
                                       "must have numel(TD) = %llu elements, not %llu.",
                                       ull(sampleCount), ull(w.elements)));
    }
    if (const auto f = bufferFailure(form, outputs, call, limits)) return failure(*f);

    // Every count and size has passed: only now are the big inputs' data
    // fetched, and only when there are samples to read them for (without,
    // the kernels read neither the samples nor the operand).
    if (sampleCount == 0) return {true, {}, call};
    if (!source.deferSamples) {
        if (const auto f = sampleFailure(form, in, call)) return {false, *f, {}};
    }
    // Checking the weights reads them: last, after the samples' data unless
    // those wait for the outputs.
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
