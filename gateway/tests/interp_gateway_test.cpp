// plumeGridInterp as a 32-bit host sees it: loaded with dlopen, called
// through mexFunction. Valid calls return exactly the kernel's S' * F, every
// element written; every rule of F gives its identifier and exact text and
// creates nothing, after the shared arguments' rules.
#include "host_calls.hpp"
#include "matlab_standin.hpp"
#include "plumegrid/interp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using matlab_standin::Array;
using matlab_standin::CallResult;
using plumegrid::testing::expectRejected;
using plumegrid::testing::gridCall;
using plumegrid::testing::raw;

// Checks the plumeGridInterp module against the kernel linked into this test. The module is loaded
// once, on first use, and both tests share it. Inputs take one path: args() builds the shared grid
// arguments and appends F as the ninth, and raw() lends their pointers to matlab_standin::call(),
// which hands back outputs or an error. The first test compares the output bit for bit with a
// direct splineInterp call; the second walks a table of bad calls, each with its expected
// identifier and text.
const matlab_standin::Module& interpModule() {
    static const matlab_standin::Module m(PLUMEGRID_STANDIN_DIR "/plumeGridInterp.mexa64");
    return m;
}

// Interior, border, outside and non-finite samples on a 7 x 5 grid.
const std::vector<double> kTd = {0.3, 1.7, 2.0, 0.0, -0.4, 9.0, NAN, 1.25, 3.99, 2.2, 2.7};
// Paired with kTd by index, so both lists need the same length, which kN takes from kTd: sample 6
// is (NAN, 1.0) and sample 7 is (1.25, -INFINITY).
const std::vector<double> kRd = {0.9, 0.1, 2.5, 3.0, 1.0, 1.0, 1.0, -INFINITY, 2.2, 1.4, 1.6};
const plumegrid::GridSpec kGrid{0.0, 4.0, 7, 0.0, 3.0, 5};
// kCells must stay equal to the 7 * 5 of kGrid; the row-count messages below also spell out 35.
const std::size_t kN = kTd.size(), kCells = 35;

// The power of two cycles through nine steps, from 2^-4 at element 0 to 2^4 at element 8. With
// such mixed magnitudes, rounding depends on the order of the sums, which a bitwise comparison can
// show.
std::vector<double> field(std::size_t cols) {
    std::vector<double> v(kCells * cols);
    for (std::size_t e = 0; e < v.size(); ++e)
        v[e] = std::sin(1.0 + static_cast<double>(e)) * std::ldexp(1.0, int(e % 9) - 4);
    if (!v.empty()) v[0] = NAN; // TD node 0, RD node 0: reaches the samples outside
    return v;
}

// TD goes in as a column and RD as a row, so valid calls also cover samples of differing
// orientation. F is moved in, since an Array has a single owner.
std::vector<Array> args(Array f) {
    std::vector<Array> a = gridCall(matlab_standin::makeDouble(kN, 1, kTd),
                                    matlab_standin::makeDouble(1, kN, kRd), kGrid);
    a.push_back(std::move(f));
    return a;
}

TEST(InterpModule, OutputIsTheKernels) {
    // K = 0 is the empty case: F and the expected output have no elements, yet the module must
    // still return an 11 x 0 array.
    for (std::size_t K : {0u, 1u, 3u}) {
        const std::vector<double> F = field(K);
        std::vector<double> want(kN * K);
        plumegrid::splineInterp(plumegrid::splineCall(kTd.data(), kRd.data(), kN, kGrid), F.data(),
                                K, want.data());
        // With nlhs 0 the host still provides one output slot, so outputs[0] exists and must be
        // filled in both rounds.
        for (int nlhs : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "K " << K << ", nlhs " << nlhs);
            const std::vector<Array> a = args(matlab_standin::makeDouble(kCells, K, F));
            const CallResult r = matlab_standin::call(interpModule(), nlhs, raw(a));
            ASSERT_TRUE(r.ok) << r.errorMessage;
            EXPECT_EQ(r.arraysCreated, 1u);
            const mxArray* out = r.outputs[0].get();
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(matlab_standin::classOf(out), mxDOUBLE_CLASS);
            EXPECT_FALSE(matlab_standin::isSparse(out));
            ASSERT_EQ(matlab_standin::rowsOf(out), kN);
            ASSERT_EQ(matlab_standin::colsOf(out), K);
            for (std::size_t e = 0; e < want.size(); ++e) {
                const double got = mxGetPr(out)[e];
                // NaNs count as equal whatever their bits. An element left unwritten still fails,
                // because eight bytes of kFreshByte form a finite number.
                if (std::isnan(got) && std::isnan(want[e])) continue;
                // Comparing bytes rather than values also tells 0.0 from -0.0.
                EXPECT_EQ(std::memcmp(&got, &want[e], sizeof got), 0) << "element " << e;
            }
        }
    }
}

