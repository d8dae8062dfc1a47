// plumeGridJacobianMultiply's call form, checker and seeds. The call form is
// the generic one; the checker holds every successful call to J * Y, J' * Y
// or J' * (J * Y) formed from the materialised Jacobian, bit for bit (NaNs by
// position).
#include "fuzz_module.hpp"
#include "modules.hpp"
#include "products_reference.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace plumegrid::fuzz {
namespace {

constexpr const ModuleForm& kForm = moduleForm("plumeGridJacobianMultiply");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

Call decode(ByteReader& in) {
    return decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
}

void check(const Call& c, const matlab_standin::CallResult& r);

// The eight shared arguments, then Y and flag.
CallWriter call(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                const SeedGrid& grid, int yRows, int yCols, const std::vector<double>& Y,
                double flag, Kind kind = Kind::Double, Kind flagKind = Kind::Double) {
    return sharedArguments(nlhs, kInputs, td, rd, grid)
        .array(kind, yRows, yCols, Y)
        .array(flagKind, 1, 1, {flag});
}

void seeds(const SeedWriter& out) {
    const products::SeedSet s;
    const std::vector<double> Y = {1.0, -2.0, 0.5, kInf, 3.0, -0.0};
    std::vector<double> G = s.G;
    G[0] = kNaN;
    out.write("times", call(1, s.td, s.rd, s.grid, 6, 1, Y, 1.0));
    out.write("order-sensitive-times", call(1, s.inside, s.mid, s.grid, 6, 1, s.wide, 1.0));
    out.write("order-sensitive-transpose", call(1, s.inside, s.mid, s.grid, 8, 1, s.wide, -1.0));
    out.write("order-sensitive-normal", call(1, s.inside, s.mid, s.grid, 6, 1, s.wide, 0.0));
    // A NaN Jacobian times zeros is NaN: no product may be skipped.
    out.write("td-hi-equals-lo-zeros",
              call(1, {0.7, 2.2}, {1.1, 1.9}, s.flatTd, 2, 1, {0.0, -0.0}, 1.0));
    out.write("times-two-columns", call(1, s.td, s.rd, s.grid, 6, 2, {}, 3.0));
    out.write("transpose-times", call(1, s.td, s.rd, s.grid, 8, 1, G, -1.0));
    out.write("normal", call(1, s.td, s.rd, s.grid, 6, 1, Y, 0.0));
    out.write("normal-no-columns", call(0, s.td, s.rd, s.grid, 6, 0, {}, -0.0));
    out.write("td-hi-equals-lo", call(1, s.td, s.rd, s.flatTd, 6, 1, Y, 1.0));
    out.write("no-samples", call(1, {}, {}, s.grid, 0, 2, {}, 0.0));
    out.write("two-outputs", call(2, s.td, s.rd, s.grid, 6, 1, Y, 1.0));
    out.write("flag-nan", call(1, s.td, s.rd, s.grid, 6, 1, Y, kNaN));
    out.write("flag-int8", call(1, s.td, s.rd, s.grid, 8, 1, G, -1.0, Kind::Double, Kind::Int8));
    out.write("y-rows-wrong", call(1, s.td, s.rd, s.grid, 8, 1, G, 1.0));
    out.write("y-rows-wrong-negative", call(1, s.td, s.rd, s.grid, 6, 1, Y, -1.0));
    out.write("y-logical",
              call(1, s.td, s.rd, s.grid, 6, 1, {1, 0, 1, 1, 0, 1}, 1.0, Kind::Logical));
    out.write("y-sparse", call(1, s.td, s.rd, s.grid, 6, 1, Y, 1.0, Kind::SparseDouble));
    // One sample, 2^29 cells and 8 columns: J * Y (the output for flag > 0,
    // the working buffer for flag == 0) past the index, N x K far inside it.
    const SeedGrid manyCells{0, 1, 134217728, 0, 1, 4};
    out.write("times-past-index",
              call(1, {0.5}, {0.5}, manyCells, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 1.0));
    out.write("normal-buffer-past-index",
              call(1, {0.5}, {0.5}, manyCells, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0.0));
    // No samples and no rows of Y, columns past the index on 4097 cells.
    for (double flag : {1.0, 0.0, -1.0}) {
        CallWriter w = sharedArguments(1, kInputs, {}, {}, {0, 1, 4097, 0, 1, 1});
        w.unbacked(flag < 0 ? kNoRows2to30Columns : kNoRowsMostColumns).scalar(flag);
        out.write(flag > 0   ? "no-rows-most-columns"
                  : flag < 0 ? "no-rows-2^30-columns-transpose"
                             : "no-rows-most-columns-normal",
                  w);
    }
    // No samples, 2^31 columns of Y: an output of no elements with a
    // dimension past the 32-bit index (an empty grid for flag >= 0, one cell
    // for flag < 0).
    for (double flag : {1.0, 0.0, -1.0}) {
        CallWriter w = sharedArguments(
            1, kInputs, {}, {}, flag < 0 ? SeedGrid{0, 1, 1, 0, 1, 1} : SeedGrid{0, 1, 0, 0, 1, 0});
        w.unbacked(flag < 0 ? kOneRow2to31Columns : kNoRows2to31Columns).scalar(flag);
        out.write(flag > 0   ? "columns-past-index-times"
                  : flag < 0 ? "columns-past-index-transpose"
                             : "columns-past-index-normal",
                  w);
    }
    // The same 2^31 columns on 46340 x 46341 cells: J * Y of about 2^62
    // elements, past a 64-bit host's largest block as well.
    out.write("times-past-64-bit-block",
              sharedArguments(1, kInputs, {}, {}, {0, 1, 46340, 0, 1, 46341})
                  .unbacked(kNoRows2to31Columns)
                  .scalar(1.0));
}

} // namespace

