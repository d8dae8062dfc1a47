// The module as a 32-bit host sees it: loaded with dlopen, called through
// mexFunction with host arrays, errors caught at the host's call loop.
#include "host_arrays.hpp"
#include "host_calls.hpp"
#include "matlab_standin.hpp"
#include "outputs.hpp"
#include "plumegrid/density.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using matlab_standin::Array;
using matlab_standin::CallResult;
using namespace plumegrid::testing; // host_calls.hpp

// The static is built at the first call and stays loaded until the process ends, so tests that run
// in the same process share one loaded copy. Anything a call left behind inside the module would
// still be there for the next call.
const matlab_standin::Module& module() {
    static const matlab_standin::Module m(PLUMEGRID_STANDIN_MODULE);
    return m;
}

// A small varied sample set: interior, border, outside and non-finite.
const std::vector<double> kTd = {0.3, 1.7, 2.0, 0.0, -0.4, 9.0, double(NAN), 1.25, 3.99};
// Paired by index with kTd, so both lists must keep the same length. Against the bounds below,
// samples 0, 1, 2 and 8 lie inside, sample 3 (0.0, 3.0) sits on a border of both axes, samples 4
// and 5 have TD outside, and samples 6 and 7 hold a NaN and an infinity.
const std::vector<double> kRd = {0.9, 0.1, 2.5, 3.0, 1.0, 1.0, 1.0, -INFINITY, 2.2};
constexpr double kTdLo = 0.0, kTdHi = 4.0, kRdLo = 0.0, kRdHi = 3.0;
// Unequal counts make a swap of the two axes show up. Their product, 35 cells, and the nine
// samples are also written out in the expected message texts of the product argument tests, which
// must follow a change here.
constexpr std::uint64_t kTdCount = 7, kRdCount = 5;

// The eight inputs in the module's order: TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount at
// positions 0 to 7. Tests replace entries by these positions. New arrays are made at each call, so
// a test may alter its copy freely. TD is a column and RD a row, which the module must accept
// because their element counts agree.
std::vector<Array> validCall() {
    return gridCall(matlab_standin::makeDouble(kTd.size(), 1, kTd),
                    matlab_standin::makeDouble(1, kRd.size(), kRd), kTdLo, kTdHi, double(kTdCount),
                    kRdLo, kRdHi, double(kRdCount));
}

// The kernel called directly with the same arguments.
Expected kernelResult() {
    // With nine samples and 35 cells this gives a density of 35 values, 144 value and row slots,
    // and 10 column starts, one more than there are columns.
    const std::uint64_t n = kTd.size();
    Expected e;
    e.density.resize(kTdCount * kRdCount);
    e.values.resize(16 * n);
    e.rows.resize(16 * n);
    e.colStart.resize(n + 1);
    // The view holds bare pointers into the vectors of e, so they must have their final size
    // before this line and must not be resized until the kernel has returned.
    const plumegrid::SparseView view{e.values.data(),
                                     e.rows.data(),
                                     e.colStart.data(),
                                     std::int32_t(16 * n),
                                     std::int32_t(kTdCount * kRdCount),
                                     std::int32_t(n)};
    plumegrid::splineDensityJacobian(kTd.data(), kRd.data(), n, kTdLo, kTdHi, kTdCount, kRdLo,
                                     kRdHi, kRdCount, e.density.data(), view);
    return e;
}

// The fixed layout: room for 16 entries per sample, every one stored.
void expectFixedLayout(const mxArray* out, const Expected& e, std::size_t rows) {
    // The sample count is recovered from the column starts: 10 starts mean 9 columns, hence room
    // for 16 * 9 = 144 entries.
    expectJacobianOutput(out, e, rows, 16 * (e.colStart.size() - 1));
}

TEST(GatewaySpecifiedErrors, ArgumentCountIsCheckedFirstAndCreatesNothing) {
    for (std::size_t count : {0u, 1u, 7u, 9u, 10u}) {
        std::vector<Array> args;
        // Mismatched sample arrays too: the argument count must win.
        args.push_back(matlab_standin::makeDouble(5, 1));
        for (std::size_t i = 1; i < count; ++i)
            args.push_back(matlab_standin::makeDouble(6, 1));
        SCOPED_TRACE(count);
        // Output counts 0 and 2 must give the same error, so the input count is judged before the
        // requested outputs play a part.
        for (int nlhs : {0, 2})
            expectRejected(matlab_standin::call(module(), nlhs, raw(args)), "plumeGrid:nargin",
                           "Need 8 input arguments.");
    }
}

TEST(GatewaySpecifiedErrors, SampleCountsMustMatchButShapesNeedNot) {
    std::vector<Array> bad = gridCall(matlab_standin::makeDouble(5, 1),
                                      matlab_standin::makeDouble(6, 1), 0, 1, 4, 0, 1, 4);
    expectRejected(matlab_standin::call(module(), 2, raw(bad)), "plumeGrid:sampleCount",
                   "TD and RD must have same number of elements");

    // The counts are compared before any class check.
    std::vector<Array> badClass = gridCall(matlab_standin::makeNumeric(mxINT8_CLASS, 1, 2),
                                           matlab_standin::makeDouble(1, 3), 0, 1, 4, 0, 1, 4);
    EXPECT_EQ(matlab_standin::call(module(), 1, raw(badClass)).errorMessage,
              "TD and RD must have same number of elements");

    // Six elements as 2 x 3 and as 1 x 6 agree in number, which is what the rule compares. The
    // density comes back as one column of 4 * 3 = 12 cells, whatever the shape of the samples.
    const std::vector<double> td = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    std::vector<Array> shaped = gridCall(matlab_standin::makeDouble(2, 3, td),
                                         matlab_standin::makeDouble(1, 6, td), 0, 1, 4, 0, 1, 3);
    const CallResult ok = matlab_standin::call(module(), 1, raw(shaped));
    ASSERT_TRUE(ok.ok) << ok.errorMessage;
    EXPECT_EQ(matlab_standin::rowsOf(ok.outputs[0].get()), 12u);
    EXPECT_EQ(matlab_standin::colsOf(ok.outputs[0].get()), 1u);
}

TEST(GatewayOutputs, OutputCountChoosesTheKernelAndEveryElementIsWritten) {
    const Expected e = kernelResult();
    const std::vector<Array> args = validCall();
    for (int nlhs : {0, 1, 2}) {
        SCOPED_TRACE(nlhs);
        const CallResult r = matlab_standin::call(module(), nlhs, raw(args));
        ASSERT_TRUE(r.ok) << r.errorMessage;
        // A host call that asks for no output may still receive one, so nlhs 0 behaves like nlhs 1
        // here: one array, the density. The second array is created for nlhs 2.
        EXPECT_EQ(r.arraysCreated, nlhs >= 2 ? 2u : 1u);
        EXPECT_EQ(r.blocksFreedByHost, 0u);
        expectDensityOutput(r.outputs[0].get(), e.density);
        if (nlhs >= 2) {
            expectFixedLayout(r.outputs[1].get(), e, kTdCount * kRdCount);
        }
    }
}

TEST(GatewaySpecifiedErrors, MoreThanTwoOutputsAreTurnedAwayBeforeTheSampleCounts) {
    std::vector<Array> unequal = gridCall(matlab_standin::makeDouble(5, 1),
                                          matlab_standin::makeDouble(6, 1), 0, 1, 4, 0, 1, 4);
    std::vector<Array> seven = validCall();
    // Dropping rdCount leaves seven inputs that are otherwise valid, so the error expected below
    // can come from the input count or from nlhs, and the input count has to win.
    seven.pop_back();
    for (int nlhs : {3, 4, 100}) {
        SCOPED_TRACE(nlhs);
        // The arrays of the temporary validCall() live until the end of this declaration, so the
        // raw pointers taken from them stay valid while the module runs. The unequal set breaks
        // the sample-count rule as well, which shows that nlhs is judged before it.
        const CallResult results[] = {matlab_standin::call(module(), nlhs, raw(validCall())),
                                      matlab_standin::call(module(), nlhs, raw(unequal))};
        for (const CallResult& r : results)
            expectRejected(r, "plumeGrid:nargout", "plumeGrid returns at most 2 outputs.");
        // Only the input count comes first.
        EXPECT_EQ(matlab_standin::call(module(), nlhs, raw(seven)).errorId, "plumeGrid:nargin");
    }
}

