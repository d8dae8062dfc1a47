// Fuzz target: each input is one host call (layout in call_encoding.hpp), made
// through the 32-bit stand-in host exactly as a script would make it. The call
// must either raise an error through the host or return outputs that hold the
// invariants checked here. A crash, a sanitizer report or a broken invariant
// aborts the run.
#include "call_encoding.hpp"
#include "host700.hpp"
#include "stencil.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using plumegrid::fuzz::Kind;

// Small enough that a huge grid ends in the host's out-of-memory error quickly.
constexpr std::size_t kAllocationLimit = std::size_t(64) << 20;
constexpr std::uint64_t kInt32Max = 2147483647;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "plumeGrid fuzz: %s\n", what);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) broken(what);
}

// Never unloaded: the sanitizers want the module's code mapped at exit.
const host700::Module& module() {
    static const host700::Module* m = new host700::Module(PLUMEGRID_HOST700_MODULE);
    return *m;
}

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
        lo = -plumegrid::fuzz::kTwo63, hi = 9223372036854774784.0;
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

// One decoded input and, for the numeric and logical kinds, its element (1, 1)
// (the real part) as the module must read it, known from the values given.
struct Argument {
    host700::Array array;
    std::optional<double> first;
};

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

Argument decodeArgument(plumegrid::fuzz::ByteReader& in, int nlhs) {
    const Kind kind = plumegrid::fuzz::decodeKind(in.byte());
    if (kind == Kind::Struct) return {host700::makeStruct(), std::nullopt};
    if (kind == Kind::Unbacked) {
        plumegrid::fuzz::BigShape s =
            plumegrid::fuzz::kBigShapes[in.byte() % plumegrid::fuzz::kBigShapeCount];
        // Its data must never be read, so with fewer than two outputs (where
        // only the 2^31 limit stands between it and the kernel) it is made
        // too large for any call to accept.
        if (nlhs < 2 && elementsOf(s) < plumegrid::fuzz::kTwo31Elements)
            s = plumegrid::fuzz::kBigShapes[0];
        return {host700::makeUnbackedDouble(s.m, s.n), std::nullopt};
    }
    const std::uint8_t shape = in.byte();
    const std::size_t m = shape % 9, n = (shape / 9) % 9;
    if (kind == Kind::Cell) return {host700::makeCell(m, n), std::nullopt};
    std::vector<double> values(m * n);
    for (double& v : values)
        v = representable(kind, in.value());
    std::optional<double> first;
    if (!values.empty() && kind != Kind::Char) first = asStored(kind, values[0]);
    // Column-major values: element (1, 1) is values[0] in the sparse array too.
    if (kind == Kind::SparseDouble) return {host700::makeSparseDouble(m, n, values), first};
    const bool complex = kind == Kind::ComplexDouble || kind == Kind::ComplexSingle;
    return {host700::makeNumeric(classOf(kind), m, n, values, complex), first};
}

struct Call {
    int nlhs = 0;
    std::vector<host700::Array> args;
    std::vector<const mxArray*> inputs;
    std::vector<std::optional<double>> first;
};

Call decodeCall(const std::uint8_t* data, std::size_t size) {
    plumegrid::fuzz::ByteReader in(data, size);
    Call c;
    c.nlhs = in.byte() % 4;
    const int nrhs = in.byte() % 11;
    for (int i = 0; i < nrhs; ++i) {
        Argument a = decodeArgument(in, c.nlhs);
        c.inputs.push_back(a.array.get());
        c.args.push_back(std::move(a.array));
        c.first.push_back(a.first);
    }
    return c;
}

// A node count as the module must read it: the first element truncated
// toward zero; nothing when the value names no unsigned 64-bit count.
std::optional<std::uint64_t> countOf(const std::optional<double>& first) {
    if (!first) return std::nullopt;
    const double c = *first;
    if (!(c >= 0.0 && c < 2.0 * plumegrid::fuzz::kTwo63)) return std::nullopt;
    return static_cast<std::uint64_t>(c);
}

