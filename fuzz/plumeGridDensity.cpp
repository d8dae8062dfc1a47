// plumeGridDensity's call form, checker and seeds. The call form is the
// generic one of plumeGrid's eight arguments, then a byte: when odd, the pair
// 'Weights', W follows, W any kind of argument; then a byte t: when t mod 4 is
// 3, the pair 'Threads', floor(t / 4) (0 to 63). The checker holds a call
// with 'Threads' to the same call without it (the thread count changes no
// bit, nor any error but its own: a count of 0 is plumeGrid:threads), a call
// without options to plumeGrid's own outputs (the same call to plumeGrid, bit
// for bit, or the same error), a weighted call that succeeds to the scalar
// path's weighted density and fixed-layout Jacobian bit for bit, and a refused
// weight to a reason it has.
#include "fuzz_module.hpp"
#include "modules.hpp"

#include "plumegrid/density.hpp"
#include "scalar_density.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace plumegrid::fuzz {

extern const FuzzModule plumeGridFuzz;

namespace {

constexpr const ModuleForm& kForm = moduleForm("plumeGridDensity");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

Call decode(ByteReader& in) {
    Call c = decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
    if (in.byte() % 2 == 1) {
        c.add({matlab_standin::makeChar("Weights"), std::nullopt});
        c.add(decodeArgument(in, false));
    }
    const int t = in.byte();
    if (t % 4 == 3) {
        c.add({matlab_standin::makeChar("Threads"), std::nullopt});
        c.add({matlab_standin::makeScalar(double(t / 4)), double(t / 4)});
    }
    return c;
}

void check(const Call& c, const matlab_standin::CallResult& r);

// A call of n samples inside a 4 x 3 grid, with weights w when given.
CallWriter weighted(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                    const std::vector<double>* w, Kind kind = Kind::Double) {
    CallWriter out = sharedArguments(nlhs, kInputs, td, rd);
    out.byte(w ? 1 : 0);
    if (w) out.array(kind, int(w->size()), 1, *w);
    return out;
}

void seeds(const SeedWriter& out) {
    const std::vector<double> td = {0.7, 2.2, 3.1, 1.5, -0.5, 2.0},
                              rd = {1.1, 0.4, 2.2, 1.5, 0.9, kNaN};
    const std::vector<double> w = {0.5, -1.0, 0.0, 2.5, 1.0, 3.0};
    const std::vector<double> sixth(6, 1.0 / 6.0), nan = {1, 2, 3, kNaN, 5, 6};
    out.write("no-options", weighted(2, td, rd, nullptr));
    out.write("weights", weighted(2, td, rd, &w));
    out.write("weights-one-output", weighted(1, td, rd, &w));
    out.write("weights-one-over-n", weighted(2, td, rd, &sixth));
    out.write("weights-nan", weighted(1, td, rd, &nan));
    out.write("weights-single", weighted(1, td, rd, &w, Kind::Single));
    out.write("weights-sparse", weighted(1, td, rd, &w, Kind::SparseDouble));
    const std::vector<double> five(w.begin(), w.begin() + 5);
    out.write("weights-five", weighted(1, td, rd, &five));
    // 'Threads', 2 alone and after the weights; 'Threads', 0 is refused.
    out.write("threads-two", weighted(2, td, rd, nullptr).byte(2 * 4 + 3));
    out.write("weights-threads-three", weighted(2, td, rd, &w).byte(3 * 4 + 3));
    out.write("threads-zero", weighted(1, td, rd, &w).byte(0 * 4 + 3));
    // Many samples: the kernel's vector path.
    const Spread s{0.1, 0.8, 0.3, 0.3};
    const std::vector<double> mtd = many(0, 4, 5, true, s), mrd = many(0, 3, 6, true, s);
    std::vector<double> mw = many(-1, 2, 7, false, s);
    CallWriter big = sharedArguments(2, kInputs, mtd, mrd, {}, 8);
    big.byte(1).array(Kind::Double, 8, 8, mw);
    out.write("weights-64-samples", big);
}

} // namespace

extern const FuzzModule plumeGridDensityFuzz = {
    kForm.name, PLUMEGRID_STANDIN_plumeGridDensity, kInputs, kMaxOutputs, decode, check, seeds,
    kForm};