TEST(GatewayOutputs, FractionalCountsTruncateAndLongerGridArgumentsUseTheirFirstElement) {
    std::vector<Array> args =
        gridCall(matlab_standin::makeDouble(1, 1, {0.5}), matlab_standin::makeDouble(1, 1, {0.5}),
                 0, 1, 10.7, 0, 1, 3.2);
    // The grid uses 10.7 and ignores 99. Truncation gives 10 * 3 = 30 cells; rounding would give
    // 11 * 3 = 33.
    args[4] = matlab_standin::makeDouble(1, 2, {10.7, 99.0});
    const CallResult r = matlab_standin::call(module(), 2, raw(args));
    ASSERT_TRUE(r.ok) << r.errorMessage;
    EXPECT_EQ(matlab_standin::rowsOf(r.outputs[0].get()), 30u);
    EXPECT_EQ(matlab_standin::rowsOf(r.outputs[1].get()), 30u);

    // Integer and logical grid arguments read as their value.
    std::vector<Array> typed = gridCall(matlab_standin::makeDouble(1, 1, {0.5}),
                                        matlab_standin::makeDouble(1, 1, {0.5}), 0, 1, 0, 0, 1, 0);
    // The zero counts above would be refused, as there is a sample, so the call succeeds just when
    // these replacements are read properly: tdCount 6 as int32, rdHi 1 as logical and rdCount 2 as
    // uint8, for 6 * 2 = 12 cells.
    typed[4] = matlab_standin::makeNumeric(mxINT32_CLASS, 1, 1, {6});
    typed[6] = matlab_standin::makeNumeric(mxLOGICAL_CLASS, 1, 1, {1});
    typed[7] = matlab_standin::makeNumeric(mxUINT8_CLASS, 1, 1, {2});
    const CallResult t = matlab_standin::call(module(), 1, raw(typed));
    ASSERT_TRUE(t.ok) << t.errorMessage;
    EXPECT_EQ(matlab_standin::rowsOf(t.outputs[0].get()), 12u);
}

// Element (1, 1) of a sparse grid argument, not its first stored value (which
// is what the host's mxGetScalar returns), and the real part of a complex one.
TEST(GatewayOutputs, SparseAndComplexGridArgumentsUseTheirFirstElement) {
    const Array zeroThenSix = matlab_standin::makeSparseDouble(1, 2, {0, 6});
    ASSERT_EQ(mxGetScalar(zeroThenSix.get()), 6.0); // the trap the module must avoid

    // sparse([0 6]) as tdCount is 0 nodes, not 6.
    std::vector<Array> empty = validCall();
    empty[4] = matlab_standin::makeSparseDouble(1, 2, {0, 6});
    const CallResult e = matlab_standin::call(module(), 1, raw(empty));
    EXPECT_EQ(e.errorId, "plumeGrid:emptyGrid");
    EXPECT_EQ(e.errorMessage, "tdCount must be at least 1 when there are samples.");

    // Bounds and counts given as sparse or complex arrays in every grid position
    // give the bits of the plain call.
    const Expected plain = kernelResult();
    // Indexed by input position minus 2, since positions 0 and 1 are the samples.
    const double grid[6] = {kTdLo, kTdHi, double(kTdCount), kRdLo, kRdHi, double(kRdCount)};
    for (int p = 2; p < 8; ++p) {
        const double v = grid[p - 2];
        // The forms are rebuilt for every position because they carry that position's value v as
        // element (1, 1), next to other numbers that a wrong read would pick up, such as 7, 5 or
        // 3.
        const struct {
            const char* name;
            Array array;
        } forms[] = {
            // A stored zero elsewhere must not be taken for element (1, 1).
            {"sparse 2x2, (1,1) first", matlab_standin::makeSparseDouble(2, 2, {v, 7, 0, 9})},
            {"sparse row, (1,1) implicit", matlab_standin::makeSparseDouble(1, 3, {0, 5, 1})},
            {"sparse logical", matlab_standin::makeSparseLogical(1, 2, {v, 1})},
            {"complex", matlab_standin::makeNumeric(mxDOUBLE_CLASS, 1, 2, {v, 3}, true)},
            {"complex single", matlab_standin::makeNumeric(mxSINGLE_CLASS, 1, 1, {v}, true)},
        };
        for (const auto& f : forms) {
            const bool implicitZero = std::string(f.name).find("implicit") != std::string::npos;
            const bool logical = std::string(f.name).find("logical") != std::string::npos;
            // The implicit form has 0 at (1, 1), and a logical array can hold just 0 or 1, so both
            // fit where the plain value is 0: tdLo and rdLo. The other three forms run in all six
            // positions.
            if ((implicitZero && v != 0.0) || (logical && v != 0.0 && v != 1.0)) continue;
            SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(p + 1));
            std::vector<Array> args = validCall();
            // The array under test stays owned by forms and the rest by args; inputs merely
            // borrows pointers. Both owners outlive the call, so swapping one pointer is enough.
            std::vector<const mxArray*> inputs = raw(args);
            inputs[p] = f.array.get();
            const CallResult r = matlab_standin::call(module(), 2, inputs);
            ASSERT_TRUE(r.ok) << r.errorMessage;
            expectDensityOutput(r.outputs[0].get(), plain.density);
            expectFixedLayout(r.outputs[1].get(), plain, kTdCount * kRdCount);
        }
    }
    // sparse([0 1]) as tdLo is 0, which is what the plain call has; sparse([3
    // 1]) reads 3 and moves the grid.
    std::vector<Array> moved = validCall();
    moved[2] = matlab_standin::makeSparseDouble(1, 2, {3, 1});
    const CallResult m = matlab_standin::call(module(), 1, raw(moved));
    ASSERT_TRUE(m.ok) << m.errorMessage;
    // The grid now runs from 3 to 4 in TD instead of 0 to 4. If the second element, or nothing,
    // had been read as tdLo, the result could not be told apart this way, so a difference in bits
    // is what is asked for.
    EXPECT_FALSE(sameBits(mxGetPr(m.outputs[0].get()), plain.density.data(),
                          plain.density.size() * sizeof(double)));
}

// What the rules are told about each host array.
// A description holds no data; the data come when fetched.
plumegrid::HostArray fetched(const mxArray* a) {
    plumegrid::HostArray h = plumegrid::gateway::describeHostArray(a);
    EXPECT_EQ(h.data, nullptr);
    EXPECT_FALSE(h.firstStored);
    // Fetching fills in the description made above from the same array. The data pointer may still
    // be null afterwards, as it is for cells and structs further down.
    plumegrid::gateway::fetchHostData(a, h);
    return h;
}

TEST(GatewayHostArrays, DescriptionsAreTheHostsOwnAnswers) {
    // Dimensions after the first are folded into the column count: 3 x 2 x 4 is reported as 3 rows
    // and 2 * 4 = 8 columns, with 24 elements, while dimCount keeps the 3. A trailing dimension of
    // 1 is not counted, so 3 x 2 x 1 has dimCount 2.
    const Array cube = matlab_standin::makeDoubleDims({3, 2, 4});
    const plumegrid::HostArray c = fetched(cube.get());
    EXPECT_EQ(c.type, plumegrid::HostClass::Double);
    EXPECT_EQ(c.dimCount, 3u);
    EXPECT_EQ(c.rows, 3u);
    EXPECT_EQ(c.cols, 8u);
    EXPECT_EQ(c.elements, 24u);
    EXPECT_EQ(c.data, mxGetPr(cube.get()));
    EXPECT_EQ(plumegrid::gateway::describeHostArray(matlab_standin::makeDoubleDims({3, 2, 1}).get())
                  .dimCount,
              2u);

    // A complex integer array: firstElement must convert from the 16-bit type and give the real
    // part, here -4.
    const Array z = matlab_standin::makeNumeric(mxINT16_CLASS, 1, 2, {-4, 1}, true);
    const plumegrid::HostArray zc = fetched(z.get());
    EXPECT_EQ(zc.type, plumegrid::HostClass::Int16);
    EXPECT_TRUE(zc.complex);
    EXPECT_EQ(plumegrid::firstElement(zc), -4.0);

    // Values are listed column by column. firstStored must be true just when element (1, 1) itself
    // has a stored entry. The 2 x 1 case {0, 6} is the subtle one: column 0 does have an entry,
    // but on row 1, so looking at the column starts alone would answer wrongly. In all six cases
    // the first element equals values[0], stored or not.
    const struct {
        std::vector<double> values;
        std::size_t m, n;
        bool firstStored;
    } sparse[] = {
        {{0, 6}, 1, 2, false}, {{6, 0}, 1, 2, true},        {{0, 6}, 2, 1, false},
        {{0, 0}, 1, 2, false}, {{0, 0, 0, 5}, 2, 2, false}, {{5, 0, 0, 5}, 2, 2, true},
    };
    for (const auto& c : sparse) {
        const Array a = matlab_standin::makeSparseDouble(c.m, c.n, c.values);
        const plumegrid::HostArray h = fetched(a.get());
        EXPECT_TRUE(h.sparse);
        EXPECT_EQ(h.firstStored, c.firstStored) << c.values[0] << c.values[1];
        EXPECT_EQ(plumegrid::firstElement(h), c.values[0]);
    }
    // With no columns there is no element (1, 1) to look up, so the fetch must cope with empty
    // index arrays.
    const Array emptySparse = matlab_standin::makeSparseDouble(0, 0, {});
    EXPECT_FALSE(fetched(emptySparse.get()).firstStored);

    // Cells have a class of their own in the rules, which lets the error for a cell argument be
    // worded differently, while a struct falls under Other. Neither has numeric data to point at.
    for (const Array& other : {matlab_standin::makeCell(1, 1), matlab_standin::makeStruct()}) {
        const plumegrid::HostArray h = fetched(other.get());
        EXPECT_EQ(h.type, mxGetClassID(other.get()) == mxCELL_CLASS ? plumegrid::HostClass::Cell
                                                                    : plumegrid::HostClass::Other);
        EXPECT_EQ(h.data, nullptr);
    }
    EXPECT_EQ(fetched(matlab_standin::makeChar("ab").get()).type, plumegrid::HostClass::Char);
}

