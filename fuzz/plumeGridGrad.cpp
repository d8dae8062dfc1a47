// plumeGridGrad's call form, checker and seeds. The call form is the generic
// one; the checker holds every successful call to J' * G formed from the
// materialised Jacobian, bit for bit (NaNs by position), and gRD to the scalar
// kernel's mirror.
#include "fuzz_module.hpp"
#include "products_reference.hpp"
#include "scalar_products.hpp"

#include <limits>
#include <string>
#include <vector>

namespace plumegrid::fuzz {
namespace {

constexpr int kInputs = 9, kMaxOutputs = 2;

Call decode(ByteReader& in) {
    return decodeGenericCall(in, kInputs, kMaxOutputs, 0);
}

void check(const Call& c, const host700::CallResult& r);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The eight shared arguments on a 4 x 3 grid, then G.
CallWriter call(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                const double grid[6], int gRows, int gCols, const std::vector<double>& G,
                Kind kind = Kind::Double) {
    CallWriter w(nlhs, kInputs);
    w.doubles(int(td.size()), td.empty() ? 0 : 1, td);
    w.doubles(int(rd.size()), rd.empty() ? 0 : 1, rd);
    for (int k = 0; k < 6; ++k)
        w.scalar(grid[k]);
    return w.array(kind, gRows, gCols, G);
}

void seeds(const SeedWriter& out) {
    // 4 x 2 cells: operands of at most 8 rows, the largest shape the encoding has.
    const double g[6] = {0, 4, 4, 0, 3, 2}, flatTd[6] = {2, 2, 4, 0, 3, 2};
    const double oneCell[6] = {0, 1, 1, 0, 1, 1};
    const std::vector<double> td = {0.7, 2.2, 3.1, -1.0, kNaN, 1.5},
                              rd = {1.1, 0.4, 2.9, 1.0, 1.0, kInf};
    std::vector<double> G(8);
    for (int e = 0; e < 8; ++e)
        G[e] = 0.25 * e - 1.0;
    std::vector<double> nonfinite = G;
    nonfinite[0] = kNaN;  // TD node 0, RD node 0
    nonfinite[4] = -kInf; // TD node 0, RD node 1
    nonfinite[6] = kInf;  // TD node 2, RD node 1
    out.write("one-output", call(1, td, rd, g, 8, 1, G));
    // Magnitudes far apart: any other order of the sums gives other bits.
    const std::vector<double> wide = {1e16, 1.0, -1e16, 3.0, 1e-5, -7e15, 2.5, 1e15};
    const std::vector<double> inside = {1.1, 1.7, 2.3, 2.9, 1.4, 2.6},
                              mid = {1.4, 1.5, 1.6, 1.45, 1.55, 1.5};
    out.write("order-sensitive",
              call(2, inside, mid, g, 8, 2,
                   {wide[0], wide[1], wide[2], wide[3], wide[4], wide[5], wide[6], wide[7], wide[7],
                    wide[6], wide[5], wide[4], wide[3], wide[2], wide[1], wide[0]}));
    out.write("two-outputs", call(2, td, rd, g, 8, 1, G));
    out.write("three-columns", call(2, td, rd, g, 8, 3, {}));
    out.write("no-columns", call(2, td, rd, g, 8, 0, {}));
    out.write("nonfinite-on-node-0", call(2, td, rd, g, 8, 1, nonfinite));
    out.write("td-hi-equals-lo", call(2, td, rd, flatTd, 8, 1, G));
    out.write("one-cell", call(2, {0.5, 0.9}, {0.5, 0.1}, oneCell, 1, 1, {2.0}));
    out.write("no-samples", call(2, {}, {}, g, 8, 2, {}));
    out.write("three-outputs", call(3, td, rd, g, 8, 1, G));
    out.write("g-rows-7", call(1, td, rd, g, 7, 1, G));
    out.write("g-single", call(1, td, rd, g, 8, 1, G, Kind::Single));
    out.write("g-sparse", call(1, td, rd, g, 8, 1, G, Kind::SparseDouble));
    out.write("g-complex", call(1, td, rd, g, 8, 1, G, Kind::ComplexDouble));
    out.write("g-cell", call(1, td, rd, g, 8, 1, {}, Kind::Cell));
    {
        CallWriter w(1, 8);
        for (int k = 0; k < 8; ++k)
            w.scalar(1.0);
        out.write("inputs-eight", w);
    }
}

} // namespace

extern const FuzzModule plumeGridGradFuzz = {
    "plumeGridGrad", PLUMEGRID_HOST700_plumeGridGrad, kInputs, kMaxOutputs, decode, check, seeds};

namespace {

void check(const Call& c, const host700::CallResult& r) {
    if (checkCountErrors(plumeGridGradFuzz, c, r)) return;
    if (!r.ok) {
        if (r.errorId == host700::kOutOfMemoryId) {
            // Only outputs of sizes that passed the rules, N x K each.
            const Grid g = products::acceptedGrid(c);
            const double bytes = 8.0 * double(g.samples) * double(host700::colsOf(c.inputs[8])) *
                                 (c.nlhs >= 2 ? 2 : 1);
            require(bytes > double(kAllocationLimit), "out of memory for small outputs");
            return;
        }
        checkRejected(r);
        return;
    }
    const Grid g = products::acceptedGrid(c);
    const std::vector<double> G = products::acceptedOperand(c.inputs[8]);
    const std::size_t n = g.samples, cells = std::size_t(g.cells);
    const std::size_t K = host700::colsOf(c.inputs[8]);
    require(host700::rowsOf(c.inputs[8]) == cells, "accepted a G without tdCount * rdCount rows");
    require(r.arraysCreated == (c.nlhs >= 2 ? 2u : 1u), "created the wrong number of outputs");
    require(r.blocksFreedByHost == 0, "left memory for the host to free");

    const std::vector<double> td = samplesOf(c.inputs[0]), rd = samplesOf(c.inputs[1]);
    const products::Stored J = products::materialise(td, rd, g);
    products::requireOutput(r.outputs[0].get(), n, K, products::transposeTimes(J, cells, G, K),
                            "gTD differs from J' * G of the materialised Jacobian");
    if (c.nlhs >= 2) {
        std::vector<double> gTD(n * K), gRD(n * K);
        const GridSpec spec{g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi, g.rdCount};
        scalar::splineGradient(splineCall(td.data(), rd.data(), n, spec), G.data(), K, gTD.data(),
                               gRD.data());
        products::requireOutput(r.outputs[1].get(), n, K, gRD,
                                "gRD differs from the scalar mirror of the Jacobian");
    }
}

} // namespace
} // namespace plumegrid::fuzz
