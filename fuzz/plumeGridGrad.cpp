// plumeGridGrad's call form, checker and seeds. The call form is the generic
// one; the checker holds every successful call to J' * G formed from the
// materialised Jacobian, bit for bit (NaNs by position), and gRD to the scalar
// kernel's mirror.
#include "fuzz_module.hpp"
#include "modules.hpp"
#include "products_reference.hpp"
#include "scalar_products.hpp"

#include <string>
#include <vector>

namespace plumegrid::fuzz {
namespace {

constexpr const ModuleForm& kForm = moduleForm("plumeGridGrad");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

Call decode(ByteReader& in) {
    return decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
}

void check(const Call& c, const host700::CallResult& r);

// The eight shared arguments, then G.
CallWriter call(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                const SeedGrid& grid, int gRows, int gCols, const std::vector<double>& G,
                Kind kind = Kind::Double) {
    return sharedArguments(nlhs, kInputs, td, rd, grid).array(kind, gRows, gCols, G);
}

void seeds(const SeedWriter& out) {
    const products::SeedSet s;
    const SeedGrid oneCell{0, 1, 1, 0, 1, 1};
    std::vector<double> nonfinite = s.G;
    nonfinite[0] = kNaN;  // TD node 0, RD node 0
    nonfinite[4] = -kInf; // TD node 0, RD node 1
    nonfinite[6] = kInf;  // TD node 2, RD node 1
    out.write("one-output", call(1, s.td, s.rd, s.grid, 8, 1, s.G));
    // One sample on one cell, G of one row and 2^31 columns: N x K past the index.
    out.write("outputs-past-index",
              sharedArguments(2, kInputs, {0.5}, {0.5}, oneCell).unbacked(kOneRow2to31Columns));
    // wide in the first column of G, reversed in the second.
    std::vector<double> wideThenBack = s.wide;
    wideThenBack.insert(wideThenBack.end(), s.wide.rbegin(), s.wide.rend());
    out.write("order-sensitive", call(2, s.inside, s.mid, s.grid, 8, 2, wideThenBack));
    out.write("two-outputs", call(2, s.td, s.rd, s.grid, 8, 1, s.G));
    out.write("three-columns", call(2, s.td, s.rd, s.grid, 8, 3, {}));
    out.write("no-columns", call(2, s.td, s.rd, s.grid, 8, 0, {}));
    out.write("nonfinite-on-node-0", call(2, s.td, s.rd, s.grid, 8, 1, nonfinite));
    out.write("td-hi-equals-lo", call(2, s.td, s.rd, s.flatTd, 8, 1, s.G));
    out.write("one-cell", call(2, {0.5, 0.9}, {0.5, 0.1}, oneCell, 1, 1, {2.0}));
    out.write("no-samples", call(2, {}, {}, s.grid, 8, 2, {}));
    out.write("three-outputs", call(3, s.td, s.rd, s.grid, 8, 1, s.G));
    out.write("g-rows-7", call(1, s.td, s.rd, s.grid, 7, 1, s.G));
    out.write("g-single", call(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::Single));
    out.write("g-sparse", call(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::SparseDouble));
    out.write("g-complex", call(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::ComplexDouble));
    out.write("g-cell", call(1, s.td, s.rd, s.grid, 8, 1, {}, Kind::Cell));
    {
        CallWriter w(1, 8);
        for (int k = 0; k < 8; ++k)
            w.scalar(1.0);
        out.write("inputs-eight", w);
    }
}

} // namespace

extern const FuzzModule plumeGridGradFuzz = {
    kForm.name, PLUMEGRID_HOST700_plumeGridGrad, kInputs, kMaxOutputs, decode, check, seeds, kForm};

namespace {

void check(const Call& c, const host700::CallResult& r) {
    if (checkCountErrors(plumeGridGradFuzz, c, r)) return;
    if (!r.ok) {
        if (r.errorId == host700::kOutOfMemoryId) {
            // Only outputs of sizes that passed the rules, N x K each.
            const Grid g = acceptedGrid(c);
            const double bytes = 8.0 * double(g.samples) * double(host700::colsOf(c.inputs[8])) *
                                 (c.nlhs >= 2 ? 2 : 1);
            require(bytes > double(kAllocationLimit), "out of memory for small outputs");
            return;
        }
        checkRejected(c, r);
        return;
    }
    const Grid g = acceptedGrid(c);
    const std::vector<double> G = products::acceptedOperand(c.inputs[8]);
    const std::size_t n = g.samples, cells = std::size_t(g.cells);
    const std::size_t K = host700::colsOf(c.inputs[8]);
    require(host700::rowsOf(c.inputs[8]) == cells, "accepted a G without tdCount * rdCount rows");
    require(r.arraysCreated == (c.nlhs >= 2 ? 2u : 1u), "created the wrong number of outputs");
    require(r.blocksFreedByHost == 0, "left memory for the host to free");

    // With no columns there is nothing to compare, and the reference's density
    // scratch would take a whole grid, which the module itself never touches.
    if (K == 0) {
        products::requireOutput(r.outputs[0].get(), n, 0, {}, "gTD is not empty");
        if (c.nlhs >= 2) products::requireOutput(r.outputs[1].get(), n, 0, {}, "gRD is not empty");
        return;
    }
    const std::vector<double> td = samplesOf(c.inputs[0]), rd = samplesOf(c.inputs[1]);
    const products::Stored J = products::materialise(td, rd, g);
    products::requireOutput(r.outputs[0].get(), n, K, products::transposeTimes(J, cells, G, K),
                            "gTD differs from J' * G of the materialised Jacobian");
    if (c.nlhs >= 2) {
        std::vector<double> gTD(n * K), gRD(n * K);
        const GridSpec grid{g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi, g.rdCount};
        scalar::splineGradient(splineCall(td.data(), rd.data(), n, grid), G.data(), K, gTD.data(),
                               gRD.data());
        products::requireOutput(r.outputs[1].get(), n, K, gRD,
                                "gRD differs from the scalar mirror of the Jacobian");
    }
}

} // namespace
} // namespace plumegrid::fuzz