TEST(GatewayOutputs, EmptySamplesGiveZerosAndAnEmptyJacobian) {
    // A 0 x 0 and a 0 x 1 array both have no elements, so the counts match. The density is still
    // written, as 4 * 3 = 12 zeros.
    std::vector<Array> args = gridCall(matlab_standin::makeDouble(0, 0),
                                       matlab_standin::makeDouble(0, 1), 0, 1, 4, 0, 1, 3);
    const CallResult r = matlab_standin::call(module(), 2, raw(args));
    ASSERT_TRUE(r.ok) << r.errorMessage;
    expectDensityOutput(r.outputs[0].get(), std::vector<double>(12, 0.0));
    const mxArray* j = r.outputs[1].get();
    EXPECT_EQ(matlab_standin::rowsOf(j), 12u);
    EXPECT_EQ(matlab_standin::colsOf(j), 0u);
    EXPECT_EQ(matlab_standin::nzmaxOf(j), 0u);
    // A sparse array with no columns still has one column start, and it must be 0.
    EXPECT_EQ(mxGetJc_700(j)[0], 0);

    // With no samples an empty grid is fine too.
    std::vector<Array> none = gridCall(matlab_standin::makeDouble(0, 0),
                                       matlab_standin::makeDouble(0, 0), 0, 1, 0, 0, 1, 0);
    const CallResult z = matlab_standin::call(module(), 2, raw(none));
    ASSERT_TRUE(z.ok) << z.errorMessage;
    EXPECT_EQ(matlab_standin::rowsOf(z.outputs[0].get()), 0u);
}

// Positions count from 0 as in validCall, so 4 is tdCount and 7 is rdCount.
void setScalar(std::vector<Array>& args, int position, double v) {
    args[position] = matlab_standin::makeScalar(v);
}

const char* const kSampleType = "must be a real, full (non-sparse) double array.";

// One entry per way to spoil a valid call. An entry carries a name, the output count to ask for, a
// function that alters the arguments in place, and the error identifier and text that must come
// back. Most entries break a single rule, so that the expected error does not depend on the order
// of the checks.
std::vector<BadCase> badCases() {
    const std::size_t n = kTd.size();
    std::vector<BadCase> cases;
    // Each wrong array has n elements, the same as the sample array it does not replace. Otherwise
    // the sample-count error, which comes before the class checks, would hide the class error.
    const struct {
        const char* name;
        std::function<Array()> make;
    } wrongSamples[] = {
        {"single", [=] { return matlab_standin::makeNumeric(mxSINGLE_CLASS, n, 1, kTd); }},
        {"int32", [=] { return matlab_standin::makeNumeric(mxINT32_CLASS, n, 1, kTd); }},
        {"int8", [=] { return matlab_standin::makeNumeric(mxINT8_CLASS, n, 1, kTd); }},
        {"logical", [=] { return matlab_standin::makeNumeric(mxLOGICAL_CLASS, n, 1, kTd); }},
        {"char", [=] { return matlab_standin::makeChar(std::string(n, 'a')); }},
        {"complex", [=] { return matlab_standin::makeNumeric(mxDOUBLE_CLASS, n, 1, kTd, true); }},
        {"sparse", [=] { return matlab_standin::makeSparseDouble(n, 1, kTd); }},
        {"cell", [=] { return matlab_standin::makeCell(n, 1); }},
    };
    for (const auto& w : wrongSamples) {
        // The returned cases are run after this function has ended, so the lambdas need their own
        // copy of the maker; a reference to w would dangle.
        const auto make = w.make;
        cases.push_back({w.name, 1, [make](std::vector<Array>& a) { a[0] = make(); },
                         "plumeGrid:sampleType", std::string("TD ") + kSampleType});
        cases.push_back({w.name, 2, [make](std::vector<Array>& a) { a[1] = make(); },
                         "plumeGrid:sampleType", std::string("RD ") + kSampleType});
    }
    // Indexed by input position. The first two names are blank because the loop starts at position
    // 2.
    const char* const names[] = {"", "", "tdLo", "tdHi", "tdCount", "rdLo", "rdHi", "rdCount"};
    for (int p = 2; p < 8; ++p) {
        const std::string msg =
            std::string(names[p]) + " must be a non-empty numeric or logical value.";
        cases.push_back({"empty", 1,
                         [p](std::vector<Array>& a) { a[p] = matlab_standin::makeDouble(0, 1); },
                         "plumeGrid:gridArgument", msg});
        cases.push_back({"char", 2,
                         [p](std::vector<Array>& a) { a[p] = matlab_standin::makeChar("5"); },
                         "plumeGrid:gridArgument", msg});
        // The text for a cell replaces the full stop of the general message: "tdLo must be a
        // non-empty numeric or logical value" is followed by ", not a cell (pass a grid held in a
        // cell g as g{:})."
        cases.push_back({"cell", 1,
                         [p](std::vector<Array>& a) { a[p] = matlab_standin::makeCell(1, 1); },
                         "plumeGrid:gridArgument",
                         msg.substr(0, msg.size() - 1) +
                             ", not a cell (pass a grid held in a cell g as g{:})."});
        cases.push_back({"struct", 0,
                         [p](std::vector<Array>& a) { a[p] = matlab_standin::makeStruct(); },
                         "plumeGrid:gridArgument", msg});
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (int p : {4, 7}) {
        const bool td = p == 4;
        // The value -0.5 shows that the sign is judged before truncation, which would turn it into
        // zero and give the empty-grid error instead. NaN is here because it compares false with
        // everything, so a plain range test can let it through.
        for (double v : {double(NAN), inf, -inf, -1.0, -0.5, -1e300}) {
            cases.push_back({"badCount", 1, [p, v](std::vector<Array>& a) { setScalar(a, p, v); },
                             "plumeGrid:badCount",
                             td ? "tdCount must be a finite, non-negative number."
                                : "rdCount must be a finite, non-negative number."});
        }
        // 2147483648 is 2^31, the smallest value refused. 18446744073709551616 is 2^64, one more
        // than a 64-bit unsigned integer can hold, so the limit has to be tested on the double
        // before it is converted.
        for (double v : {2147483648.0, 1e300, 18446744073709551616.0}) {
            cases.push_back({"countTooLarge", 1,
                             [p, v](std::vector<Array>& a) { setScalar(a, p, v); },
                             "plumeGrid:countTooLarge",
                             td ? "tdCount must be below 2^31 (node numbers are 32-bit)."
                                : "rdCount must be below 2^31 (node numbers are 32-bit)."});
        }
        // 0.9 is a valid count that truncates to 0 nodes, so it must end in the same error as 0.
        // The call has nine samples, without which an empty grid would be accepted.
        for (double v : {0.0, 0.9}) {
            cases.push_back({"emptyGrid", 2, [p, v](std::vector<Array>& a) { setScalar(a, p, v); },
                             "plumeGrid:emptyGrid",
                             td ? "tdCount must be at least 1 when there are samples."
                                : "rdCount must be at least 1 when there are samples."});
        }
    }
    const char* gridTooLarge =
        "tdCount * rdCount must not exceed 2147483647 grid cells (row numbers are 32-bit).";
    // Both counts pass their own limit and just the product is too large. 46341 * 46341 =
    // 2147488281 is slightly over; 65536 * 32768 = 2^31 is over by exactly one; the pairs with
    // 2147483647 give 4294967294 in either order. The product must be formed in more than 32
    // signed bits, or it would wrap.
    for (auto counts : {std::pair<double, double>{46341, 46341},
                        {65536, 32768},
                        {2147483647, 2},
                        {2, 2147483647}}) {
        cases.push_back({"gridTooLarge", 1,
                         [counts](std::vector<Array>& a) {
                             setScalar(a, 4, counts.first);
                             setScalar(a, 7, counts.second);
                         },
                         "plumeGrid:gridTooLarge", gridTooLarge});
    }
    // Element counts beyond the limits without allocating them: unbacked arrays.
    constexpr std::size_t tooMany = std::size_t(1) << 31;
    // Both arrays have 2^31 elements, one as a column and one as a row, so the counts match and
    // the size rule is reached. At 8 bytes per element they would take 16 GiB each if they had
    // real data.
    cases.push_back({"tooManySamples", 1,
                     [](std::vector<Array>& a) {
                         a[0] = matlab_standin::makeUnbackedDouble(tooMany, 1);
                         a[1] = matlab_standin::makeUnbackedDouble(1, tooMany);
                     },
                     "plumeGrid:tooManySamples", "TD must have fewer than 2^31 elements."});
    // The smallest sample count whose Jacobian room no longer fits a signed 32-bit index. Two
    // outputs are asked for because the limit concerns the Jacobian; the same count with one
    // output is accepted in the test of the limits' inner side.
    constexpr std::size_t jacobianLimit = std::size_t(1) << 27; // 16 * 2^27 = 2^31
    cases.push_back({"jacobianTooLarge", 2,
                     [](std::vector<Array>& a) {
                         a[0] = matlab_standin::makeUnbackedDouble(jacobianLimit, 1);
                         a[1] = matlab_standin::makeUnbackedDouble(jacobianLimit, 1);
                     },
                     "plumeGrid:jacobianTooLarge",
                     "TD has too many samples for the Jacobian output (16 entries each must fit "
                     "the host's sparse index)."});
    return cases;
}

TEST(GatewayBadInput, EachIsRejectedBeforeAnyOutputAndLeavesNoTrace) {
    const Expected e = kernelResult();
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.name + (": " + c.message));
        // A new set of arguments for each case, because spoil overwrites entries and one case's
        // damage must not reach the next.
        std::vector<Array> args = validCall();
        c.spoil(args);
        expectRejected(matlab_standin::call(module(), c.nlhs, raw(args)), c.id, c.message);

        // The module keeps nothing from a failed call.
        const CallResult again = matlab_standin::call(module(), 2, raw(validCall()));
        ASSERT_TRUE(again.ok) << again.errorMessage;
        expectDensityOutput(again.outputs[0].get(), e.density);
        expectFixedLayout(again.outputs[1].get(), e, kTdCount * kRdCount);
    }
}