TEST(InterpModule, RejectsBadCallsBeforeCreatingAnything) {
    // A factory rather than one shared array: args() takes ownership of the F it is given.
    const auto goodF = [] { return matlab_standin::makeDouble(kCells, 1, field(1)); };
    const std::string fRule = "F must be a real, full (non-sparse), two-dimensional double matrix.";
    const struct {
        std::string name;
        int nlhs;
        // Inputs are built when the case runs, so the lambdas may refer to goodF, which outlives
        // the loop.
        std::function<std::vector<Array>()> make;
        std::string id, message;
    } cases[] = {
        {"8 inputs", 1,
         [&] {
             std::vector<Array> a = args(goodF());
             a.pop_back();
             return a;
         },
         "plumeGrid:nargin", "Need 9 input arguments."},
        {"10 inputs", 1,
         [&] {
             std::vector<Array> a = args(goodF());
             a.push_back(matlab_standin::makeScalar(1.0));
             return a;
         },
         "plumeGrid:options", "Options must come in name-value pairs."},
        {"an option", 1,
         [&] {
             std::vector<Array> a = args(goodF());
             a.push_back(matlab_standin::makeChar("Weights"));
             a.push_back(matlab_standin::makeDouble(kN, 1));
             return a;
         },
         "plumeGrid:options", "The option name must be 'Threads' (given once), not 'Weights'."},
        {"Threads zero", 1,
         [&] {
             std::vector<Array> a = args(goodF());
             a.push_back(matlab_standin::makeChar("Threads"));
             a.push_back(matlab_standin::makeScalar(0.0));
             return a;
         },
         "plumeGrid:threads",
         "Threads must be a real double or integer scalar with a positive integer value (the "
         "number of threads to use), not 0."},
        // No elements, but 2^31 columns: past the 32-bit index.
        {"V of 0 x 2^31", 1,
         [] {
             std::vector<Array> a =
                 args(matlab_standin::makeUnbackedDouble(0, std::size_t(1) << 31));
             // Empty samples and a zero at index 4, a grid count, let F's 0 rows fit, so the
             // column count is left to fail: 2^31 is one more than the largest int.
             a[0] = matlab_standin::makeDouble(0, 1);
             a[1] = matlab_standin::makeDouble(0, 1);
             a[4] = matlab_standin::makeScalar(0);
             return a;
         },
         "plumeGrid:outputTooLarge",
         "columns(F) = 2147483648 must be at most 2^31 - 1 (the host's largest dimension)."},
        {"2 outputs", 2, [&] { return args(goodF()); }, "plumeGrid:nargout",
         "plumeGridInterp returns at most 1 output."},
        // The shared arguments first: a bad TD beside a bad F.
        {"single TD", 1,
         [] {
             // F is a cell here, which would break its own rule; the expected error names TD and
             // so pins the order of the checks.
             std::vector<Array> a = args(matlab_standin::makeCell(1, 1));
             a[0] = matlab_standin::makeNumeric(mxSINGLE_CLASS, kN, 1, kTd);
             return a;
         },
         "plumeGrid:sampleType", "TD must be a real, full (non-sparse) double array."},
        {"F single", 1, [] { return args(matlab_standin::makeNumeric(mxSINGLE_CLASS, kCells, 1)); },
         "plumeGrid:productArgument", fRule},
        {"F logical", 1,
         [] { return args(matlab_standin::makeNumeric(mxLOGICAL_CLASS, kCells, 1)); },
         "plumeGrid:productArgument", fRule},
        {"F complex", 1,
         [] { return args(matlab_standin::makeNumeric(mxDOUBLE_CLASS, kCells, 1, {}, true)); },
         "plumeGrid:productArgument", fRule},
        {"F sparse", 1, [] { return args(matlab_standin::makeSparseDouble(kCells, 1, {1.0})); },
         "plumeGrid:productArgument", fRule},
        {"F cell", 1, [] { return args(matlab_standin::makeCell(kCells, 1)); },
         "plumeGrid:productArgument", fRule},
        {"F three-dimensional", 1,
         [] {
             // The row count is right and the last dimension is 2, so makeDoubleDims keeps three
             // dimensions; a trailing 1 would be dropped.
             return args(matlab_standin::makeDoubleDims({kCells, 1, 2}));
         },
         "plumeGrid:productArgument", fRule},
        {"F with N rows", 1, [] { return args(matlab_standin::makeDouble(kN, 1)); },
         "plumeGrid:productRows",
         "F must have tdCount * rdCount = 35 rows, not " + std::to_string(kN) + "."},
        {"F with cells + 1 rows", 1, [] { return args(matlab_standin::makeDouble(kCells + 1, 2)); },
         "plumeGrid:productRows", "F must have tdCount * rdCount = 35 rows, not 36."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must outlive the call, because raw() passes plain pointers to arrays that this vector
        // owns.
        const std::vector<Array> a = c.make();
        expectRejected(matlab_standin::call(interpModule(), c.nlhs, raw(a)), c.id, c.message);
    }
}

} // namespace
