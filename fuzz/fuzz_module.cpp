// The pieces every module's call form, checker and seeds share (fuzz_module.hpp).
#include "fuzz_module.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace plumegrid::fuzz {

const char* currentModule = "?"; // set by the fuzz target before each call

void broken(const char* what) {
    std::fprintf(stderr, "plumeGrid fuzz (%s): %s\n", currentModule, what);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) broken(what);
}

namespace {

// What a host stores for a double given to an integer or char array: rounded,
// saturated, NaN as 0. Converting an out-of-range double is undefined, so the
// stand-in must never see one.
double representable(Kind kind, double v) {
    double lo = 0, hi = 0;
    switch (kind) {
    case Kind::Int8:
        lo = -128, hi = 127;
        break;
    case Kind::Uint8:
        hi = 255;
        break;
    case Kind::Int16:
        lo = -32768, hi = 32767;
        break;
    case Kind::Uint16:
    case Kind::Char:
        hi = 65535;
        break;
    case Kind::Int32:
        lo = -2147483648.0, hi = 2147483647.0;
        break;
    case Kind::Uint32:
        hi = 4294967295.0;
        break;
    case Kind::Int64:
        lo = -kTwo63, hi = 9223372036854774784.0;
        break;
    case Kind::Uint64:
        hi = 18446744073709549568.0;
        break;
    default:
        return v;
    }
    if (std::isnan(v)) return 0.0;
    const double r = std::round(v);
    return r < lo ? lo : r > hi ? hi : r;
}

// The value an array of this kind holds for a representable double.
double asStored(Kind kind, double v) {
    switch (kind) {
    case Kind::Single:
    case Kind::ComplexSingle:
        return static_cast<float>(v);
    case Kind::Logical:
        return v != 0.0 ? 1.0 : 0.0;
    default:
        return v;
    }
}

mxClassID classOf(Kind kind) {
    switch (kind) {
    case Kind::Single:
    case Kind::ComplexSingle:
        return mxSINGLE_CLASS;
    case Kind::Int8:
        return mxINT8_CLASS;
    case Kind::Uint8:
        return mxUINT8_CLASS;
    case Kind::Int16:
        return mxINT16_CLASS;
    case Kind::Uint16:
        return mxUINT16_CLASS;
    case Kind::Int32:
        return mxINT32_CLASS;
    case Kind::Uint32:
        return mxUINT32_CLASS;
    case Kind::Int64:
        return mxINT64_CLASS;
    case Kind::Uint64:
        return mxUINT64_CLASS;
    case Kind::Logical:
        return mxLOGICAL_CLASS;
    case Kind::Char:
        return mxCHAR_CLASS;
    default:
        return mxDOUBLE_CLASS;
    }
}

} // namespace

Argument decodeArgument(ByteReader& in, bool smallUnbacked) {
    const Kind kind = decodeKind(in.byte());
    if (kind == Kind::Struct) return {matlab_standin::makeStruct(), std::nullopt};
    if (kind == Kind::Unbacked) {
        BigShape s = kBigShapes[bigShapeIndex(in.byte())];
        const std::size_t elements = elementsOf(s);
        if (!smallUnbacked && elements > 0 && elements < kTwo31Elements) s = kBigShapes[0];
        return {matlab_standin::makeUnbackedDouble(s.m, s.n), std::nullopt};
    }
    const std::uint8_t shape = in.byte();
    const std::size_t m = shape % 9, n = (shape / 9) % 9;
    if (kind == Kind::Cell) return {matlab_standin::makeCell(m, n), std::nullopt};
    std::vector<double> values(m * n);
    for (double& v : values)
        v = representable(kind, in.value());
    std::optional<double> first;
    if (!values.empty() && kind != Kind::Char) first = asStored(kind, values[0]);
    // Column-major values: element (1, 1) is values[0] in the sparse array too.
    if (kind == Kind::SparseDouble) return {matlab_standin::makeSparseDouble(m, n, values), first};
    const bool complex = kind == Kind::ComplexDouble || kind == Kind::ComplexSingle;
    return {matlab_standin::makeNumeric(classOf(kind), m, n, values, complex), first};
}

void Call::add(Argument a) {
    inputs.push_back(a.array.get());
    args.push_back(std::move(a.array));
    first.push_back(a.first);
}