// The grid a valid eight-input call describes, as the module has to see it.
struct Grid {
    std::uint64_t samples = 0, tdCount = 0, rdCount = 0;
    unsigned __int128 cells = 0;
    double tdLo = 0, tdHi = 0, rdLo = 0, rdHi = 0;
};

std::optional<Grid> gridOf(const Call& c) {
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

std::size_t densityBytes(const Grid& g) {
    return static_cast<std::size_t>(g.cells) * sizeof(double);
}

std::size_t jacobianBytes(const Grid& g) {
    return 16 * g.samples * (sizeof(double) + sizeof(int)) + (g.samples + 1) * sizeof(int);
}

void checkError(const Call& c, int nlhs, const host700::CallResult& r) {
    require(!r.errorMessage.empty(), "an error without a message");
    if (c.inputs.size() != 8) {
        require(r.errorId == "plumeGrid:nargin" && r.errorMessage == "Need 8 input arguments.",
                "a wrong input count must raise \"Need 8 input arguments.\"");
    } else if (nlhs > 2) {
        require(r.errorId == "plumeGrid:nargout" &&
                    r.errorMessage == "plumeGrid returns at most 2 outputs.",
                "more than two outputs must raise plumeGrid:nargout");
    } else if (mxGetNumberOfElements(c.inputs[0]) != mxGetNumberOfElements(c.inputs[1])) {
        require(r.errorId == "plumeGrid:sampleCount" &&
                    r.errorMessage == "TD and RD must have same number of elements",
                "unequal sample counts must raise \"TD and RD must have same number of elements\"");
    } else if (r.errorId == host700::kOutOfMemoryId) {
        // Only the two outputs are allocated, and only with sizes that passed
        // the module's checks; the error must be for one of them.
        const auto g = gridOf(c);
        require(g && g->cells <= kInt32Max && g->samples <= kInt32Max,
                "asked the host for memory with arguments that should have been refused");
        if (r.arraysCreated == 0) {
            require(densityBytes(*g) > kAllocationLimit, "out of memory for a small density");
        } else {
            // The limit is on what the call holds at once: the density, the
            // Jacobian and, for a moment, a small array the Jacobian's data go into.
            require(r.arraysCreated == 1 && nlhs >= 2 && 16 * g->samples <= kInt32Max &&
                        densityBytes(*g) + jacobianBytes(*g) + 64 > kAllocationLimit,
                    "out of memory for a small Jacobian");
        }
        return;
    } else {
        require(r.errorId.rfind("plumeGrid:", 0) == 0, "an error the module did not raise itself");
    }
    require(r.arraysCreated == 0, "an output was created before the error");
}

bool insideOnBothAxes(double td, double rd, const plumegrid::GridAxis& tdAxis,
                      const plumegrid::GridAxis& rdAxis) {
    // A masked slot moves to node 0, which breaks the run k + 2, k + 1, k, k - 1.
    for (const auto& s :
         {plumegrid::axisStencil(td, tdAxis, false), plumegrid::axisStencil(rd, rdAxis, false)}) {
        if (s.node[0] != s.node[3] + 3 || s.node[1] != s.node[3] + 2 || s.node[2] != s.node[3] + 1)
            return false;
    }
    return true;
}

void checkJacobian(const Grid& g, const mxArray* j, const std::vector<bool>& inside) {
    require(j && mxIsSparse(j) && mxIsDouble(j) && !mxIsComplex(j), "output 2 is not real sparse");
    require(host700::rowsOf(j) == g.cells && host700::colsOf(j) == g.samples,
            "output 2 is not cells x samples");
    require(host700::nzmaxOf(j) == 16 * g.samples, "output 2 has not room for 16 per sample");
    const int* jc = mxGetJc_700(j);
    const int* ir = mxGetIr_700(j);
    const double* v = mxGetPr(j);
    for (std::uint64_t i = 0; i <= g.samples; ++i)
        require(jc[i] == std::int64_t(16 * i), "a column start is not 16 * column");
    for (std::uint64_t k = 0; k < 16 * g.samples; ++k)
        require(ir[k] >= 0 && std::uint64_t(ir[k]) < g.cells, "a row number outside the grid");
    // Moving a sample that lies inside keeps the total mass: its column sums to zero.
    for (std::uint64_t i = 0; i < g.samples; ++i) {
        double sum = 0, size = 0;
        for (int k = 0; k < 16; ++k) {
            sum += v[16 * i + k];
            size += std::fabs(v[16 * i + k]);
        }
        if (inside[i] && std::isfinite(size))
            require(std::fabs(sum) <= 1e-12 * size, "an inside sample's column does not sum to 0");
    }
}

// Checks one successful call and returns its density.
std::vector<double> checkOutputs(const Call& c, int nlhs, const host700::CallResult& r) {
    const auto grid = gridOf(c);
    require(grid.has_value(), "accepted grid arguments that are not numbers or counts");
    const Grid& g = *grid;
    require(g.samples == mxGetNumberOfElements(c.inputs[1]), "accepted unequal sample counts");
    for (int k = 0; k < 2; ++k) {
        const mxArray* a = c.inputs[k];
        require(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a),
                "accepted samples that are not real full doubles");
    }
    require(nlhs <= 2, "accepted more than two outputs");
    require(g.cells <= kInt32Max && g.samples <= kInt32Max, "accepted sizes beyond 32 bits");
    require(r.arraysCreated == (nlhs >= 2 ? 2u : 1u), "created the wrong number of outputs");
    require(r.blocksFreedByHost == 0, "left memory for the host to free");
    require(r.outputs.size() == std::size_t(nlhs > 1 ? nlhs : 1), "the host lost output slots");

    const mxArray* d = r.outputs[0].get();
    require(d && mxIsDouble(d) && !mxIsSparse(d) && !mxIsComplex(d), "output 1 is not real full");
    require(host700::rowsOf(d) == g.cells && host700::colsOf(d) == 1,
            "output 1 is not a column of tdCount * rdCount");
    const double* p = mxGetPr(d);
    std::vector<double> density(p, p + static_cast<std::size_t>(g.cells));

    const plumegrid::GridAxis tdAxis = plumegrid::gridAxis(g.tdLo, g.tdHi, g.tdCount);
    const plumegrid::GridAxis rdAxis = plumegrid::gridAxis(g.rdLo, g.rdHi, g.rdCount);
    const double* td = mxGetPr(c.inputs[0]);
    const double* rd = mxGetPr(c.inputs[1]);
    std::vector<bool> inside(g.samples);
    bool allInside = g.samples > 0;
    for (std::uint64_t i = 0; i < g.samples; ++i) {
        inside[i] = insideOnBothAxes(td[i], rd[i], tdAxis, rdAxis);
        allInside = allInside && inside[i];
    }
    double mass = 0;
    for (double x : density) {
        require(std::isfinite(x), "a density value is not finite");
        mass += x;
    }
    if (allInside) require(std::fabs(mass - 1.0) <= 1e-12, "inside samples do not sum to 1");

    if (nlhs >= 2) checkJacobian(g, r.outputs[1].get(), inside);
    return density;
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host700::setAllocationLimit(kAllocationLimit);
    module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Call c = decodeCall(data, size);
    std::vector<std::vector<double>> before;
    for (const mxArray* a : c.inputs)
        before.push_back(samplesOf(a));

    const host700::CallResult r = host700::call(module(), c.nlhs, c.inputs);
    for (std::size_t k = 0; k < c.inputs.size(); ++k)
        require(sameBits(before[k], samplesOf(c.inputs[k])), "an input was written");
    if (!r.ok) {
        checkError(c, c.nlhs, r);
        return 0;
    }
    const std::vector<double> density = checkOutputs(c, c.nlhs, r);

    // The same call with the other kernel: the density must not depend on it.
    const int otherNlhs = c.nlhs >= 2 ? 1 : 2;
    const host700::CallResult other = host700::call(module(), otherNlhs, c.inputs);
    if (!other.ok) {
        require(otherNlhs == 2 && other.errorId == host700::kOutOfMemoryId,
                "the call failed with the other output count");
        checkError(c, otherNlhs, other);
        return 0;
    }
    require(sameBits(density, checkOutputs(c, otherNlhs, other)),
            "one and two outputs give different densities");
    return 0;
}