// The accepted side of each size limit. Such calls would need gigabytes, so
// the stand-in's allocation limit stops them at the host's own out-of-memory
// error: proof that the module's checks let them through to the allocation.
TEST(GatewayBadInput, ValuesJustInsideEachLimitReachTheHostAllocator) {
    struct Inside {
        const char* name;
        std::size_t samples;
        int nlhs;
        double tdCount, rdCount;
    };
    // 2147483647 * 1 is the cell limit itself and 46340 * 46341 = 2147441940 is just below it.
    // 2147483647.9 is under 2^31 and truncates to 2147483647. In the last row, 16 * (2^27 - 1) =
    // 2^31 - 16 entries still fit the index; its density is 16 cells, so it is the Jacobian, about
    // 16 GiB of values, that cannot be allocated. In the other rows the density alone needs about
    // 16 GiB.
    const Inside inside[] = {
        {"cell count 2^31-1", 1, 2, 2147483647, 1},
        {"cell count 46340 x 46341", 1, 1, 46340, 46341},
        {"count just below 2^31", 1, 1, 2147483647.9, 1},
        {"2^31-1 samples, one output", (std::size_t(1) << 31) - 1, 1, 2147483647, 1},
        {"2^27 samples, one output", std::size_t(1) << 27, 1, 2147483647, 1},
        {"2^27-1 samples, Jacobian", (std::size_t(1) << 27) - 1, 2, 4, 4},
    };
    for (const Inside& c : inside) {
        SCOPED_TRACE(c.name);
        std::vector<Array> args = gridCall(matlab_standin::makeUnbackedDouble(c.samples, 1),
                                           matlab_standin::makeUnbackedDouble(c.samples, 1), 0, 1,
                                           c.tdCount, 0, 1, c.rdCount);
        const CallResult r = matlab_standin::call(module(), c.nlhs, raw(args));
        EXPECT_TRUE(refusedAtAllocation(r)) << r.errorId << ": " << r.errorMessage;
    }
}

// What any host must allocate for a call's outputs, in the 32-bit interface:
// the density and a Jacobian with room for 16 entries per sample.
std::size_t densityBytes() {
    // 7 * 5 * 8 = 280 bytes for the shared grid.
    return kTdCount * kRdCount * sizeof(double);
}
std::size_t jacobianBytes(std::size_t samples) {
    // A stored entry takes 8 bytes for its value and 4 for its row, and there is one 4-byte start
    // per column plus one. For nine samples: 144 * 12 + 10 * 4 = 1768 bytes.
    return 16 * samples * (sizeof(double) + sizeof(std::int32_t)) +
           (samples + 1) * sizeof(std::int32_t);
}

const matlab_standin::Module& moduleNamed(const std::string& name) {
    static std::map<std::string, std::unique_ptr<matlab_standin::Module>> loaded;
    // operator[] inserts an empty pointer for a name not met before, and that is the sign to load
    // the module. Later calls with the same name return the module already loaded, which stays
    // loaded until the process ends.
    auto& m = loaded[name];
    if (!m)
        m = std::make_unique<matlab_standin::Module>(PLUMEGRID_STANDIN_DIR "/" + name + ".mexa64");
    return *m;
}

// Every array's data, bit for bit, up to nzmax for a sparse one.
bool sameArrays(const mxArray* a, const mxArray* b) {
    // Two null pointers count as equal, and one null pointer differs from an array.
    if (!a || !b) return a == b;
    if (matlab_standin::isSparse(a) != matlab_standin::isSparse(b) ||
        matlab_standin::rowsOf(a) != matlab_standin::rowsOf(b) ||
        matlab_standin::colsOf(a) != matlab_standin::colsOf(b)) {
        return false;
    }
    // The sizes assume real double arrays: 8 bytes per element, with no look at an imaginary part
    // or at the class.
    if (!matlab_standin::isSparse(a)) {
        return sameBits(mxGetPr(a), mxGetPr(b),
                        matlab_standin::rowsOf(a) * matlab_standin::colsOf(a) * 8);
    }
    const std::size_t nz = matlab_standin::nzmaxOf(a);
    return nz == matlab_standin::nzmaxOf(b) &&
           sameBits(mxGetPr(a), mxGetPr(b), nz * sizeof(double)) &&
           sameBits(mxGetIr_700(a), mxGetIr_700(b), nz * sizeof(int)) &&
           sameBits(mxGetJc_700(a), mxGetJc_700(b), (matlab_standin::colsOf(a) + 1) * sizeof(int));
}

// Puts the host's budget back to 1 GiB at the end of the scope. A failed ASSERT returns from the
// test at once, and without this guard the tests after it would run with the few bytes of the last
// budget tried.
struct DefaultAllocationLimit {
    ~DefaultAllocationLimit() { matlab_standin::setAllocationLimit(std::size_t(1) << 30); }
};

// Every module and form: its inputs (validCall's and the operand and
// options after them) and the bytes its outputs and working buffers need.
struct SweepCase {
    std::string label;
    const char* module;
    int nlhs;
    std::vector<Array> args;
    std::size_t need;
};