Call decodeGenericCall(ByteReader& in, int inputs, int maxOutputs, int jacobianFromOutputs) {
    Call c;
    c.nlhs = in.byte() % (maxOutputs + 2);
    const int nrhs = in.byte() % (inputs + 3);
    // Every unbacked element count below 2^31 is also beyond the Jacobian's
    // limit (kBigShapes), so it may stay where the call makes a Jacobian.
    const bool jacobian =
        jacobianFromOutputs > 0 && (c.nlhs > 1 ? c.nlhs : 1) >= jacobianFromOutputs;
    for (int i = 0; i < nrhs; ++i)
        c.add(decodeArgument(in, jacobian));
    return c;
}

namespace {

std::optional<std::uint64_t> countOf(const std::optional<double>& first) {
    if (!first) return std::nullopt;
    const double c = *first;
    if (!(c >= 0.0 && c < 2.0 * kTwo63)) return std::nullopt;
    return static_cast<std::uint64_t>(c);
}

} // namespace

std::optional<Grid> gridOf(const Call& c) {
    if (c.inputs.size() < 8) return std::nullopt;
    const auto td = countOf(c.first[4]), rd = countOf(c.first[7]);
    if (!td || !rd || !c.first[2] || !c.first[3] || !c.first[5] || !c.first[6]) return std::nullopt;
    Grid g;
    g.samples = mxGetNumberOfElements(c.inputs[0]);
    g.tdCount = *td;
    g.rdCount = *rd;
    g.cells = static_cast<unsigned __int128>(*td) * *rd;
    g.tdLo = *c.first[2];
    g.tdHi = *c.first[3];
    g.rdLo = *c.first[5];
    g.rdHi = *c.first[6];
    return g;
}

Grid acceptedGrid(const Call& c) {
    const auto grid = gridOf(c);
    require(grid.has_value(), "accepted grid arguments that are not numbers or counts");
    for (int k = 0; k < 2; ++k) {
        const mxArray* a = c.inputs[k];
        require(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a),
                "accepted samples that are not real full doubles");
    }
    require(grid->cells <= kInt32Max && grid->samples <= kInt32Max,
            "accepted sizes beyond 32 bits");
    return *grid;
}

