// plumeGrid's call form, checker and seeds. The call form is the generic one
// (any argument count, any kinds); the checker holds every successful call to
// the invariants of the density and the fixed-layout Jacobian, and the density
// of the one-output call bit for bit to that of the two-output call.
#include "fuzz_module.hpp"
#include "modules.hpp"
#include "plumegrid/stencil.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace plumegrid::fuzz {
namespace {
// Read from the registry at compile time, so the decoder, the checker and the record at the end
// share one set of limits.
constexpr const ModuleForm& kForm = moduleForm("plumeGrid");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

bool insideOnBothAxes(double td, double rd, const plumegrid::GridAxis& tdAxis,
                      const plumegrid::GridAxis& rdAxis) {
    // A masked slot moves to node 0, which breaks the run k + 2, k + 1, k, k - 1.
    for (const auto& s :
         {plumegrid::axisStencil(td, tdAxis, false), plumegrid::axisStencil(rd, rdAxis, false)}) {
        // Nodes 4, 3, 2, 1 pass. At the lower border k = 0 gives 2, 1, 0 and a masked slot, also
        // 0, so the first test compares 2 with 3 and fails. Four masked slots fail the same way,
        // as 0 is not 3.
        if (s.node[0] != s.node[3] + 3 || s.node[1] != s.node[3] + 2 || s.node[2] != s.node[3] + 1)
            return false;
    }
    return true;
}

// Expects the grid from acceptedGrid and one entry of `inside` per sample. The class, shape and
// capacity are settled first, because the loops below read the raw arrays up to 16 * samples.
void checkJacobian(const Grid& g, const mxArray* j, const std::vector<bool>& inside) {
    require(j && mxIsSparse(j) && mxIsDouble(j) && !mxIsComplex(j), "output 2 is not real sparse");
    require(matlab_standin::rowsOf(j) == g.cells && matlab_standin::colsOf(j) == g.samples,
            "output 2 is not cells x samples");
    require(matlab_standin::nzmaxOf(j) == 16 * g.samples,
            "output 2 has not room for 16 per sample");
    const int* jc = mxGetJc_700(j);
    const int* ir = mxGetIr_700(j);
    const double* v = mxGetPr(j);
    // The bound is inclusive because n columns have n + 1 starts: 3 samples give 0, 16, 32, 48.
    // With no samples, jc[0] must still be 0.
    for (std::uint64_t i = 0; i <= g.samples; ++i)
        require(jc[i] == std::int64_t(16 * i), "a column start is not 16 * column");
    // Row numbers are held to their range alone; order and repeats within a column are accepted.
    for (std::uint64_t k = 0; k < 16 * g.samples; ++k)
        require(ir[k] >= 0 && std::uint64_t(ir[k]) < g.cells, "a row number outside the grid");
    // Moving a sample that lies inside keeps the total mass: its column sums to zero.
    for (std::uint64_t i = 0; i < g.samples; ++i) {
        // The entries of a column cancel, so the rounding error grows with their magnitudes, not
        // with their sum. The tolerance is therefore relative: absolute values adding up to 4
        // allow a remainder of 4e-12, and a column of zeros passes as 0 <= 0.
        double sum = 0, size = 0;
        for (int k = 0; k < 16; ++k) {
            sum += v[16 * i + k];
            size += std::fabs(v[16 * i + k]);
        }
        // An infinite or NaN entry makes `size` non-finite, and a sum of such values proves
        // nothing, so the column is skipped.
        if (inside[i] && std::isfinite(size))
            require(std::fabs(sum) <= 1e-12 * size, "an inside sample's column does not sum to 0");
    }
}

// Checks one successful call and returns its density.
std::vector<double> checkOutputs(const Call& c, int nlhs, const matlab_standin::CallResult& r) {
    // Must come first: it ends the run unless TD and RD are real full doubles and both sizes fit
    // 32 bits. The raw reads of the samples and the narrowing of the 128-bit cell count below rely
    // on that.
    const Grid g = acceptedGrid(c);
    require(g.samples == mxGetNumberOfElements(c.inputs[1]), "accepted unequal sample counts");
    // A call that asks for no output still fills one slot, so nlhs 0 and 1 expect the same result
    // here.
    require(r.arraysCreated == (nlhs >= 2 ? 2u : 1u), "created the wrong number of outputs");
    require(r.outputs.size() == std::size_t(nlhs > 1 ? nlhs : 1), "the host lost output slots");

    const mxArray* d = r.outputs[0].get();
    require(d && mxIsDouble(d) && !mxIsSparse(d) && !mxIsComplex(d), "output 1 is not real full");
    require(matlab_standin::rowsOf(d) == g.cells && matlab_standin::colsOf(d) == 1,
            "output 1 is not a column of tdCount * rdCount");
    const double* p = mxGetPr(d);
    // A copy, so that the caller can still compare it after the second call; an empty grid gives
    // an empty vector.
    std::vector<double> density(p, p + static_cast<std::size_t>(g.cells));

    // The axes come from the values the fuzzer wrote, not from anything the module returned.
    const plumegrid::GridAxis tdAxis = plumegrid::gridAxis(g.tdLo, g.tdHi, g.tdCount);
    const plumegrid::GridAxis rdAxis = plumegrid::gridAxis(g.rdLo, g.rdHi, g.rdCount);
    const double* td = mxGetPr(c.inputs[0]);
    const double* rd = mxGetPr(c.inputs[1]);
    std::vector<bool> inside(g.samples);
    // Starts false without samples, since there is then no mass that could add up to 1.
    bool allInside = g.samples > 0;
    for (std::uint64_t i = 0; i < g.samples; ++i) {
        inside[i] = insideOnBothAxes(td[i], rd[i], tdAxis, rdAxis);
        allInside = allInside && inside[i];
    }
    double mass = 0;
    for (double x : density) {
        // Holds for every accepted call, also one with NaN or infinite samples or grid bounds.
        require(std::isfinite(x), "a density value is not finite");
        mass += x;
    }
    // The total is known only while no stencil slot is masked, so a single sample outside switches
    // this test off.
    if (allInside) require(std::fabs(mass - 1.0) <= 1e-12, "inside samples do not sum to 1");

    if (nlhs >= 2) checkJacobian(g, r.outputs[1].get(), inside);
    return density;
}

// ---- seeds

constexpr double kMax = std::numeric_limits<double>::max();

// Eight inputs: TD and RD as columns, then the grid.
CallWriter samples(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                   const SeedGrid& g = {}) {
    return sharedArguments(nlhs, kInputs, td, rd, g);
}

// A valid call whose argument `position` is replaced by an array of another kind.
CallWriter withArgument(int nlhs, int position, Kind kind, int m, int n,
                        const std::vector<double>& values = {}) {
    const std::vector<double> td = {0.7, 2.2, 3.1}, rd = {1.1, 0.4, 2.9};
    // Positions count from 0: 2 to 4 are the TD bounds and count, 5 to 7 those of RD. Position 4
    // thus replaces tdCount and position 7 rdCount.
    const double grid[6] = {0, 4, 4, 0, 3, 3};
    CallWriter w(nlhs, 8);
    for (int k = 0; k < 8; ++k) {
        if (k == position) {
            w.array(kind, m, n, values);
        } else if (k < 2) {
            w.doubles(3, 1, k == 0 ? td : rd);
        } else {
            w.scalar(grid[k - 2]);
        }
    }
    return w;
}

// The bounds stay at their defaults and the counts are plain doubles, so a seed can carry
// fractions, negative values, NaN or infinity. The single sample is there to keep the sample
// counts equal and nonzero.
CallWriter withCounts(int nlhs, double tdCount, double rdCount, bool withSamples = true) {
    SeedGrid g;
    g.tdCount = tdCount;
    g.rdCount = rdCount;
    return withSamples ? samples(nlhs, {1.3}, {0.8}, g) : samples(nlhs, {}, {}, g);
}

CallWriter unbackedSamples(int nlhs, std::size_t td, std::size_t rd) {
    CallWriter w(nlhs, 8);
    w.unbacked(td).unbacked(rd);
    // writeGrid returns a reference to the local writer; returning by value copies it before it
    // goes away.
    return writeGrid(w, {});
}

// The arguments are the real scalars 1, 2, 3 and so on, which leaves the count as the thing to
// refuse.
CallWriter inputCount(int nlhs, int nrhs) {
    CallWriter w(nlhs, nrhs);
    for (int k = 0; k < nrhs; ++k)
        w.scalar(1.0 + k);
    return w;
}

// Vector-path samples (many) over the middle 60 % of an axis; the mixed ones
// also on both borders, 1 below, NaN and 0.3 above.
constexpr Spread kSpread{0.2, 0.6, 1.0, 0.3};

CallWriter manySamples(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                       const SeedGrid& g) {
    // Eight rows turn the 64 samples into an 8 x 8 array. A 64 x 1 column cannot be encoded,
    // because decodeArgument takes each side of a shape mod 9.
    return sharedArguments(nlhs, kInputs, td, rd, g, 8);
}

// With 8 inputs and 2 outputs this draws 0 to 10 inputs and 0 to 3 outputs, so both counts can
// pass their limits.
Call decode(ByteReader& in) {
    return decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
}

// Declared ahead because the record needs its address, while its body needs the record.
void check(const Call& c, const matlab_standin::CallResult& r);

// Every case needs a name of its own: SeedWriter opens the file by that name and truncates it, so
// a repeated name would replace the earlier seed.
void seeds(const SeedWriter& out) {
    const std::vector<double> inTd = {0.7, 2.2, 3.1, 1.5, 2.0}, inRd = {1.1, 0.4, 2.2, 1.5, 0.9};
    // A full stencil takes four neighbouring nodes, which the default 3 RD nodes can never hold.
    // The 16 x 12 grid has room for it, so the mass and column-sum checks apply.
    SeedGrid fine;
    fine.tdCount = 16;
    fine.rdCount = 12;

    // Argument count and sample count checks.
    out.write("inputs-none", inputCount(1, 0));
    out.write("inputs-seven", inputCount(1, 7));
    out.write("inputs-nine", inputCount(2, 9));
    // Both counts are too high; for a module without options, checkCountErrors expects the input
    // count error, not the output one.
    out.write("inputs-ten-three-outputs", inputCount(3, 10));
    out.write("samples-5-and-6", samples(1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}));
    // The output count is checked before the sample counts.
    out.write("outputs-3-samples-5-and-6", samples(3, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}));
    {
        // The sample rule compares element counts, not shapes: 2 * 3 and 1 * 6 are both 6, so this
        // is no count error.
        CallWriter w(2, 8);
        w.doubles(2, 3, {0.5, 1, 1.5, 2, 2.5, 3}).doubles(1, 6, {0.5, 1, 1.5, 2, 2.5, 3});
        out.write("shapes-2x3-and-1x6", writeGrid(w, {}));
    }

    // Output counts and the two kernels, on samples well inside the grid.
    out.write("outputs-0-inside", samples(0, inTd, inRd, fine));
    out.write("outputs-1-inside", samples(1, inTd, inRd, fine));
    out.write("outputs-2-inside", samples(2, inTd, inRd, fine));
    out.write("outputs-3-inside", samples(3, inTd, inRd, fine));
    // The Jacobian has no columns here, but still one column start.
    out.write("empty-samples-two-outputs", samples(2, {}, {}));
    out.write("empty-samples-empty-grid", withCounts(2, 0, 0, false));

    // Node counts.
    out.write("count-fractional", withCounts(2, 10.7, 3.2));
    out.write("count-one-each", withCounts(2, 1, 1));
    out.write("count-td-zero", withCounts(1, 0, 3));
    out.write("count-rd-zero", withCounts(2, 3, 0));
    // -0.0 >= 0.0 holds, so this is a count of 0, while -0.5 in the next seed is no count and has
    // to be refused.
    out.write("count-negative-zero", withCounts(1, -0.0, 3, false));
    out.write("count-negative-fraction", withCounts(1, -0.5, 3));
    out.write("count-nan", withCounts(1, kNaN, 3));
    out.write("count-rd-infinite", withCounts(2, 3, kInf));
    out.write("count-minus-infinite", withCounts(1, -kInf, 3));
    // 2^31 - 1 cells pass the 32-bit limit, but at 8 bytes each they need about 16 GiB against the
    // 64 MiB allocation limit. One more cell, in the next seed, must be refused before allocating.
    out.write("count-2^31-1-out-of-memory", withCounts(1, 2147483647.0, 1));
    out.write("count-2^31", withCounts(1, 2147483648.0, 1));
    out.write("count-2^63", withCounts(2, 9223372036854775808.0, 1));
    // The first value past an unsigned 64-bit count, which countOf rejects; 2^63 above still is a
    // count, but gives too many cells.
    out.write("count-2^64", withCounts(1, 3, 18446744073709551616.0));
    out.write("count-1e300", withCounts(1, 1e300, 1));
    // Each count is small and the product is exactly 2^31, one past the limit.
    out.write("cells-2^31", withCounts(1, 65536, 32768));
    // 46341 * 46341 = 2147488281 is above 2147483647, while 46340 squared would still fit.
    out.write("cells-46341-squared", withCounts(2, 46341, 46341));
    // 8388609 * 8 = 67108872 bytes, 8 more than the 64 MiB limit.
    out.write("cells-just-over-memory-limit", withCounts(1, 8388609, 1));
    out.write("cells-2^20-two-outputs", withCounts(2, 1024, 1024));

    // Sample values.
    out.write("samples-nonfinite",
              samples(2, {kNaN, kInf, -kInf, 1.0, kNaN}, {1.0, 1.0, 1.0, kNaN, -kInf}));
    out.write("samples-far-away", samples(2, {1e300, -1e300, kMax, 2147483645.5, -2147483648.5},
                                          {1.0, 1.0, 1.0, 1.0, 1.0}, {0, 4, 4, 0, 3, 3}));
    // The values lie on both sides of 2^31 - 1 and of -2^31.
    out.write("samples-int32-edge",
              samples(2, {2147483644.5, 2147483646.5, -2147483647.5, -2147483649.5},
                      {2147483644.5, -1.0, 1.0, 2147483647.5}));
    out.write("samples-denormal-and-signed-zero",
              samples(2, {kDenorm, -kDenorm, 0.0, -0.0}, {-0.0, 0.0, kDenorm, 1e-310}));
    // Each value is the closest double below 2.5, 1.5 or 0.5.
    out.write("samples-t-just-below-1", samples(2, {2.4999999999999996, 1.4999999999999998},
                                                {1.4999999999999998, 0.49999999999999994}));
    out.write("samples-on-borders-and-nodes",
              samples(2, {0.0, 4.0, 0.5, 3.5, 1.0}, {3.0, 0.0, 0.5, 2.5, 1.0}));
    out.write("samples-all-inside-many",
              samples(2, {1.1, 1.9, 2.3, 2.7, 1.5, 2.49, 1.2499999999999998, 0.3},
                      {1.2, 1.7, 1.4, 1.6, 1.5, 1.3, 0.26, 0.3}, {0, 4, 8, 0, 3, 6}));

    // Enough samples for the vector path, inside and mixed, on a small grid and
    // on one large enough (2^18 cells) for the path that prefetches grid lines.
    for (int nlhs : {1, 2}) {
        const SeedGrid small{0, 4, 16, 0, 3, 12}, large{0, 4, 512, 0, 3, 512};
        const std::string suffix = nlhs == 1 ? "-density" : "-jacobian";
        // TD and RD need different start numbers: many() is deterministic, so equal ones would
        // give the same sequence up to scale and put the samples on a diagonal.
        out.write("vector-inside" + suffix, manySamples(nlhs, many(0, 4, 11, false, kSpread),
                                                        many(0, 3, 12, false, kSpread), small));
        out.write("vector-mixed" + suffix, manySamples(nlhs, many(0, 4, 13, true, kSpread),
                                                       many(0, 3, 14, true, kSpread), small));
        out.write("vector-large-grid" + suffix, manySamples(nlhs, many(0, 4, 15, true, kSpread),
                                                            many(0, 3, 16, false, kSpread), large));
    }

    // Grid bounds.
    out.write("grid-hi-below-lo", samples(2, {2.5, 1.0}, {1.0, 2.5}, {4, 0, 4, 3, 0, 3}));
    out.write("grid-hi-equals-lo", samples(2, {2.0, 1.0}, {2.0, 1.0}, {2, 2, 4, 1, 1, 3}));
    out.write("grid-count-1", samples(2, {0.5, 0.0, 1.0}, {0.5, 0.9, 0.1}, {0, 1, 1, 0, 1, 1}));
    // hi - lo overflows to infinity here although both bounds are finite.
    out.write("grid-full-double-range",
              samples(2, {0.0, kMax}, {1.0, -kMax}, {-kMax, kMax, 5, -kMax, kMax, 5}));
    out.write("grid-denormal-step",
              samples(2, {kDenorm, 2 * kDenorm}, {0.5, 0.5}, {0, 4 * kDenorm, 4, 0, 1, 4}));
    out.write("grid-nonfinite-bounds",
              samples(2, {1.0, 2.0}, {1.0, 2.0}, {-kInf, 4, 4, 0, kNaN, 3}));

    // Argument classes and shapes.
    out.write("class-td-single", withArgument(1, 0, Kind::Single, 3, 1, {1, 2, 3}));
    out.write("class-td-int32", withArgument(2, 0, Kind::Int32, 1, 3, {1, 2, 3}));
    out.write("class-rd-logical", withArgument(1, 1, Kind::Logical, 3, 1, {1, 0, 1}));
    out.write("class-td-char", withArgument(1, 0, Kind::Char, 1, 3, {'a', 'b', 'c'}));
    out.write("class-td-complex", withArgument(2, 0, Kind::ComplexDouble, 3, 1, {1, 2, 3}));
    out.write("class-rd-sparse", withArgument(1, 1, Kind::SparseDouble, 3, 1, {1, 0, 2}));
    out.write("class-td-cell", withArgument(1, 0, Kind::Cell, 3, 1));
    {
        CallWriter w(1, 8);
        w.scalar(1.5).array(Kind::Struct, 1, 1);
        out.write("class-rd-struct", writeGrid(w, {}));
    }
    // decodeArgument records no first element for a char array, so gridOf finds no grid and an
    // accepted call would end the run.
    out.write("class-grid-char", withArgument(1, 2, Kind::Char, 1, 1, {'0'}));
    out.write("class-grid-logical-count", withArgument(2, 4, Kind::Logical, 1, 1, {1}));
    out.write("class-grid-int8-count", withArgument(2, 7, Kind::Int8, 1, 1, {5}));
    // 1.8e19 lies between 2^63 and 2^64: it fits uint64 but not int64, and is far too large a
    // grid.
    out.write("class-grid-uint64-count", withArgument(1, 4, Kind::Uint64, 1, 1, {1.8e19}));
    out.write("class-grid-single-bound", withArgument(2, 3, Kind::Single, 1, 1, {4.5}));
    out.write("class-grid-sparse-bound",
              withArgument(2, 6, Kind::SparseDouble, 2, 2, {3, 0, 0, 1}));
    out.write("class-grid-complex-bound", withArgument(1, 5, Kind::ComplexDouble, 1, 1, {0.5}));
    out.write("class-grid-cell", withArgument(1, 3, Kind::Cell, 1, 1));
    out.write("class-grid-struct", withArgument(1, 6, Kind::Struct, 1, 1));
    out.write("class-grid-empty", withArgument(1, 4, Kind::Double, 0, 0));
    // Element (1, 1) alone counts, so tdCount is 6 and the 100 and -1 must have no effect.
    out.write("class-grid-row-vector", withArgument(2, 4, Kind::Double, 1, 3, {6, 100, -1}));
    // Element (1, 1) of a sparse grid argument is an implicit zero here; the
    // host's mxGetScalar would give the first stored value instead.
    out.write("class-grid-sparse-count-implicit-first",
              withArgument(1, 4, Kind::SparseDouble, 1, 2, {0, 6}));
    out.write("class-grid-sparse-bound-implicit-first",
              withArgument(2, 2, Kind::SparseDouble, 2, 1, {0, 1}));
    // A count of every integer class (a bound of int64), each read by its class.
    const struct {
        const char* name;
        Kind kind;
    } integers[] = {{"uint8", Kind::Uint8},
                    {"int16", Kind::Int16},
                    {"uint16", Kind::Uint16},
                    {"int32", Kind::Int32},
                    {"uint32", Kind::Uint32}};
    // The second element exposes a read of the wrong width: the uint8 bytes 5, 2 taken as one
    // little-endian 16-bit number give 517 instead of 5.
    for (const auto& k : integers)
        out.write(std::string("class-grid-") + k.name + "-count",
                  withArgument(2, 4, k.kind, 1, 2, {5, 2}));
    out.write("class-grid-int64-bound", withArgument(1, 3, Kind::Int64, 1, 1, {-3}));
    out.write("class-grid-complex-count", withArgument(2, 7, Kind::ComplexDouble, 1, 2, {3, 9}));
    out.write("class-grid-complex-single-count",
              withArgument(1, 4, Kind::ComplexSingle, 1, 1, {4.5}));

    // Element counts too large to back with memory.
    out.write("unbacked-2^31-samples", unbackedSamples(1, kShape2to31, kShape2to31));
    out.write("unbacked-wraps-to-6", unbackedSamples(2, kWrapsToSix, kWrapsToSix));
    out.write("unbacked-2^63-samples", unbackedSamples(1, kShape2to63, kShape2to63));
    // Two outputs matter here: decodeArgument keeps an unbacked count below 2^31 only in a call
    // that makes a Jacobian, and otherwise swaps in kBigShapes[0].
    out.write("unbacked-jacobian-capacity", unbackedSamples(2, kJacobianLimit, kJacobianLimit));
    {
        CallWriter w(1, 8);
        // The counts differ, so checkCountErrors expects the sample count error rather than one
        // about size.
        w.unbacked(kShape2to31).doubles(1, 1, {1.0});
        out.write("unbacked-td-backed-rd", writeGrid(w, {}));
    }
    {
        CallWriter w(2, 8);
        // The unbacked array stands at tdHi and has no known first element, so the call must be
        // refused. checkRejected allows its data to be asked for, unlike those of TD and RD.
        w.doubles(2, 1, {1.5, 2.5}).doubles(2, 1, {1.5, 0.5}).scalar(0).unbacked(kShape2to31);
        w.scalar(4).scalar(0).scalar(3).scalar(3);
        out.write("unbacked-grid-bound", w);
    }
}

} // namespace

