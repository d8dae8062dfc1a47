#include "cell_operand.hpp"

#include "products_reference.hpp"

#include <algorithm>
#include <string>

namespace plumegrid::fuzz::cell_operand {

CallWriter call(int nlhs, int inputs, const std::vector<double>& td, const std::vector<double>& rd,
                const SeedGrid& grid, int rows, int cols, const std::vector<double>& values,
                Kind kind) {
    return sharedArguments(nlhs, inputs, td, rd, grid).array(kind, rows, cols, values);
}

void writeSeeds(const SeedWriter& out, int inputs, int nlhs, char letter) {
    const products::SeedSet s;
    const SeedGrid oneCell{0, 1, 1, 0, 1, 1};
    const auto seed = [&](int outputs, const std::vector<double>& td, const std::vector<double>& rd,
                          const SeedGrid& grid, int rows, int cols, const std::vector<double>& v,
                          Kind kind = Kind::Double) {
        return call(outputs, inputs, td, rd, grid, rows, cols, v, kind);
    };
    std::vector<double> nonfinite = s.G;
    nonfinite[0] = kNaN;  // TD node 0, RD node 0
    nonfinite[4] = -kInf; // TD node 0, RD node 1
    nonfinite[6] = kInf;  // TD node 2, RD node 1
    out.write("one-output", seed(1, s.td, s.rd, s.grid, 8, 1, s.G));
    out.write("two-outputs", seed(2, s.td, s.rd, s.grid, 8, 1, s.G));
    // One sample on one cell, an operand of one row and 2^31 columns: N x K
    // past the index.
    out.write("outputs-past-index",
              sharedArguments(nlhs, inputs, {0.5}, {0.5}, oneCell).unbacked(kOneRow2to31Columns));
    // No samples: outputs of no elements, 2^31 columns, past a 32-bit index
    // as a dimension (one cell; an empty grid).
    out.write("columns-past-index-one-cell",
              sharedArguments(nlhs, inputs, {}, {}, oneCell).unbacked(kOneRow2to31Columns));
    out.write(
        "columns-past-index-empty-grid",
        sharedArguments(nlhs, inputs, {}, {}, {0, 1, 0, 0, 1, 0}).unbacked(kNoRows2to31Columns));
    // wide in the first column of the operand, reversed in the second.
    std::vector<double> wideThenBack = s.wide;
    wideThenBack.insert(wideThenBack.end(), s.wide.rbegin(), s.wide.rend());
    out.write("order-sensitive", seed(nlhs, s.inside, s.mid, s.grid, 8, 2, wideThenBack));
    out.write("three-columns", seed(nlhs, s.td, s.rd, s.grid, 8, 3, {}));
    out.write("no-columns", seed(nlhs, s.td, s.rd, s.grid, 8, 0, {}));
    out.write("nonfinite-on-node-0", seed(nlhs, s.td, s.rd, s.grid, 8, 1, nonfinite));
    out.write("td-hi-equals-lo", seed(nlhs, s.td, s.rd, s.flatTd, 8, 1, s.G));
    out.write("one-cell", seed(nlhs, {0.5, 0.9}, {0.5, 0.1}, oneCell, 1, 1, {2.0}));
    out.write("no-samples", seed(nlhs, {}, {}, s.grid, 8, 2, {}));
    const std::string l(1, letter);
    out.write(l + "-rows-7", seed(1, s.td, s.rd, s.grid, 7, 1, s.G));
    out.write(l + "-single", seed(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::Single));
    out.write(l + "-sparse", seed(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::SparseDouble));
    out.write(l + "-complex", seed(1, s.td, s.rd, s.grid, 8, 1, s.G, Kind::ComplexDouble));
}

std::optional<std::vector<double>> checkBeforeReference(const FuzzModule& m, const Call& c,
                                                        const matlab_standin::CallResult& r) {
    if (checkCountErrors(m, c, r)) return std::nullopt;
    const std::size_t outputs = std::size_t(std::max(c.nlhs, 1));
    if (!r.ok) {
        if (r.errorId == matlab_standin::kOutOfMemoryId) {
            // Only outputs of sizes that passed the rules, N x K each.
            const Grid g = acceptedGrid(c);
            const double bytes = 8.0 * double(g.samples) *
                                 double(matlab_standin::colsOf(c.inputs[8])) * double(outputs);
            require(bytes > double(kAllocationLimit), "out of memory for small outputs");
            return std::nullopt;
        }
        checkRejected(c, r);
        return std::nullopt;
    }
    const Grid g = acceptedGrid(c);
    std::vector<double> operand = products::acceptedOperand(c.inputs[8]);
    const std::size_t K = matlab_standin::colsOf(c.inputs[8]);
    require(matlab_standin::rowsOf(c.inputs[8]) == std::size_t(g.cells),
            "accepted an operand without tdCount * rdCount rows");
    require(r.arraysCreated == outputs, "created the wrong number of outputs");
    require(r.blocksFreedByHost == 0, "left memory for the host to free");
    // With no columns there is nothing to compare, and a reference's density
    // scratch would take a whole grid, which the module itself never touches.
    if (K == 0) {
        for (std::size_t k = 0; k < outputs; ++k)
            products::requireOutput(r.outputs[k].get(), g.samples, 0, {}, "an output is not empty");
        return std::nullopt;
    }
    return operand;
}

} // namespace plumegrid::fuzz::cell_operand
