// The argument rules every module shares: the eight grid-call arguments, the
// product operands (Y, G, flag) and the sizes of every output and working
// buffer a module makes from them. Host-neutral: a gateway describes each
// input in a HostArray (gateway/host_arrays.hpp), hands over a way to fetch an
// input's data, and raises the failure, if any, through its host; the rules
// themselves never touch a host, so they are the same for every host and every
// module and can be tested without one.
#pragma once

#include "plumegrid/call.hpp"
#include "plumegrid/products.hpp"

#include <cstddef>
#include <cstdint>

namespace plumegrid {

enum class HostClass : std::uint8_t {
    Double,
    Single,
    Int8,
    Uint8,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Int64,
    Uint64,
    Logical,
    Char,
    Cell,  // told apart from the others only for a message's hint (g{:})
    Other, // structs, function handles, objects
};

// The class of a host's class id. Each host adapter lists its own id of every
// class from Double to Char, in the order above; a cell (Cell) it tells
// apart itself, any other id is Other.
template <typename Id, std::size_t N> constexpr HostClass hostClassOf(Id id, const Id (&ids)[N]) {
    static_assert(N == static_cast<std::size_t>(HostClass::Char) + 1,
                  "an id for every class from Double to Char");
    for (std::size_t k = 0; k < N; ++k)
        if (ids[k] == id) return static_cast<HostClass>(k);
    return HostClass::Other;
}

// One input as the rules see it.
struct HostArray {
    HostClass type = HostClass::Other;
    bool complex = false;
    bool sparse = false;
    std::size_t dimCount = 2;
    std::size_t rows = 0, cols = 0; // cols: the product of every dimension after the first
    std::size_t elements = 0;
    // Real part: every element of a full array, the stored values of a sparse
    // one; null when the array has no data or it has not been fetched (see
    // DataSource).
    const void* data = nullptr;
    // Sparse only: the first stored value is element (1, 1). Otherwise that
    // element is an implicit zero.
    bool firstStored = false;
    // Set by the rules before a fetch: all of the data are read (TD, RD, the
    // operand, the weights), not just the first element.
    bool whole = false;
    // A character row vector's text, when fetched: its characters (as bytes,
    // those above 127 as '?' or as the host converts them) and a terminating
    // zero, or empty when it is not a row or longer than kTextMax. A NUL may
    // be among them: the row's length is `elements`, not where the text's
    // first zero is.
    static constexpr std::size_t kTextMax = 63;
    char text[kTextMax + 1] = {};
};

// A rejected call: raised by the gateway as "<argument> <rule>" (just the rule
// when there is no argument) under the identifier. The identifier is a static
// string; the argument and the rule are held here, zero-terminated (a message
// may name what the caller gave), so that nothing needs freeing when the
// host's error call does not return.
struct ArgumentFailure {
    static constexpr std::size_t kArgumentMax = 64, kRuleMax = 256;
    const char* identifier = "";
    char argument[kArgumentMax] = {};
    char rule[kRuleMax] = {};
};

// The arguments after the eight shared ones.
enum class Operand : std::uint8_t {
    None,     // plumeGrid(TD, RD, grid...)
    G,        // plumeGridGrad(..., G): cells rows
    F,        // plumeGridInterp(..., F): cells rows, as G
    YAndFlag, // plumeGridJacobianMultiply(..., Y, flag): rows by flag
};

// What a module takes and returns: all the rules need to know about it.
// Name-value options a module takes after its positional arguments.
enum Option : unsigned { kWeights = 1, kVariables = 2, kThreads = 4 };

struct ModuleForm {
    const char* name;
    Operand operand;
    int maxOutputs;
    // The output count (at least 1) from which the module writes a Jacobian
    // with 16 entries per sample; 0 when it never does.
    int jacobianFromOutputs;
    unsigned options = 0; // Option bits
};

constexpr int kSharedArgumentCount = 8;
constexpr int kMaxPositionalCount = 10;
// Positional arguments and at most three name-value pairs (each name once).
constexpr int kMaxArgumentCount = kMaxPositionalCount + 6;

constexpr int argumentCount(const ModuleForm& form) {
    return kSharedArgumentCount + (form.operand == Operand::None ? 0
                                   : form.operand == Operand::G  ? 1
                                   : form.operand == Operand::F  ? 1
                                                                 : 2);
}

// Y or G: a full, real, two-dimensional double matrix.
struct OperandMatrix {
    const double* data = nullptr;
    std::size_t rows = 0, cols = 0;
};

struct DecodedCall {
    const double* TD = nullptr;
    const double* RD = nullptr;
    std::uint64_t sampleCount = 0;
    GridSpec grid{};
    bool wantJacobian = false;
    OperandMatrix operand; // Y or G
    double flag = 0.0;     // JacobianMultiply: > 0 J * Y, < 0 J' * Y, == 0 J' * (J * Y)
    // 'Weights': one finite weight per sample, or null (1 / N each).
    const double* weights = nullptr;
    // 'Variables': the Jacobian J_TD, J_RD or [J_TD, J_RD] of the products.
    Variables variables = Variables::td;
    // 'Threads': the workers the call may use, or 0 when not given (the
    // default; see workersOf). Changes the time of a call, never a bit.
    unsigned threads = 0;
};

// Largest 'Threads' value kept as given; larger ones take this many (the
// kernel starts fewer still, see dispatch::kMostThreads).
constexpr unsigned kMostThreadsOption = 65535;

// The kernel call of a decoded call, with its weights.
inline SplineCall splineCallOf(const DecodedCall& c) {
    SplineCall s = splineCall(c.TD, c.RD, c.sampleCount, c.grid);
    s.mass = c.weights;
    return s;
}

// Whether the adapter describes the inputs of a call with this many: every
// call with room for its records. Describing reads no data; the records of a
// call with the wrong count are read for its message's hint only (a cell
// where a grid argument belongs).
inline bool describable(const ModuleForm&, int inputCount) {
    return inputCount >= 0 && inputCount <= kMaxArgumentCount;
}

// The host's limits on what a module may ask of it.
struct HostLimits {
    // The largest element count of an array and the largest sparse index.
    std::uint64_t indexMax;
    // The largest block its allocator can hand out: no object may be larger
    // than PTRDIFF_MAX bytes (2^31 - 1 in a 32-bit build).
    std::uint64_t byteMax = static_cast<std::uint64_t>(PTRDIFF_MAX);