std::vector<double> samplesOf(const mxArray* a) {
    if (!mxIsDouble(a) || mxIsSparse(a)) return {};
    const double* p = mxGetPr(a);
    return p ? std::vector<double>(p, p + mxGetNumberOfElements(a)) : std::vector<double>{};
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool checkCountErrors(const FuzzModule& m, const Call& c, const matlab_standin::CallResult& r) {
    const int count = int(c.inputs.size());
    // More inputs than the positional ones: name-value options, for a module
    // that takes them.
    const bool options = count > m.inputs && m.form.options != 0;
    if (options && c.nlhs <= m.maxOutputs) {
        // An odd count is its own error; any other refusal is the module's
        // own. (The checkers hold calls without options to their references;
        // fuzz/plumeGridDensity.cpp those with.)
        if ((count - m.inputs) % 2 != 0)
            require(!r.ok && r.errorId == "plumeGrid:options" &&
                        r.errorMessage == "Options must come in name-value pairs.",
                    "an odd number of option arguments must raise plumeGrid:options");
        if (!r.ok) checkRejected(c, r);
        return true;
    }
    if (count != m.inputs && !options) {
        // plumeGrid's text whatever it is given; the others name a module
        // that takes no options, or the first cell where a grid argument
        // belongs (a hint to g{:}).
        const std::string need = "Need " + std::to_string(m.inputs) + " input arguments";
        std::string text = need + ".";
        int cellAt = 0;
        for (int p = count - 1; p >= 2; --p)
            if (mxGetClassID(c.inputs[std::size_t(p)]) == mxCELL_CLASS) cellAt = p + 1;
        if (std::string(m.name) != "plumeGrid") {
            if (count > m.inputs)
                text = need + " (" + m.name + " takes no options).";
            else if (cellAt > 0)
                text = need + " (argument " + std::to_string(cellAt) +
                       " is a cell: pass a grid held in a cell g as g{:}).";
        }
        require(!r.ok && r.errorId == "plumeGrid:nargin" && r.errorMessage == text,
                "a wrong input count must raise plumeGrid:nargin, \"Need N input arguments.\"");
    } else if (c.nlhs > m.maxOutputs) {
        const std::string text = std::string(m.name) + " returns at most " +
                                 std::to_string(m.maxOutputs) +
                                 (m.maxOutputs == 1 ? " output." : " outputs.");
        require(!r.ok && r.errorId == "plumeGrid:nargout" && r.errorMessage == text,
                "too many outputs must raise plumeGrid:nargout, \"<module> returns at most K "
                "outputs.\"");
    } else if (mxGetNumberOfElements(c.inputs[0]) != mxGetNumberOfElements(c.inputs[1])) {
        require(!r.ok && r.errorId == "plumeGrid:sampleCount" &&
                    r.errorMessage == "TD and RD must have same number of elements",
                "unequal sample counts must raise \"TD and RD must have same number of elements\"");
    } else {
        return false;
    }
    require(r.arraysCreated == 0, "an output was created before a count error");
    return true;
}

void checkRejected(const Call& c, const matlab_standin::CallResult& r) {
    require(!r.errorMessage.empty(), "an error without a message");
    require(r.errorId.rfind("plumeGrid:", 0) == 0, "an error the module did not raise itself");
    require(r.arraysCreated == 0, "an output was created before the error");
    require(r.allocations == 0, "memory was allocated before the error");
    // A grid argument's data are read, so they are fetched; those of TD, RD
    // and the operand never for a call that is refused.
    for (std::size_t p : {0, 1, 8}) {
        require(p >= c.inputs.size() || matlab_standin::unbackedDataFetchesOf(c.inputs[p]) == 0,
                "a refused call asked for the data of an unbacked TD, RD or operand");
    }
}

void SeedWriter::write(const std::string& name, const CallWriter& w) const {
    const std::string path = dir_ + "/" + prefix_ + "-" + name;
    std::ofstream out(path, std::ios::binary);
    out.put(char(row_));
    out.write(reinterpret_cast<const char*>(w.bytes().data()), std::streamsize(w.bytes().size()));
    if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

CallWriter& writeGrid(CallWriter& w, const SeedGrid& g) {
    for (double v : {g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi, g.rdCount})
        w.scalar(v);
    return w;
}

CallWriter sharedArguments(int nlhs, int nrhs, const std::vector<double>& td,
                           const std::vector<double>& rd, const SeedGrid& g, int rows) {
    CallWriter w(nlhs, nrhs);
    for (const std::vector<double>* x : {&td, &rd}) {
        const int n = int(x->size()), m = rows > 0 ? rows : n;
        w.doubles(x->empty() ? 0 : m, x->empty() ? 0 : n / m, *x);
    }
    return writeGrid(w, g);
}

std::vector<double> many(double lo, double hi, unsigned seed, bool mixed, const Spread& spread) {
    std::vector<double> x;
    std::uint32_t r = seed;
    for (int i = 0; i < 64; ++i) {
        r = r * 1664525u + 1013904223u;
        const double inner =
            lo + (hi - lo) * (spread.from + spread.width * double(r >> 8) / 16777216.0);
        const double odd[] = {lo, hi, lo - spread.below, kNaN, hi + spread.above};
        x.push_back(mixed && i % 5 == 0 ? odd[(i / 5) % 5] : inner);
    }
    return x;
}

std::size_t jacobianBytes(const Grid& g) {
    return 16 * g.samples * (sizeof(double) + sizeof(int)) + (g.samples + 1) * sizeof(int);
}

void checkDensityError(const Call& c, int nlhs, const matlab_standin::CallResult& r) {
    if (r.errorId == matlab_standin::kOutOfMemoryId) {
        // Only the two outputs are allocated, and only with sizes that passed
        // the module's checks; the error must be for one of them.
        const auto g = gridOf(c);
        require(g && g->cells <= kInt32Max && g->samples <= kInt32Max,
                "asked the host for memory with arguments that should have been refused");
        const std::size_t densityBytes = std::size_t(g->cells) * sizeof(double);
        if (r.arraysCreated == 0) {
            require(densityBytes > kAllocationLimit, "out of memory for a small density");
        } else {
            // The limit is on what the call holds at once: the density, the
            // Jacobian and, for a moment, a small array the Jacobian's data go into.
            require(r.arraysCreated == 1 && nlhs >= 2 && 16 * g->samples <= kInt32Max &&
                        densityBytes + jacobianBytes(*g) + 64 > kAllocationLimit,
                    "out of memory for a small Jacobian");
        }
        return;
    }
    checkRejected(c, r);
}

const matlab_standin::Module& loaded(const FuzzModule& m) {
    // One slot per table row, filled on first use. Never destroyed, so that
    // the leak checker at exit still finds the modules reachable.
    static auto* const modules =
        new std::vector<const matlab_standin::Module*>(moduleCount(), nullptr);
    for (std::size_t row = 0; row < moduleCount(); ++row) {
        if (&moduleAt(row) != &m) continue;
        if (!(*modules)[row]) (*modules)[row] = new matlab_standin::Module(m.path);
        return *(*modules)[row];
    }
    broken("a module that is not in the table");
}

} // namespace plumegrid::fuzz
