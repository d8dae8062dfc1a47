// plumeGridJacobian's call form, checker and seeds. The call form is the
// generic one; the checker holds every successful call to the canonical copy
// of plumeGrid's fixed-layout Jacobian on the same inputs, entry for entry
// (rows, column starts, value bits), made here the way the host's
// find/sparse copy makes it, and its density to plumeGrid's bit for bit.
#include "fuzz_module.hpp"
#include "modules.hpp"
#include "sparse_room.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace plumegrid::fuzz {

extern const FuzzModule plumeGridFuzz;
extern const FuzzModule plumeGridJacobianFuzz;

namespace {

constexpr const ModuleForm& kForm = moduleForm("plumeGridJacobian");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

Call decode(ByteReader& in) {
    // J is the first output: the Jacobian's limits apply from one output on.
    return decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
}

struct Canonical {
    std::vector<int> colStart, rows;
    std::vector<double> values;
};

// The host's copy [i, j, v] = find(J0); sparse(i, j, v, m, n) of a stored
// matrix: every stored entry in stored order (zeros included), stably sorted
// by row within its column, repeated rows summed in that order (of two NaNs
// the later one's bits stay), sums of +0 or -0 dropped.
Canonical hostCopy(const mxArray* j) {
    const std::size_t n = matlab_standin::colsOf(j);
    const int* jc = mxGetJc_700(j);
    const int* ir = mxGetIr_700(j);
    const double* v = mxGetPr(j);
    Canonical c;
    c.colStart.push_back(0);
    for (std::size_t col = 0; col < n; ++col) {
        std::vector<int> order(jc[col + 1] - jc[col]);
        std::iota(order.begin(), order.end(), jc[col]);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ir[a] < ir[b]; });
        for (std::size_t k = 0; k < order.size();) {
            const int row = ir[order[k]];
            double sum = v[order[k]];
            for (++k; k < order.size() && ir[order[k]] == row; ++k)
                sum = std::isnan(v[order[k]]) ? v[order[k]] : sum + v[order[k]];
            if (sum != 0.0) {
                c.rows.push_back(row);
                c.values.push_back(sum);
            }
        }
        c.colStart.push_back(int(c.rows.size()));
    }
    return c;
}

void checkError(const Call& c, const matlab_standin::CallResult& r) {
    if (r.errorId == matlab_standin::kOutOfMemoryId) {
        const auto g = gridOf(c);
        require(g && g->cells <= kInt32Max && 16 * g->samples <= kInt32Max,
                "asked the host for memory with arguments that should have been refused");
        const std::size_t density = c.nlhs >= 2 ? std::size_t(g->cells) * sizeof(double) : 0;
        require(jacobianBytes(*g) + density + 64 > kAllocationLimit,
                "out of memory for small outputs");
        return;
    }
    checkRejected(c, r);
}

void check(const Call& c, const matlab_standin::CallResult& r) {
    if (checkCountErrors(plumeGridJacobianFuzz, c, r)) return;
    if (!r.ok) {
        checkError(c, r);
        return;
    }
    const auto grid = gridOf(c);
    require(grid.has_value(), "accepted grid arguments that are not numbers or counts");
    const Grid& g = *grid;
    require(g.cells <= kInt32Max && 16 * g.samples <= kInt32Max, "accepted sizes beyond 32 bits");
    require(r.arraysCreated == (c.nlhs >= 2 ? 2u : 1u), "created the wrong number of outputs");

    const mxArray* j = r.outputs[0].get();
    require(j && mxIsSparse(j) && mxIsDouble(j) && !mxIsComplex(j), "J is not real sparse");
    require(matlab_standin::rowsOf(j) == g.cells && matlab_standin::colsOf(j) == g.samples,
            "J is not cells x samples");

    // The same arguments through plumeGrid, for its fixed layout and density.
    const matlab_standin::CallResult fixed =
        matlab_standin::call(loaded(plumeGridFuzz), 2, c.inputs);
    if (!fixed.ok) {
        require(fixed.errorId == matlab_standin::kOutOfMemoryId,
                "plumeGrid refuses arguments plumeGridJacobian accepts");
        return;
    }
    const Canonical want = hostCopy(fixed.outputs[1].get());
    const int* jc = mxGetJc_700(j);
    const std::size_t stored = std::size_t(jc[g.samples]);
    require(std::equal(want.colStart.begin(), want.colStart.end(), jc),
            "column starts differ from the canonical copy of plumeGrid's J");
    require(stored == want.rows.size() &&
                std::equal(want.rows.begin(), want.rows.end(), mxGetIr_700(j)),
            "row numbers differ from the canonical copy of plumeGrid's J");
    require(sameBits(want.values, std::vector<double>(mxGetPr(j), mxGetPr(j) + stored)),
            "values differ from the canonical copy of plumeGrid's J");
    // Its room kept while under a fifth is unused, else the stored count
    // (gateway/sparse_room.hpp); room above the entries zeros on row 0.
    const std::size_t room =
        g.samples == 0 ? 0 : plumegrid::gateway::keptRoom<std::size_t>(16 * g.samples, stored);
    require(matlab_standin::nzmaxOf(j) == room, "nzmax is not the room kept for the stored count");
    require(std::all_of(mxGetPr(j) + stored, mxGetPr(j) + room,
                        [](double v) { return v == 0.0 && !std::signbit(v); }) &&
                std::all_of(mxGetIr_700(j) + stored, mxGetIr_700(j) + room,
                            [](int row) { return row == 0; }),
            "the room above the stored entries is not zeros on row 0");
    if (c.nlhs >= 2) {
        const mxArray* d = r.outputs[1].get();
        require(d && !mxIsSparse(d) && matlab_standin::rowsOf(d) == g.cells &&
                    matlab_standin::colsOf(d) == 1,
                "the density is not a column of tdCount * rdCount");
        const double* p = mxGetPr(d);
        require(sameBits(std::vector<double>(p, p + std::size_t(g.cells)),
                         samplesOf(fixed.outputs[0].get())),
                "the density differs from plumeGrid's");
    }
}