namespace {

bool sameError(const matlab_standin::CallResult& a, const matlab_standin::CallResult& b) {
    return !a.ok && !b.ok && a.errorId == b.errorId && a.errorMessage == b.errorMessage;
}

std::vector<double> contents(const mxArray* a, std::size_t count) {
    const double* p = mxGetPr(a);
    return std::vector<double>(p, p + count);
}

// A weighted call: 'Weights' at input 9, W at input 10.
void checkWeighted(const Call& c, const matlab_standin::CallResult& r) {
    const mxArray* wa = c.inputs[9];
    const bool goodClass = mxIsDouble(wa) && !mxIsSparse(wa) && !mxIsComplex(wa);
    const std::vector<double> w = samplesOf(wa);
    if (!r.ok) {
        checkDensityError(c, c.nlhs, r);
        if (r.errorId == "plumeGrid:weights") {
            bool finite = true;
            for (double x : w)
                finite = finite && std::isfinite(x);
            require(!goodClass || mxGetNumberOfElements(wa) != mxGetNumberOfElements(c.inputs[0]) ||
                        !finite || w.size() != mxGetNumberOfElements(wa),
                    "refused weights that are a real full double array, one finite per sample");
        }
        return;
    }
    const Grid g = acceptedGrid(c);
    require(goodClass && w.size() == g.samples, "accepted weights that are not one per sample");
    for (double x : w)
        require(std::isfinite(x), "accepted a weight that is not finite");
    const std::vector<double> td = samplesOf(c.inputs[0]), rd = samplesOf(c.inputs[1]);
    plumegrid::SplineCall call = plumegrid::splineCall(td.data(), rd.data(), g.samples, g);
    call.mass = w.data();
    const std::size_t cells = std::size_t(g.cells);
    std::vector<double> density(cells);
    plumegrid::scalar::splineDensity(call, density.data());
    require(sameBits(contents(r.outputs[0].get(), cells), density),
            "the weighted density differs from the scalar path's");
    if (c.nlhs < 2) return;
    const std::size_t n = g.samples;
    std::vector<double> values(16 * n), jd(cells);
    std::vector<std::int32_t> rows(16 * n), starts(n + 1);
    plumegrid::scalar::splineDensityJacobian(
        call, jd.data(),
        plumegrid::SparseView{values.data(), rows.data(), starts.data(), std::int32_t(16 * n),
                              std::int32_t(cells), std::int32_t(n)});
    const mxArray* j = r.outputs[1].get();
    require(sameBits(contents(j, 16 * n), values), "the weighted Jacobian differs");
    // No samples: no rows to compare (memcmp takes no null pointer, even for 0 bytes).
    require(rows.empty() ||
                std::memcmp(mxGetIr_700(j), rows.data(), rows.size() * sizeof(std::int32_t)) == 0,
            "the weighted Jacobian's rows differ");
}

// Whether the call ends with the pair 'Threads', T, and T.
std::optional<double> threadsOf(const Call& c) {
    const std::size_t n = c.inputs.size();
    if (n < std::size_t(kInputs + 2)) return std::nullopt;
    const mxArray* name = c.inputs[n - 2];
    char text[8];
    if (matlab_standin::classOf(name) != mxCHAR_CLASS || mxGetString(name, text, sizeof text) != 0 ||
        std::string(text) != "Threads")
        return std::nullopt;
    return c.first[n - 1];
}

void checkWithoutThreads(const Call& c, const matlab_standin::CallResult& r);

void check(const Call& c, const matlab_standin::CallResult& r) {
    const std::optional<double> threads = threadsOf(c);
    if (!threads) return checkWithoutThreads(c, r);
    Call without;
    without.nlhs = c.nlhs;
    without.inputs.assign(c.inputs.begin(), c.inputs.end() - 2);
    without.first.assign(c.first.begin(), c.first.end() - 2);
    const matlab_standin::CallResult p =
        matlab_standin::call(loaded(plumeGridDensityFuzz), c.nlhs, without.inputs);
    if (*threads < 1) {
        require(!r.ok, "'Threads', 0 accepted");
        if (r.errorId != "plumeGrid:threads")
            require(sameError(r, p), "'Threads', 0 changed another error");
    } else if (!r.ok || !p.ok) {
        require(sameError(r, p), "'Threads' changed the call's error");
    } else {
        require(r.outputs.size() == p.outputs.size(), "'Threads' changed the outputs");
        const Grid g = acceptedGrid(c);
        require(sameBits(contents(r.outputs[0].get(), std::size_t(g.cells)),
                         contents(p.outputs[0].get(), std::size_t(g.cells))),
                "'Threads' changed the density");
        if (c.nlhs >= 2)
            require(sameBits(contents(r.outputs[1].get(), 16 * g.samples),
                             contents(p.outputs[1].get(), 16 * g.samples)),
                    "'Threads' changed the Jacobian");
    }
    checkWithoutThreads(without, p);
}

void checkWithoutThreads(const Call& c, const matlab_standin::CallResult& r) {
    const bool withWeights = c.inputs.size() == std::size_t(kInputs + 2) &&
                             matlab_standin::classOf(c.inputs[kInputs]) == mxCHAR_CLASS;
    if (!withWeights) {
        // plumeGrid's own outputs, or its own error (an extra input count
        // aside: there the options' rules apply).
        if (checkCountErrors(plumeGridDensityFuzz, c, r)) return;
        const matlab_standin::CallResult p =
            matlab_standin::call(loaded(plumeGridFuzz), c.nlhs, c.inputs);
        if (!r.ok) {
            if (r.errorId == matlab_standin::kOutOfMemoryId)
                checkDensityError(c, c.nlhs, r);
            else
                require(sameError(r, p), "plumeGridDensity and plumeGrid refuse differently");
            return;
        }
        require(p.ok && p.outputs.size() == r.outputs.size(), "plumeGrid refused it");
        const Grid g = acceptedGrid(c);
        require(sameBits(contents(r.outputs[0].get(), std::size_t(g.cells)),
                         contents(p.outputs[0].get(), std::size_t(g.cells))),
                "the density differs from plumeGrid's");
        if (c.nlhs >= 2)
            require(sameBits(contents(r.outputs[1].get(), 16 * g.samples),
                             contents(p.outputs[1].get(), 16 * g.samples)),
                    "the Jacobian differs from plumeGrid's");
        return;
    }
    if (c.nlhs > kMaxOutputs) {
        require(!r.ok && r.errorId == "plumeGrid:nargout", "too many outputs accepted");
        return;
    }
    checkWeighted(c, r);
}

} // namespace
} // namespace plumegrid::fuzz