// Builds the sweep's calls from validCall's arguments plus extra ones. With n = 9, 35 cells and k
// = 2 operand columns, the density needs 280 bytes and the Jacobian 1768, so plumeGrid with two
// outputs needs 2048. Weights are inputs and add nothing to the need.
std::vector<SweepCase> sweepCases() {
    const std::size_t n = kTd.size(), cells = kTdCount * kRdCount, k = 2;
    const std::size_t j = jacobianBytes(n), d = densityBytes();
    // Fills the matrix with the seven values 0.25 to 1.0 in turn, none of them zero, so that every
    // operand row and weight contributes to the results being compared.
    auto matrix = [](std::size_t rows, std::size_t cols) {
        std::vector<double> v(rows * cols);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = 0.25 + 0.125 * double(i % 7);
        return matlab_standin::makeDouble(rows, cols, v);
    };
    auto with = [](std::vector<Array> extra) {
        std::vector<Array> args = validCall();
        for (Array& a : extra)
            args.push_back(std::move(a));
        return args;
    };
    // An option as the module receives it: the name as a char array, followed by its value.
    auto pair = [](const char* name, Array value) {
        std::vector<Array> p;
        p.push_back(matlab_standin::makeChar(name));
        p.push_back(std::move(value));
        return p;
    };
    // Makes a new array at each use, because each case moves its weights into its own argument
    // list.
    auto weights = [&] { return matrix(n, 1); };
    auto join = [](std::vector<Array> a, std::vector<Array> b) {
        for (Array& x : b)
            a.push_back(std::move(x));
        return a;
    };
    // Wraps one array in a vector by moving it in; a braced initializer list would copy its
    // element.
    auto one = [](Array a) {
        std::vector<Array> v;
        v.push_back(std::move(a));
        return v;
    };
    std::vector<SweepCase> cases;
    auto add = [&](std::string label, const char* module, int nlhs, std::vector<Array> extra,
                   std::size_t need) {
        cases.push_back({std::move(label), module, nlhs, with(std::move(extra)), need});
    };
    // Output count 0 needs as much as 1, since the first output is returned either way. The option
    // name is written "Weights" for some modules and "weights" for others, and both spellings must
    // be accepted.
    for (int nlhs : {0, 1, 2}) {
        const std::string o = ", nlhs " + std::to_string(nlhs);
        add("plumeGrid" + o, "plumeGrid", nlhs, {}, nlhs == 2 ? d + j : d);
        add("plumeGridDensity" + o, "plumeGridDensity", nlhs, {}, nlhs == 2 ? d + j : d);
        add("plumeGridDensity, weights" + o, "plumeGridDensity", nlhs, pair("Weights", weights()),
            nlhs == 2 ? d + j : d);
        add("plumeGridJacobian" + o, "plumeGridJacobian", nlhs, {}, nlhs == 2 ? j + d : j);
        add("plumeGridJacobian, weights" + o, "plumeGridJacobian", nlhs, pair("weights", weights()),
            nlhs == 2 ? j + d : j);
        // An output is n x k doubles, 9 * 2 * 8 = 144 bytes, and a second output doubles that to
        // 288.
        const std::size_t grad = (nlhs == 2 ? 2 : 1) * n * k * sizeof(double);
        add("plumeGridGrad" + o, "plumeGridGrad", nlhs, one(matrix(cells, k)), grad);
        add("plumeGridGrad, weights" + o, "plumeGridGrad", nlhs,
            join(one(matrix(cells, k)), pair("Weights", weights())), grad);
    }
    for (int nlhs : {0, 1})
        add("plumeGridInterp, nlhs " + std::to_string(nlhs), "plumeGridInterp", nlhs,
            one(matrix(cells, k)), n * k * sizeof(double));
    // J * Y (cells x K), J' * Y (rows x K), J' * (J * Y) (rows x K and its
    // cells x K buffer), rows 2 N for the variables [TD; RD].
    for (const char* variables : {"TD", "RD", "both"}) {
        // The Jacobian's variables are TD, RD or both stacked, so its transpose has 9 rows, or 18
        // for both.
        const std::size_t rows = (std::string(variables) == "both" ? 2 : 1) * n;
        for (double flag : {1.0, -1.0, 0.0}) {
            // Y has to fit the product: one row per cell for J' * Y (flag < 0), otherwise one per
            // variable. The need is 35 * 2 * 8 = 560 bytes for flag 1, and 144 for flag -1 with
            // one variable. For flag 0 the buffer for J * Y comes on top of the output: (9 + 35) *
            // 16 = 704.
            const std::size_t yRows = flag < 0 ? cells : rows;
            const std::size_t need = flag > 0   ? cells * k * sizeof(double)
                                     : flag < 0 ? rows * k * sizeof(double)
                                                : (rows + cells) * k * sizeof(double);
            const std::string label = std::string("plumeGridJacobianMultiply, flag ") +
                                      std::to_string(int(flag)) + ", " + variables;
            std::vector<Array> operands;
            operands.push_back(matrix(yRows, k));
            operands.push_back(matlab_standin::makeScalar(flag));
            add(label, "plumeGridJacobianMultiply", 1,
                join(std::move(operands), pair("Variables", matlab_standin::makeChar(variables))),
                need);
            // The operands are built again because the first set was moved into the case above.
            // The weighted case asks for 0 outputs and the plain one for 1, so both output counts
            // are swept.
            std::vector<Array> weighted;
            weighted.push_back(matrix(yRows, k));
            weighted.push_back(matlab_standin::makeScalar(flag));
            weighted = join(std::move(weighted), pair("Weights", weights()));
            add(label + ", weights", "plumeGridJacobianMultiply", 0,
                join(std::move(weighted), pair("Variables", matlab_standin::makeChar(variables))),
                need);
        }
    }
    return cases;
}

// Every budget from nothing to a little more than the outputs need, for
// every module, output count, operand form and option: each call either
// returns the outputs of an unlimited call, bit for bit, or ends in the
// host's out-of-memory error, whichever allocation it hits, and leaves no
// memory behind (a module that held memory the host does not know of when a
// later allocation raised would leak it: the leak checker's build sees it).
// The smallest budget that succeeds shows that the outputs are allocated
// once, with no full-size array that is thrown away.
TEST(GatewayOutputMemory, EveryAllocationMayFailAndNothingIsLeftBehind) {
    const DefaultAllocationLimit restore;
    for (const SweepCase& c : sweepCases()) {
        SCOPED_TRACE(c.label);
        const matlab_standin::Module& m = moduleNamed(c.module);
        // Taken under the full budget, before the sweep lowers it, as the result that each
        // successful call is compared with.
        const CallResult reference = matlab_standin::call(m, c.nlhs, raw(c.args));
        ASSERT_TRUE(reference.ok) << reference.errorMessage;
        std::size_t smallestOk = 0;
        bool succeeded = false;
        // The budget grows by one byte at a time, so an allocation of any size gets its turn to be
        // the one that fails. For plumeGrid with two outputs the need is 2048, which makes 2305
        // calls.
        for (std::size_t budget = 0; budget <= c.need + 256; ++budget) {
            SCOPED_TRACE(budget);
            matlab_standin::setAllocationLimit(budget);
            // Counted before the call and compared after the inner block has closed. By then the
            // result and the outputs it owns are destroyed, so any block still alive was left by
            // the module.
            const std::size_t blocksBefore = matlab_standin::liveBlockCount();
            {
                const CallResult r = matlab_standin::call(m, c.nlhs, raw(c.args));
                if (r.ok) {
                    if (!succeeded) smallestOk = budget;
                    succeeded = true;
                    ASSERT_EQ(r.blocksFreedByHost, 0u);
                    ASSERT_EQ(r.outputs.size(), reference.outputs.size());
                    for (std::size_t k = 0; k < r.outputs.size(); ++k)
                        ASSERT_TRUE(sameArrays(r.outputs[k].get(), reference.outputs[k].get()));
                } else {
                    // Success must not depend on chance: once a budget is enough, larger ones must
                    // be enough too. This is also what makes the first success the smallest.
                    ASSERT_FALSE(succeeded) << "failed with more memory than a call that succeeded";
                    ASSERT_EQ(r.errorId, matlab_standin::kOutOfMemoryId) << r.errorMessage;
                }
            }
            ASSERT_EQ(matlab_standin::liveBlockCount(), blocksBefore);
        }
        // The next case computes its reference at the top of the loop and needs the full budget
        // for it.
        matlab_standin::setAllocationLimit(std::size_t(1) << 30);
        ASSERT_TRUE(succeeded);
        // The lower bound shows that the buffers counted in need really are charged to the host's
        // budget; the upper bound leaves 64 bytes for small allocations besides them. A second
        // full-size buffer would exceed it by far: a density is 280 bytes.
        EXPECT_GE(smallestOk, c.need);
        EXPECT_LE(smallestOk, c.need + 64) << "more than the outputs and a small array";
    }
}