    HostLimits(std::uint64_t index) : indexMax(index) {}
    HostLimits(std::uint64_t index, std::uint64_t bytes) : indexMax(index), byteMax(bytes) {}
};

// How the rules obtain an input's data: fetch(context, position, record) sets
// record.data and, for a sparse array, record.firstStored. A host may build
// an input's data only when asked (GNU Octave turns a lazy range such as
// 1:2^31 into a full matrix then), so the rules fetch the data of an input
// only when they read it, after every count and size rule before that read:
// the grid arguments and the flag when their values are needed, TD, RD and
// the operand once the whole call has passed and only if there are samples
// (without, no kernel reads them and their pointers stay null). Without a
// source, the records' own data are used.
struct DataSource {
    void (*fetch)(const void* context, int position, HostArray& record) = nullptr;
    const void* context = nullptr;
    // TD's, RD's and the operand's data left unfetched by decodeArguments
    // (their pointers null), for fetchSamples once the module has made its
    // outputs: a call whose outputs cannot be had then fails before any lazy
    // input is built. (The weights are read before: their values are a rule.)
    bool deferSamples = false;
};

struct ArgumentResult {
    bool ok;
    ArgumentFailure failure; // when !ok
    DecodedCall call;        // when ok
};

// Applies every rule in order: input count, output count, the option names
// and 'Variables' (name-value pairs, names case-insensitive and compared over
// their whole length, each once), sample counts, sample arrays, too many
// samples, grid arguments, counts, empty grid, grid size, Jacobian size, the
// operands, the weights' class and count, then every output and working
// buffer the module makes, in one table (each dimension against
// limits.indexMax, element counts against limits.indexMax, byte counts against
// limits.byteMax), and last, once their data are fetched, that every weight is
// finite. `inputs` holds `inputCount` records (read only when describable; may
// be null when the count is wrong). Nothing is fetched from a refused call's
// TD, RD or operand.
ArgumentResult decodeArguments(const ModuleForm& form, int outputCount, int inputCount,
                               const HostArray* inputs, const HostLimits& limits,
                               DataSource source = {});

// The call decodeArguments accepted with source.deferSamples, with the data
// of TD, RD and the operand fetched now (`inputs` the same records), or the
// failure of an operand without data.
ArgumentResult fetchSamples(const ModuleForm& form, const DecodedCall& call,
                            const HostArray* inputs, DataSource source);

// The first element of a numeric or logical array as a double (the real part
// of a complex one); the array must have at least one element and data.
double firstElement(const HostArray& a);

} // namespace plumegrid
