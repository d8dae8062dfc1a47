// plumeGridInterp's call form, checker and seeds. The call form is the
// generic one; the checker holds every successful call to S' * F formed from
// the spreading matrix S written out from the stencils (fixed layout, masked
// slots as zeros on node 0), bit for bit (NaNs by position).
#include "fuzz_module.hpp"
#include "modules.hpp"
#include "products_reference.hpp"
#include "stencil.hpp"

#include <string>
#include <vector>

namespace plumegrid::fuzz {
namespace {

constexpr const ModuleForm& kForm = moduleForm("plumeGridInterp");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

Call decode(ByteReader& in) {
    return decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
}

void check(const Call& c, const host700::CallResult& r);

// The eight shared arguments, then F.
CallWriter call(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                const SeedGrid& grid, int fRows, int fCols, const std::vector<double>& F,
                Kind kind = Kind::Double) {
    return sharedArguments(nlhs, kInputs, td, rd, grid).array(kind, fRows, fCols, F);
}

void seeds(const SeedWriter& out) {
    const products::SeedSet s;
    const SeedGrid oneCell{0, 1, 1, 0, 1, 1};
    std::vector<double> nonfinite = s.G;
    nonfinite[0] = kNaN;  // TD node 0, RD node 0
    nonfinite[4] = -kInf; // TD node 0, RD node 1
    nonfinite[6] = kInf;  // TD node 2, RD node 1
    std::vector<double> wideThenBack = s.wide;
    wideThenBack.insert(wideThenBack.end(), s.wide.rbegin(), s.wide.rend());
    out.write("one-output", call(1, s.td, s.rd, s.grid, 8, 1, s.G));
    out.write("outputs-past-index",
              sharedArguments(1, kInputs, {0.5}, {0.5}, oneCell).unbacked(kOneRow2to31Columns));
    out.write("order-sensitive", call(1, s.inside, s.mid, s.grid, 8, 2, wideThenBack));
    out.write("three-columns", call(1, s.td, s.rd, s.grid, 8, 3, {}));
    out.write("no-columns", call(1, s.td, s.rd, s.grid, 8, 0, {}));
    out.write("nonfinite-on-node-0", call(1, s.td, s.rd, s.grid, 8, 1, nonfinite));
    out.write("td-hi-equals-lo", call(1, s.td, s.rd, s.flatTd, 8, 1, s.G));
    out.write("one-cell", call(1, {0.5, 0.9}, {0.5, 0.1}, oneCell, 1, 1, {2.0}));
    out.write("no-samples", call(1, {}, {}, s.grid, 8, 2, {}));
    out.write("two-outputs", call(2, s.td, s.rd, s.grid, 8, 1, s.G));
    out.write("f-rows-7", call(1, s.td, s.rd, s.grid, 7, 1, s.G));
    out.write("f-single", call(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::Single));
    out.write("f-sparse", call(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::SparseDouble));
    out.write("f-complex", call(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::ComplexDouble));
}

// S' * F for S written out from the stencils.
std::vector<double> spreadingTransposeTimes(const std::vector<double>& td,
                                            const std::vector<double>& rd, const Grid& g,
                                            const std::vector<double>& F, std::size_t K) {
    const GridAxis tdAxis = gridAxis(g.tdLo, g.tdHi, g.tdCount);
    const GridAxis rdAxis = gridAxis(g.rdLo, g.rdHi, g.rdCount);
    const std::size_t n = td.size(), cells = std::size_t(g.cells);
    products::Stored s{std::vector<double>(16 * n), std::vector<std::int32_t>(16 * n)};
    for (std::size_t i = 0; i < n; ++i) {
        const AxisStencil t = axisStencil(td[i], tdAxis, false);
        const AxisStencil r = axisStencil(rd[i], rdAxis, false);
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                s.values[16 * i + 4 * j + m] = r.weight[m] * t.weight[j];
                s.rows[16 * i + 4 * j + m] =
                    std::int32_t(t.node[j] + std::int64_t(g.tdCount) * r.node[m]);
            }
    }
    return products::transposeTimes(s, cells, F, K);
}

} // namespace

extern const FuzzModule plumeGridInterpFuzz = {
    kForm.name, PLUMEGRID_HOST700_plumeGridInterp, kInputs, kMaxOutputs, decode, check, seeds,
    kForm};

namespace {

void check(const Call& c, const host700::CallResult& r) {
    if (checkCountErrors(plumeGridInterpFuzz, c, r)) return;
    if (!r.ok) {
        if (r.errorId == host700::kOutOfMemoryId) {
            const Grid g = acceptedGrid(c);
            const double bytes = 8.0 * double(g.samples) * double(host700::colsOf(c.inputs[8]));
            require(bytes > double(kAllocationLimit), "out of memory for a small output");
            return;
        }
        checkRejected(c, r);
        return;
    }
    const Grid g = acceptedGrid(c);
    const std::vector<double> F = products::acceptedOperand(c.inputs[8]);
    const std::size_t n = g.samples, K = host700::colsOf(c.inputs[8]);
    require(host700::rowsOf(c.inputs[8]) == std::size_t(g.cells),
            "accepted an F without tdCount * rdCount rows");
    require(r.arraysCreated == 1u, "created the wrong number of outputs");
    require(r.blocksFreedByHost == 0, "left memory for the host to free");
    if (K == 0) {
        products::requireOutput(r.outputs[0].get(), n, 0, {}, "the output is not empty");
        return;
    }
    products::requireOutput(
        r.outputs[0].get(), n, K,
        spreadingTransposeTimes(samplesOf(c.inputs[0]), samplesOf(c.inputs[1]), g, F, K),
        "differs from S' * F of the materialised spreading matrix");
}

} // namespace
} // namespace plumegrid::fuzz