// ---- seeds

CallWriter call(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                const SeedGrid& grid, int rows = 0) {
    return sharedArguments(nlhs, kInputs, td, rd, grid, rows);
}

// Vector-path samples (many) over the middle 80 % of an axis; the mixed ones
// also on both borders, 0.3 below, NaN and 0.01 inside the upper border.
constexpr Spread kSpread{0.1, 0.8, 0.3, -0.01};

void seeds(const SeedWriter& out) {
    const SeedGrid g{0, 4, 8, 0, 3, 6}, flat{2, 2, 8, 0, 3, 6};
    const SeedGrid tiny{0, 16 * kDenorm, 8, 0, 3, 6}, unit{0, 8, 8, 0, 6, 6};
    const SeedGrid far{100, 104, 8, 0, 3, 6}, one{0, 1, 1, 0, 1, 1};
    const std::vector<double> td = {0.3, 1.7, 2.0, 0.0, -0.4, 9.0, kNaN, 1.25, 3.99},
                              rd = {0.9, 0.1, 2.5, 3.0, 1.0, 1.0, 1.0, -kInf, 2.2};
    for (int nlhs : {0, 1, 2, 3})
        out.write("borders-" + std::to_string(nlhs) + "-outputs", call(nlhs, td, rd, g));
    out.write("td-hi-equals-lo-nan", call(2, td, rd, flat));
    out.write("tiny-step-inf-and-nan",
              call(2, {kDenorm, 3 * kDenorm, 8 * kDenorm, 15 * kDenorm, 0.0},
                   {0.5, 1.5, 2.0, 2.9, 0}, tiny));
    out.write("nodes-exact-zeros",
              call(2, {0.5, 1.5, 3.5, 6.5, 7.5}, {0.5, 2.5, 3.5, 4.5, 5.5}, unit));
    out.write("all-outside", call(1, td, rd, far));
    out.write("one-node", call(2, {0.2, 0.5, 1.0}, {0.3, 0.5, 0.0}, one));
    out.write("no-samples", call(2, {}, {}, g));
    out.write("vector-inside",
              call(1, many(0, 4, 21, false, kSpread), many(0, 3, 22, false, kSpread), g, 8));
    out.write("vector-mixed",
              call(2, many(0, 4, 23, true, kSpread), many(0, 3, 24, true, kSpread), g, 8));
    out.write("samples-5-and-6", call(1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, g));
    // 2^27 samples: too many for the Jacobian with one output already.
    {
        CallWriter w(1, kInputs);
        w.unbacked(kJacobianLimit).unbacked(kJacobianLimit);
        out.write("unbacked-jacobian-capacity-one-output", writeGrid(w, g));
    }
}

} // namespace

extern const FuzzModule plumeGridJacobianFuzz = {
    kForm.name, PLUMEGRID_STANDIN_plumeGridJacobian, kInputs, kMaxOutputs, decode, check, seeds,
    kForm};

} // namespace plumegrid::fuzz