// The process's address space, limited for a scope to a little more than it
// has mapped (valgrind keeps an address space of its own, so not there).
class AddressSpaceLimit {
  public:
    static bool available() {
        // Valgrind loads its own library into the process through LD_PRELOAD, and that library's
        // file name contains vgpreload.
        const char* preload = std::getenv("LD_PRELOAD");
        return !(preload && std::strstr(preload, "vgpreload"));
    }
    explicit AddressSpaceLimit(std::size_t headroom) {
        // The first number in statm is the total mapped size in pages. With 4096-byte pages, 50000
        // pages and a headroom of 256 MiB give a limit of 204800000 + 268435456 = 473235456 bytes.
        // If the file cannot be read, pages stays 0 and the limit is not applied.
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        getrlimit(RLIMIT_AS, &old_);
        rlimit tight = old_;
        // Just the soft limit is lowered. The hard limit stays as it was, and that is what allows
        // an unprivileged process to raise the soft one again in the destructor.
        tight.rlim_cur = pages * std::size_t(sysconf(_SC_PAGESIZE)) + headroom;
        // An existing limit that is already tighter is left alone, and ok() then reports false, so
        // the caller can tell that the wanted headroom is not in force.
        ok_ = pages > 0 && (old_.rlim_cur == RLIM_INFINITY || tight.rlim_cur < old_.rlim_cur) &&
              setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceLimit() {
        // Restores nothing unless the constructor changed the limit.
        if (ok_) setrlimit(RLIMIT_AS, &old_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    bool ok_ = false;
};

// An output or working buffer the rules accept but the system will not
// grant is the module's own error, plumeGrid:outOfMemory with the bytes asked
// for, raised before the host is asked (whose own error, in GNU Octave, has
// no identifier) and before any input's data are: here under an address-space
// limit 256 MiB above what the process holds, with unbacked inputs (whose
// data a module must not ask for then). Asked for a little less, the host's
// own budget (1 GiB) refuses instead.
TEST(GatewayOutputMemory, AnOutputTheSystemRefusesIsPlumeGridOutOfMemory) {
    if (!AddressSpaceLimit::available()) GTEST_SKIP() << "under valgrind";
    // These counts pass the modules' size rules but ask for more than both the 256 MiB headroom
    // and the host's 1 GiB: 16 * 2^26 * 8 bytes is 8 GiB of Jacobian values, and 2^28 * 8 bytes is
    // 2 GiB for one gradient or interpolation output.
    const std::size_t samples = std::size_t(1) << 26, big = std::size_t(1) << 28;
    auto unbackedCall = [](std::size_t n, double tdCount, double rdCount) {
        return gridCall(matlab_standin::makeUnbackedDouble(n, 1),
                        matlab_standin::makeUnbackedDouble(n, 1), 0, 1, tdCount, 0, 1, rdCount);
    };
    struct Case {
        const char* label;
        const char* module;
        int nlhs;
        std::vector<Array> args;
        std::size_t bytes; // of the first request refused
    };
    std::vector<Case> cases;
    // J's values, 16 per sample.
    cases.push_back({"plumeGrid [d, J]", "plumeGrid", 2, unbackedCall(samples, 7, 5),
                     16 * samples * sizeof(double)});
    cases.push_back({"plumeGridJacobian", "plumeGridJacobian", 1, unbackedCall(samples, 7, 5),
                     16 * samples * sizeof(double)});
    // gTD, N x 1.
    cases.push_back(
        {"plumeGridGrad", "plumeGridGrad", 1, unbackedCall(big, 2, 2), big * sizeof(double)});
    // The operand follows the eight shared inputs. It has one row per cell of the 2 x 2 grid and
    // real data, as it is tiny; just the samples are unbacked.
    cases.back().args.push_back(matlab_standin::makeDouble(4, 1, {1, 2, 3, 4}));
    cases.push_back(
        {"plumeGridInterp", "plumeGridInterp", 1, unbackedCall(big, 2, 2), big * sizeof(double)});
    cases.back().args.push_back(matlab_standin::makeDouble(4, 1, {1, 2, 3, 4}));
    // J * Y on 2^15 x 2^14 cells, one sample.
    cases.push_back({"plumeGridJacobianMultiply, flag 1", "plumeGridJacobianMultiply", 1,
                     unbackedCall(1, 32768, 16384), (std::size_t(1) << 29) * sizeof(double)});
    // One sample gives Y a single row. The output has 2^15 * 2^14 = 2^29 cells, so 4 GiB are asked
    // for.
    cases.back().args.push_back(matlab_standin::makeDouble(1, 1, {2}));
    cases.back().args.push_back(matlab_standin::makeScalar(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t blocksBefore = matlab_standin::liveBlockCount();
        // Declared outside the block so that it outlives the limit. The limit has to be lifted
        // before the checks and the second call, which must run with the normal address space.
        CallResult r;
        {
            const AddressSpaceLimit limit(std::size_t(256) << 20);
            ASSERT_TRUE(limit.ok());
            r = matlab_standin::call(moduleNamed(c.module), c.nlhs, raw(c.args));
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorId, "plumeGrid:outOfMemory");
        // The message names the size of the refused request, for example 8589934592 bytes for the
        // Jacobian's values, so it also shows which buffer was asked for first.
        EXPECT_EQ(r.errorMessage,
                  "Out of memory: " + std::to_string(c.bytes) + " bytes asked for.");
        // The sample arrays have sizes but no data behind them, and the count of attempts to read
        // that data must stay zero: the memory is asked for before the inputs are touched.
        EXPECT_EQ(r.unbackedDataFetches, 0u);
        EXPECT_EQ(matlab_standin::liveBlockCount(), blocksBefore);
        // Without the address-space limit the system grants it, and the
        // host's budget is what refuses.
        const CallResult unlimited =
            matlab_standin::call(moduleNamed(c.module), c.nlhs, raw(c.args));
        EXPECT_EQ(unlimited.errorId, matlab_standin::kOutOfMemoryId) << unlimited.errorMessage;
        EXPECT_EQ(unlimited.unbackedDataFetches, 0u);
    }
}

// The canonical Jacobian stores fewer entries than its room. While less
// than a fifth of the room is unused, J keeps it, in the arrays the kernel
// wrote (no other allocation), the room zeros on row 0, as a host's own
// unused room; with more, nzmax becomes the stored count, so the host takes
// over written entries only. With nothing stored, the one entry the host
// keeps room for is a zero on row 0.
TEST(GatewayOutputMemory, ACanonicalJacobianKeepsItsRoomUnlessAFifthIsUnused) {
    // Eight samples inside, one on the border: a few of 144 entries dropped.
    const std::vector<double> td = {1.1, 1.6, 2.0, 2.4, 0.5, 2.2, 1.9, 1.5, 0.1};
    const std::vector<double> rd = {0.5, 0.9, 1.1, 1.4, 0.7, 1.2, 0.6, 1.0, 0.8};
    const CallResult kept = matlab_standin::call(
        moduleNamed("plumeGridJacobian"), 1,
        raw(gridCall(matlab_standin::makeDouble(9, 1, td), matlab_standin::makeDouble(9, 1, rd),
                     kTdLo, kTdHi, double(kTdCount), kRdLo, kRdHi, double(kRdCount))));
    ASSERT_TRUE(kept.ok) << kept.errorMessage;
    const mxArray* room = kept.outputs[0].get();
    // The last of the ten column starts is the number of stored entries.
    const std::size_t stored = std::size_t(mxGetJc_700(room)[9]);
    // These two checks make sure the samples exercise the intended side of the rule. 144 / 5 is 28
    // in whole numbers, so with at least 116 entries stored the room is kept, and with fewer than
    // 144 there is an unused part to look at.
    ASSERT_LT(stored, 144u);
    ASSERT_GE(stored, 144u - 144u / 5);
    EXPECT_EQ(matlab_standin::nzmaxOf(room), 144u);
    // The three buffers and the small array they were set into (three tiny
    // blocks of its own), nothing more: no copy.
    EXPECT_EQ(kept.allocations, 6u);
    for (std::size_t e = stored; e < 144; ++e) {
        // A negative zero compares equal to 0.0, so the sign is checked separately to make sure
        // the unused room holds plain zero bits.
        EXPECT_EQ(std::signbit(mxGetPr(room)[e]), false);
        EXPECT_EQ(mxGetPr(room)[e], 0.0);
        EXPECT_EQ(mxGetIr_700(room)[e], 0);
    }
}

TEST(GatewayOutputMemory, ACanonicalJacobiansNzmaxIsItsStoredCount) {
    const CallResult r =
        matlab_standin::call(moduleNamed("plumeGridJacobian"), 1, raw(validCall()));
    ASSERT_TRUE(r.ok) << r.errorMessage;
    const mxArray* jac = r.outputs[0].get();
    const std::size_t stored = std::size_t(mxGetJc_700(jac)[matlab_standin::colsOf(jac)]);
    // Four of the nine samples store nothing, which leaves at most 5 * 16 = 80 entries in a room
    // of 144. More than a fifth is unused, so this call takes the other branch and nzmax must
    // shrink to the stored count.
    ASSERT_LT(stored, 16 * kTd.size()); // outside and non-finite samples store nothing
    EXPECT_EQ(matlab_standin::nzmaxOf(jac), stored);

    std::vector<Array> outside = validCall();
    // The largest TD is 9, far below 100, so no sample reaches the grid and the last column start
    // must be 0.
    outside[2] = matlab_standin::makeScalar(100.0); // tdLo, tdHi: a grid far from every TD
    outside[3] = matlab_standin::makeScalar(104.0);
    const CallResult e = matlab_standin::call(moduleNamed("plumeGridJacobian"), 1, raw(outside));
    ASSERT_TRUE(e.ok) << e.errorMessage;
    const mxArray* none = e.outputs[0].get();
    EXPECT_EQ(mxGetJc_700(none)[matlab_standin::colsOf(none)], 0);
    ASSERT_EQ(matlab_standin::nzmaxOf(none), 1u);
    EXPECT_EQ(std::signbit(mxGetPr(none)[0]), false);
    EXPECT_EQ(mxGetPr(none)[0], 0.0);
    EXPECT_EQ(mxGetIr_700(none)[0], 0);
}

// The stand-in's bookkeeping is what catches a module that misuses host
// memory; each misuse must end the process.
TEST(GatewayOutputMemoryDeathTest, TheStandInHostStopsAtEveryMisuseOfItsMemory) {
    // In this style the child process runs the test binary anew up to the statement under test,
    // instead of carrying on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Memory on the stack, an address the host did not hand out.
    double local[2] = {0, 0};
    EXPECT_DEATH(mxFree(local), "mxFree of memory the host did not hand out");
    EXPECT_DEATH(
        {
            void* p = mxMalloc(16);
            mxFree(p);
            mxFree(p);
        },
        "or freed already");
    EXPECT_DEATH(
        {
            Array a = matlab_standin::makeDouble(2, 1);
            mxSetPr(a.get(), local);
        },
        "mxSetPr: memory not from mxMalloc");
    // Both arrays would end up owning one block, and it would be freed twice when they are
    // destroyed.
    EXPECT_DEATH(
        {
            Array a = matlab_standin::makeDouble(2, 1);
            Array b = matlab_standin::makeDouble(2, 1);
            mxSetPr(a.get(), mxGetPr(b.get()));
        },
        "already an array's");
    // The array is destroyed at the closing brace, still inside the death statement, so the
    // process may stop either at the free or when the array gives up its data.
    EXPECT_DEATH(
        {
            Array a = matlab_standin::makeDouble(2, 1);
            mxFree(mxGetPr(a.get()));
        },
        "whose data the module freed");
}

// The VmFlags of the mapping that holds address, from /proc/self/smaps.
std::string mappingFlags(const void* address) {
    // Walks the file line by line. A header line such as "7f10-7f20 rw-p ..." decides whether the
    // address lies in that mapping, and the attribute lines after it belong to the same mapping
    // until the next header. Returns an empty string if no mapping matches or the file cannot be
    // read.
    std::ifstream smaps("/proc/self/smaps");
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        // A header starts with two hexadecimal numbers joined by a dash, and its first space comes
        // before its first colon. In an attribute line such as "Size: 132 kB" the colon comes
        // first, which rules out names that begin with letters readable as hexadecimal digits.
        if (head >> std::hex >> lo >> dash >> hi && dash == '-' &&
            line.find(':') > line.find(' ')) {
            // The end address is not part of the mapping, so an address equal to it belongs to a
            // following one.
            inside = lo <= a && a < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

// Large outputs of both kinds are left to the system's default page policy:
// huge-page advice made calls after an idle moment slower (outputs.hpp).
TEST(GatewayOutputMemory, LargeOutputsAreNotAdvisedHugePages) {
#if defined(__linux__)
    const std::size_t samples = 40000; // 5 MB of Jacobian values
    std::vector<double> td(samples), rd(samples);
    // The periods 997 and 991 are different primes, so no pair (td, rd) repeats within 40000
    // samples. The values run from 0 to just below 1, within the grid's bounds.
    for (std::size_t i = 0; i < samples; ++i) {
        td[i] = double(i % 997) / 997;
        rd[i] = double(i % 991) / 991;
    }
    std::vector<Array> args =
        gridCall(matlab_standin::makeDouble(samples, 1, td),
                 matlab_standin::makeDouble(samples, 1, rd), 0, 1, 1024, 0, 1, 1024);
    const CallResult r = matlab_standin::call(module(), 2, raw(args));
    ASSERT_TRUE(r.ok) << r.errorMessage;
    // The density has 1024 * 1024 * 8 bytes, 8 MiB, and the Jacobian's values 16 * 40000 * 8 =
    // 5120000 bytes.
    const struct {
        const char* name;
        const double* data;
        std::size_t count;
    } large[] = {{"density", mxGetPr(r.outputs[0].get()), 1024 * 1024},
                 {"values", mxGetPr(r.outputs[1].get()), 16 * samples}};
    for (const auto& b : large) {
        SCOPED_TRACE(b.name);
        // The middle of the buffer is looked up because its first and last pages may be shared
        // with neighbouring memory or lie outside a range that was advised.
        const std::string flags = mappingFlags(b.data + b.count / 2);
        ASSERT_NE(flags, "") << "no mapping found";
        // The kernel lists the huge-page advice as the two-letter flag hg. The leading space makes
        // the search match the start of a flag, not the end of a longer word.
        EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
    }
#else
    GTEST_SKIP() << "reads /proc/self/smaps";
#endif
}

// The operand rules of the product modules through whole host calls: the
// probe modules apply them in those modules' forms and return what they
// decoded (row [N, grid..., wantJacobian, rows, cols, flag, operand(1)]).
namespace probes {

// As with module(), the probe is loaded at first use and kept, so the tests below share one copy
// of it.
const matlab_standin::Module& grad() {
    static const matlab_standin::Module m(PLUMEGRID_PROBE_DIR "/argumentProbeGrad.mexa64");
    return m;
}
const matlab_standin::Module& multiply() {
    static const matlab_standin::Module m(PLUMEGRID_PROBE_DIR "/argumentProbeMultiply.mexa64");
    return m;
}

// validCall() (9 samples, 7 x 5 = 35 cells) plus the operands.
std::vector<Array> with(Array operand, Array flag = nullptr) {
    // An omitted flag leaves nine inputs, the form of the grad probe; with a flag there are ten,
    // the form of the multiply probe.
    std::vector<Array> args = validCall();
    args.push_back(std::move(operand));
    if (flag) args.push_back(std::move(flag));
    return args;
}

std::vector<double> decoded(const CallResult& r) {
    // The twelve values by index: 0 is N, 1 to 6 the grid with tdCount at 3 and rdCount at 6, 7
    // wantJacobian, 8 and 9 the operand's rows and columns, 10 the flag and 11 the operand's first
    // element. Call this on successful results alone, as it reads the first output unchecked.
    const double* p = mxGetPr(r.outputs[0].get());
    return std::vector<double>(p, p + 12);
}

TEST(ProductArgumentRules, CountsAndTextsOfEachForm) {
    const std::size_t n = kTd.size(), cells = kTdCount * kRdCount;
    // inputs is the exact number of arguments the probe takes. tooMany is the lowest output count
    // it refuses, so tooMany - 1 must still work.
    struct Case {
        const matlab_standin::Module& module;
        std::size_t inputs;
        int tooMany;
        const char* needs;
        const char* atMost;
        const char* name;
    };
    const Case cases[] = {
        {grad(), 9, 3, "Need 9 input arguments.", "argumentProbeGrad returns at most 2 outputs.",
         "argumentProbeGrad"},
        {multiply(), 10, 2, "Need 10 input arguments.",
         "argumentProbeMultiply returns at most 1 output.", "argumentProbeMultiply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needs);
        // The operand needs the right number of rows for the successful call at the end: 35, one
        // per cell, for the grad probe, and 9, one per sample, for the multiply probe with flag 1.
        std::vector<Array> args =
            c.inputs == 9 ? with(matlab_standin::makeDouble(cells, 2))
                          : with(matlab_standin::makeDouble(n, 2), matlab_standin::makeScalar(1));
        for (std::size_t count : {std::size_t(0), std::size_t(8), c.inputs - 1, c.inputs + 1}) {
            SCOPED_TRACE(count);
            std::vector<const mxArray*> in = raw(args);
            // Cuts the list short or lengthens it with a second pointer to TD. What the extra
            // input holds does not matter, since the call is refused on its count.
            in.resize(count, in[0]);
            // A module without options says so when given more.
            const std::string needs = count > c.inputs
                                          ? std::string(c.needs, std::strlen(c.needs) - 1) + " (" +
                                                c.name + " takes no options)."
                                          : c.needs;
            expectRejected(matlab_standin::call(c.module, 1, in), "plumeGrid:nargin", needs);
        }
        expectRejected(matlab_standin::call(c.module, c.tooMany, raw(args)), "plumeGrid:nargout",
                       c.atMost);
        const CallResult ok = matlab_standin::call(c.module, c.tooMany - 1, raw(args));
        ASSERT_TRUE(ok.ok) << ok.errorMessage;
        const std::vector<double> d = decoded(ok);
        EXPECT_EQ(d[0], double(n));
        EXPECT_EQ(d[3], double(kTdCount));
        EXPECT_EQ(d[6], double(kRdCount));
        EXPECT_EQ(d[7], 0.0); // no product module makes a Jacobian
        EXPECT_EQ(d[9], 2.0);
    }
}

TEST(ProductArgumentRules, OperandsAreRealFullTwoDimensionalDoublesWithTheRowsTheFlagAsks) {
    const std::size_t n = kTd.size(), cells = kTdCount * kRdCount;
    const std::string gShape =
        "G must be a real, full (non-sparse), two-dimensional double matrix.";
    const std::string yShape =
        "Y must be a real, full (non-sparse), two-dimensional double matrix.";
    const std::string flagRule = "flag must be a real, finite numeric scalar.";
    // Apart from the struct, which ignores it, each maker takes the row count that the rule would
    // accept, 35 for G and 9 for Y. What is refused is thus the class, the storage or the third
    // dimension, not the number of rows.
    const std::function<Array(std::size_t)> wrongOperands[] = {
        [](std::size_t rows) { return matlab_standin::makeNumeric(mxSINGLE_CLASS, rows, 1); },
        [](std::size_t rows) { return matlab_standin::makeNumeric(mxINT32_CLASS, rows, 1); },
        [](std::size_t rows) { return matlab_standin::makeNumeric(mxLOGICAL_CLASS, rows, 1); },
        [](std::size_t rows) {
            return matlab_standin::makeNumeric(mxDOUBLE_CLASS, rows, 1, {}, true);
        },
        [](std::size_t rows) {
            return matlab_standin::makeSparseDouble(rows, 1, std::vector<double>(rows, 1.0));
        },
        [](std::size_t rows) {
            return matlab_standin::makeDoubleDims({rows, 1, 2});
        },
        [](std::size_t rows) { return matlab_standin::makeCell(rows, 1); },
        [](std::size_t rows) { return matlab_standin::makeChar(std::string(rows, 'a')); },
        [](std::size_t) { return matlab_standin::makeStruct(); },
    };
    for (const auto& make : wrongOperands) {
        expectRejected(matlab_standin::call(grad(), 1, raw(with(make(cells)))),
                       "plumeGrid:productArgument", gShape);
        expectRejected(
            matlab_standin::call(multiply(), 1, raw(with(make(n), matlab_standin::makeScalar(1)))),
            "plumeGrid:productArgument", yShape);
    }
    // A trailing singleton dimension is not a third one.
    EXPECT_TRUE(
        matlab_standin::call(grad(), 1, raw(with(matlab_standin::makeDoubleDims({cells, 3, 1}))))
            .ok);

    // Rows: G one per cell; Y one per sample for flag >= 0, per cell for flag < 0.
    for (std::size_t rows : {cells - 1, cells + 1, n, std::size_t(0)}) {
        SCOPED_TRACE(rows);
        expectRejected(
            matlab_standin::call(grad(), 2, raw(with(matlab_standin::makeDouble(rows, 1)))),
            "plumeGrid:productRows",
            "G must have tdCount * rdCount = 35 rows, not " + std::to_string(rows) + ".");
    }
    struct RowCase {
        double flag;
        std::size_t rows;
        const char* message; // null: accepted
    };
    // The sign of the flag alone picks the row rule, with no tolerance around zero. -0.0 is not
    // less than 0, so Y needs 9 rows, while -4.9e-324, the negative double closest to zero,
    // already asks for 35.
    const RowCase rowCases[] = {
        {1, n, nullptr},
        {0, n, nullptr},
        {-0.0, n, nullptr},
        {-1, cells, nullptr},
        {1e308, n, nullptr},
        {-4.9e-324, cells, nullptr},
        {1, cells, "Y must have numel(TD) = 9 rows when flag >= 0, not 35."},
        {0, n + 1, "Y must have numel(TD) = 9 rows when flag >= 0, not 10."},
        {-1, n, "Y must have tdCount * rdCount = 35 rows when flag < 0, not 9."},
    };
    for (const RowCase& c : rowCases) {
        SCOPED_TRACE(std::to_string(c.flag) + " with " + std::to_string(c.rows) + " rows");
        // Starts at 0.5, which is the value expected back at index 11 as the operand's first
        // element.
        std::vector<double> values(c.rows * 3);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = 0.5 + double(i);
        const CallResult r =
            matlab_standin::call(multiply(), 1,
                                 raw(with(matlab_standin::makeDouble(c.rows, 3, values),
                                          matlab_standin::makeScalar(c.flag))));
        if (c.message) {
            expectRejected(r, "plumeGrid:productRows", c.message);
            // A refused call has no output to decode.
            continue;
        }
        ASSERT_TRUE(r.ok) << r.errorMessage;
        const std::vector<double> d = decoded(r);
        EXPECT_EQ(d[8], double(c.rows));
        EXPECT_EQ(d[9], 3.0);
        // Compared by bits because -0.0 == 0.0 holds, and the flag's sign bit must come through
        // unchanged.
        EXPECT_TRUE(sameBits(&d[10], &c.flag, sizeof(double)));
        EXPECT_EQ(d[11], 0.5);
    }

    // The flag: any numeric class, read as its element (1, 1).
    struct FlagCase {
        // NaN can mark the rejected cases because a NaN flag is itself refused, so no accepted
        // case needs it as its expected value.
        const char* name;
        std::function<Array()> make;
        double value; // NaN: rejected
    };
    const FlagCase flags[] = {
        {"int8 -1", [] { return matlab_standin::makeNumeric(mxINT8_CLASS, 1, 1, {-1}); }, -1},
        {"uint64", [] { return matlab_standin::makeNumeric(mxUINT64_CLASS, 1, 1, {7}); }, 7},
        {"single", [] { return matlab_standin::makeNumeric(mxSINGLE_CLASS, 1, 1, {2.5}); }, 2.5},
        // Its only stored value is not element (1, 1) of a 1 x 1 array: none stored.
        {"sparse zero", [] { return matlab_standin::makeSparseDouble(1, 1, {0}); }, 0},
        {"sparse -2", [] { return matlab_standin::makeSparseDouble(1, 1, {-2}); }, -2},
        {"NaN", [] { return matlab_standin::makeScalar(NAN); }, NAN},
        {"Inf", [] { return matlab_standin::makeScalar(INFINITY); }, NAN},
        {"-Inf", [] { return matlab_standin::makeScalar(-INFINITY); }, NAN},
        {"logical", [] { return matlab_standin::makeNumeric(mxLOGICAL_CLASS, 1, 1, {1}); }, NAN},
        {"char", [] { return matlab_standin::makeChar("1"); }, NAN},
        {"complex", [] { return matlab_standin::makeNumeric(mxDOUBLE_CLASS, 1, 1, {1}, true); },
         NAN},
        {"two elements",
         [] {
             return matlab_standin::makeDouble(1, 2, {1, 1});
         },
         NAN},
        {"empty", [] { return matlab_standin::makeDouble(0, 0); }, NAN},
        {"cell", [] { return matlab_standin::makeCell(1, 1); }, NAN},
        {"struct", [] { return matlab_standin::makeStruct(); }, NAN},
    };
    for (const FlagCase& f : flags) {
        SCOPED_TRACE(f.name);
        // Y gets the rows that suit the flag, 35 for int8 -1 and sparse -2, otherwise 9. A
        // comparison with NaN is false, so the rejected cases get 9 rows. Any error must then come
        // from the flag itself.
        const std::size_t rows = f.value < 0 ? cells : n;
        const CallResult r = matlab_standin::call(
            multiply(), 0, raw(with(matlab_standin::makeDouble(rows, 1), f.make())));
        if (std::isnan(f.value)) {
            expectRejected(r, "plumeGrid:productArgument", flagRule);
        } else {
            ASSERT_TRUE(r.ok) << r.errorMessage;
            EXPECT_EQ(decoded(r)[10], f.value);
        }
    }

    // Order: every shared rule first, then Y's class and shape, the flag, the rows.
    std::vector<Array> order =
        with(matlab_standin::makeCell(1, 1), matlab_standin::makeScalar(NAN));
    // The call now breaks three rules at once: rdCount is 0, Y is a cell and the flag is NaN.
    // Mending them one by one shows the order of the checks: first the empty grid, then Y once
    // rdCount is restored. Last, Y becomes a double array with 9 + 5 = 14 rows, still wrong in
    // number, and the flag's error has to come before the one about the rows.
    order[7] = matlab_standin::makeScalar(0);
    EXPECT_EQ(matlab_standin::call(multiply(), 1, raw(order)).errorId, "plumeGrid:emptyGrid");
    order[7] = matlab_standin::makeScalar(kRdCount);
    EXPECT_EQ(matlab_standin::call(multiply(), 1, raw(order)).errorMessage, yShape);
    order[8] = matlab_standin::makeDouble(n + 5, 1);
    EXPECT_EQ(matlab_standin::call(multiply(), 1, raw(order)).errorMessage, flagRule);
}

} // namespace probes

} // namespace
