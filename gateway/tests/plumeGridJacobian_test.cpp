// plumeGridJacobian as a 32-bit host sees it: loaded with dlopen, called
// through mexFunction. Its outputs are the kernel's own (canonicalJacobian,
// splineDensity) bit for bit, and bad calls raise plumeGrid's identifiers and
// texts before anything is created.
#include "host_calls.hpp"
#include "matlab_standin.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "sparse_room.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using matlab_standin::Array;
using matlab_standin::CallResult;
using namespace plumegrid::testing; // host_calls.hpp

const matlab_standin::Module& module() {
    static const matlab_standin::Module m(PLUMEGRID_STANDIN_DIR "/plumeGridJacobian.mexa64");
    return m;
}

// Interior, border, outside and non-finite samples.
const std::vector<double> kTd = {0.3, 1.7, 2.0, 0.0, -0.4, 9.0, double(NAN), 1.25, 3.99, 3.5};
// Matched with kTd by index, and of equal length: kernelResult passes kTd's size for both
// pointers.
const std::vector<double> kRd = {0.9, 0.1, 2.5, 3.0, 1.0, 1.0, 1.0, -INFINITY, 2.2, 0.5};
constexpr plumegrid::GridSpec kGrid{0.0, 4.0, 7, 0.0, 3.0, 5};

std::vector<Array> validCall(const plumegrid::GridSpec& g = kGrid) {
    return gridCall(matlab_standin::makeDouble(kTd.size(), 1, kTd),
                    matlab_standin::makeDouble(1, kRd.size(), kRd), g);
}

// Runs the kernels directly on the same samples. The sparse buffers start at the upper bound of 16
// entries per sample, 160 for the ten samples here, and are cut down once the real count is known.
Expected kernelResult(const plumegrid::GridSpec& g) {
    const std::size_t n = kTd.size();
    Expected e{std::vector<double>(g.cells()), std::vector<double>(16 * n),
               std::vector<std::int32_t>(16 * n), std::vector<std::int32_t>(n + 1)};
    const std::int32_t stored = plumegrid::canonicalJacobian(
        plumegrid::splineCall(kTd.data(), kRd.data(), n, g), nullptr,
        plumegrid::SparseView{e.values.data(), e.rows.data(), e.colStart.data(),
                              std::int32_t(16 * n), std::int32_t(g.cells()), std::int32_t(n)});
    // After this the vector sizes equal the stored count, from which expectJacobian derives nzmax
    // and the helpers derive how many bytes to compare.
    e.values.resize(stored);
    e.rows.resize(stored);
    plumegrid::splineDensity(kTd.data(), kRd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi,
                             g.rdCount, e.density.data());
    return e;
}

void expectJacobian(const mxArray* j, const Expected& e, std::size_t rows) {
    // nzmax: the room of 16 per sample while under a fifth of it is unused,
    // else the stored count, at least 1 (none for no samples).
    const std::size_t n = e.colStart.size() - 1;
    expectJacobianOutput(
        j, e, rows,
        n == 0 ? 0u : plumegrid::gateway::keptRoom<std::size_t>(16 * n, e.values.size()));
}

TEST(PlumeGridJacobianModule, OutputsAreTheKernelsBitForBit) {
    // tdHi == tdLo: every stored value is NaN; a grid far from every sample:
    // nothing is stored.
    for (const plumegrid::GridSpec& g : {kGrid, plumegrid::GridSpec{1.0, 1.0, 7, 0.0, 3.0, 5},
                                         plumegrid::GridSpec{50.0, 54.0, 7, 0.0, 3.0, 5}}) {
        const Expected e = kernelResult(g);
        for (int nlhs : {0, 1, 2}) {
            SCOPED_TRACE(nlhs);
            const CallResult r = matlab_standin::call(module(), nlhs, raw(validCall(g)));
            ASSERT_TRUE(r.ok) << r.errorMessage;
            EXPECT_EQ(r.arraysCreated, nlhs >= 2 ? 2u : 1u);
            expectJacobian(r.outputs[0].get(), e, g.cells());
            if (nlhs >= 2) expectDensityOutput(r.outputs[1].get(), e.density);
        }
    }
}

TEST(PlumeGridJacobianModule, NoSamplesGiveAnEmptyMatrixOfTheGridsRows) {
    std::vector<Array> args = gridCall(matlab_standin::makeDouble(0, 0),
                                       matlab_standin::makeDouble(0, 1), {0, 1, 4, 0, 1, 3});
    const CallResult r = matlab_standin::call(module(), 2, raw(args));
    ASSERT_TRUE(r.ok) << r.errorMessage;
    const mxArray* j = r.outputs[0].get();
    EXPECT_EQ(matlab_standin::rowsOf(j), 12u);
    EXPECT_EQ(matlab_standin::colsOf(j), 0u);
    EXPECT_EQ(mxGetJc_700(j)[0], 0);
    const std::vector<double> zeros(12, 0.0);
    EXPECT_TRUE(sameBits(mxGetPr(r.outputs[1].get()), zeros.data(), 12 * sizeof(double)));
}