// A const object at namespace scope is local to its file by default; `extern` and the place
// outside the unnamed namespace let the table in fuzz/modules.cpp link to it.
extern const FuzzModule plumeGridFuzz = {
    kForm.name, PLUMEGRID_STANDIN_plumeGrid, kInputs, kMaxOutputs, decode, check, seeds, kForm};

namespace {

void check(const Call& c, const matlab_standin::CallResult& r) {
    // Comes first because the rest relies on it: past this point there are at most two outputs and
    // the sample counts agree.
    if (checkCountErrors(plumeGridFuzz, c, r)) return;
    if (!r.ok) {
        checkDensityError(c, c.nlhs, r);
        return;
    }
    const std::vector<double> density = checkOutputs(c, c.nlhs, r);

    // The same call with the other kernel: the density must not depend on it.
    const int otherNlhs = c.nlhs >= 2 ? 1 : 2;
    // Passes the same arrays again, which `c` still owns, so a difference can only come from the
    // output count.
    const matlab_standin::CallResult other =
        matlab_standin::call(loaded(plumeGridFuzz), otherNlhs, c.inputs);
    if (!other.ok) {
        // Asking for the Jacobian as well can run out of memory where the density alone fitted.
        // The reverse has no excuse, since one output needs less than the two that just succeeded.
        require(otherNlhs == 2 && other.errorId == matlab_standin::kOutOfMemoryId,
                "the call failed with the other output count");
        // Takes the second call's output count, because a Jacobian allocation error is allowed
        // only with two outputs.
        checkDensityError(c, otherNlhs, other);
        return;
    }
    // The second result goes through the full check too, so a one-output input also has its
    // Jacobian tested. The comparison is of bytes: 0.0 against -0.0 counts as a difference.
    require(sameBits(density, checkOutputs(c, otherNlhs, other)),
            "one and two outputs give different densities");
}

} // namespace
} // namespace plumegrid::fuzz