extern const FuzzModule plumeGridJacobianMultiplyFuzz = {
    kForm.name, PLUMEGRID_STANDIN_plumeGridJacobianMultiply,
    kInputs,    kMaxOutputs,
    decode,     check,
    seeds,      kForm};

namespace {

void check(const Call& c, const matlab_standin::CallResult& r) {
    if (checkCountErrors(plumeGridJacobianMultiplyFuzz, c, r)) return;
    if (!r.ok) {
        if (r.errorId == matlab_standin::kOutOfMemoryId) {
            // Only the output and, for flag == 0, J * Y, of sizes that passed the rules.
            const Grid g = acceptedGrid(c);
            require(c.first[9].has_value(), "out of memory with an unreadable flag");
            const double flag = *c.first[9], K = double(matlab_standin::colsOf(c.inputs[8]));
            const double n = double(g.samples), cells = double(g.cells);
            const double bytes = 8.0 * K *
                                 (flag > 0   ? cells
                                  : flag < 0 ? n
                                             : n + (n > 0 ? cells : 0.0));
            require(bytes > double(kAllocationLimit), "out of memory for a small product");
            return;
        }
        checkRejected(c, r);
        if (r.errorId == "plumeGrid:outputTooLarge") {
            // Only an output or J * Y past the 32-bit index: its element
            // count, or its columns (with no elements).
            const Grid g = acceptedGrid(c);
            const double flag = *c.first[9], K = double(matlab_standin::colsOf(c.inputs[8]));
            const double n = double(g.samples), cells = double(g.cells);
            const double most = flag > 0   ? cells * K
                                : flag < 0 ? n * K
                                           : std::max(n * K, n > 0 ? cells * K : 0.0);
            require(most > 2147483647.0 || K > 2147483647.0,
                    "refused a product that fits the host's index");
        }
        return;
    }
    const Grid g = acceptedGrid(c);
    const std::vector<double> Y = products::acceptedOperand(c.inputs[8]);
    require(c.first[9].has_value(), "accepted a flag without a value");
    const double flag = *c.first[9];
    const std::size_t n = g.samples, cells = std::size_t(g.cells);
    const std::size_t K = matlab_standin::colsOf(c.inputs[8]),
                      rows = matlab_standin::rowsOf(c.inputs[8]);
    require(rows == (flag < 0 ? cells : n), "accepted a Y with the wrong number of rows");
    require(r.arraysCreated == 1, "created the wrong number of outputs");
    require(r.blocksFreedByHost == 0, "left memory for the host to free");

    // With no columns there is nothing to compare, and the reference's density
    // scratch would take a whole grid, which the module itself never touches.
    if (K == 0) {
        products::requireOutput(r.outputs[0].get(), flag > 0 ? cells : n, 0, {}, "W is not empty");
        return;
    }
    if (flag <= 0 && n == 0) {
        // No elements, and no J * Y: its cells x K may be far past any memory.
        products::requireOutput(r.outputs[0].get(), 0, K, {}, "differs from an empty product");
        return;
    }
    const products::Stored J =
        products::materialise(samplesOf(c.inputs[0]), samplesOf(c.inputs[1]), g);
    if (flag > 0) {
        products::requireOutput(r.outputs[0].get(), cells, K, products::times(J, cells, Y, K),
                                "differs from J * Y of the materialised Jacobian");
    } else if (flag < 0) {
        products::requireOutput(r.outputs[0].get(), n, K, products::transposeTimes(J, cells, Y, K),
                                "differs from J' * Y of the materialised Jacobian");
    } else {
        products::requireOutput(
            r.outputs[0].get(), n, K,
            products::transposeTimes(J, cells, products::times(J, cells, Y, K), K),
            "differs from J' * (J * Y) of the materialised Jacobian");
    }
}

} // namespace
} // namespace plumegrid::fuzz