// One row per rule, with plumeGrid's identifiers and texts. J is the first
// output, so the Jacobian's size limit applies with one output, or none.
std::vector<BadCase> badCases() {
    const std::size_t n = kTd.size();
    constexpr std::size_t jacobianLimit = std::size_t(1) << 27; // 16 * 2^27 = 2^31
    auto scalar = [](int p, double v) {
        return [p, v](std::vector<Array>& a) { a[p] = matlab_standin::makeScalar(v); };
    };
    // TD and RD with this many elements and no data behind them.
    auto unbacked = [](std::size_t count) {
        return [count](std::vector<Array>& a) {
            a[0] = matlab_standin::makeUnbackedDouble(count, 1);
            a[1] = matlab_standin::makeUnbackedDouble(count, 1);
        };
    };
    std::vector<BadCase> cases = {
        {"seven inputs", 1, [](std::vector<Array>& a) { a.pop_back(); }, "plumeGrid:nargin",
         "Need 8 input arguments."},
        {"three outputs", 3, [](std::vector<Array>&) {}, "plumeGrid:nargout",
         "plumeGridJacobian returns at most 2 outputs."},
        {"5 vs 6 samples", 1,
         [](std::vector<Array>& a) {
             a[0] = matlab_standin::makeDouble(5, 1);
             a[1] = matlab_standin::makeDouble(6, 1);
         },
         "plumeGrid:sampleCount", "TD and RD must have same number of elements"},
        {"single RD", 2,
         [n](std::vector<Array>& a) {
             a[1] = matlab_standin::makeNumeric(mxSINGLE_CLASS, n, 1, kRd);
         },
         "plumeGrid:sampleType", "RD must be a real, full (non-sparse) double array."},
        {"sparse TD", 1,
         [n](std::vector<Array>& a) { a[0] = matlab_standin::makeSparseDouble(n, 1, kTd); },
         "plumeGrid:sampleType", "TD must be a real, full (non-sparse) double array."},
        {"empty rdHi", 1, [](std::vector<Array>& a) { a[6] = matlab_standin::makeDouble(0, 1); },
         "plumeGrid:gridArgument", "rdHi must be a non-empty numeric or logical value."},
        {"char tdLo", 2, [](std::vector<Array>& a) { a[2] = matlab_standin::makeChar("0"); },
         "plumeGrid:gridArgument", "tdLo must be a non-empty numeric or logical value."},
        {"NaN tdCount", 1, scalar(4, NAN), "plumeGrid:badCount",
         "tdCount must be a finite, non-negative number."},
        {"rdCount 2^31", 2, scalar(7, 2147483648.0), "plumeGrid:countTooLarge",
         "rdCount must be below 2^31 (node numbers are 32-bit)."},
        {"tdCount 0.9", 1, scalar(4, 0.9), "plumeGrid:emptyGrid",
         "tdCount must be at least 1 when there are samples."},
        {"65536 x 32768 cells", 1,
         [](std::vector<Array>& a) {
             a[4] = matlab_standin::makeScalar(65536);
             a[7] = matlab_standin::makeScalar(32768);
         },
         "plumeGrid:gridTooLarge",
         "tdCount * rdCount must not exceed 2147483647 grid cells (row numbers are 32-bit)."},
        {"2^31 samples", 1, unbacked(std::size_t(1) << 31), "plumeGrid:tooManySamples",
         "TD must have fewer than 2^31 elements."},
    };
    // J is the first output: the Jacobian's limit holds with one output and with none.
    for (int nlhs : {0, 1})
        cases.push_back({"2^27 samples", nlhs, unbacked(jacobianLimit),
                         "plumeGrid:jacobianTooLarge",
                         "TD has too many samples for the Jacobian output (16 entries each must "
                         "fit the host's sparse index)."});
    return cases;
}

TEST(PlumeGridJacobianModule, BadCallsRaisePlumeGridsErrorsBeforeAnyOutput) {
    const Expected e = kernelResult(kGrid);
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.name);
        std::vector<Array> args = validCall();
        c.spoil(args);
        expectRejected(matlab_standin::call(module(), c.nlhs, raw(args)), c.id, c.message);
        const CallResult again = matlab_standin::call(module(), 1, raw(validCall()));
        ASSERT_TRUE(again.ok) << again.errorMessage;
        expectJacobian(again.outputs[0].get(), e, kGrid.cells());
    }
}

// 2^27 - 1 samples pass every rule and reach the host's allocator, which the
// stand-in's limit stops with its own error (or the module's probe, first).
TEST(PlumeGridJacobianModule, TheLargestJacobianReachesTheHostAllocator) {
    const std::size_t n = (std::size_t(1) << 27) - 1;
    std::vector<Array> args =
        gridCall(matlab_standin::makeUnbackedDouble(n, 1), matlab_standin::makeUnbackedDouble(n, 1),
                 {0, 1, 4, 0, 1, 4});
    const CallResult r = matlab_standin::call(module(), 1, raw(args));
    EXPECT_TRUE(refusedAtAllocation(r)) << r.errorId << ": " << r.errorMessage;
}

} // namespace
