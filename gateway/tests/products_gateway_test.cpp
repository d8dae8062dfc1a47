// plumeGridGrad and plumeGridJacobianMultiply as a 32-bit host sees them:
// loaded with dlopen, called through mexFunction. Every rule of their own
// arguments gives its identifier and exact text and creates nothing; the
// shared arguments are checked first, with plumeGrid's errors; and valid calls
// return exactly the kernel's products, every element written.
#include "host_calls.hpp"
#include "matlab_standin.hpp"
#include "plumegrid/products.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// The function-local static loads the module on first use and keeps that one object for the rest
// of the run. Its address also serves as an identity: badCases() compares module pointers with it
// to tell a nine-argument call from a ten-argument one, so the function must go on returning the
// same object.
const matlab_standin::Module& gradModule() {
    static const matlab_standin::Module m(PLUMEGRID_STANDIN_DIR "/plumeGridGrad.mexa64");
    return m;
}

// Loaded once, like gradModule(). This module takes a flag after the operand, so the loops over
// size limits further down compare with this address before they append one.
const matlab_standin::Module& multiplyModule() {
    static const matlab_standin::Module m(PLUMEGRID_STANDIN_DIR
                                          "/plumeGridJacobianMultiply.mexa64");
    return m;
}

// Interior, border, outside and non-finite samples on a 7 x 5 grid.
const std::vector<double> kTd = {0.3, 1.7, 2.0, 0.0, -0.4, 9.0, NAN, 1.25, 3.99, 2.2, 2.7};
// Sample i is the pair (kTd[i], kRd[i]), so both lists need the same length, 11 here. Index 3 is
// (0, 3), a corner of the grid; indices 4 and 5 lie below and above the TD range 0 to 4; index 6
// has a NaN TD and index 7 an infinite RD.
const std::vector<double> kRd = {0.9, 0.1, 2.5, 3.0, 1.0, 1.0, 1.0, -INFINITY, 2.2, 1.4, 1.6};
const plumegrid::GridSpec kGrid{0.0, 4.0, 7, 0.0, 3.0, 5};
// kCells must stay the product of kGrid's two counts, 7 * 5 = 35. The same number is written out
// in some of the messages badCases() expects, so a new grid size means changing those texts too.
// kN can use kTd because kTd is defined earlier in this file and is therefore initialised first.
const std::size_t kN = kTd.size(), kCells = 35;

// Gives a rows x cols matrix whose values depend only on the element's index, so two calls with
// the same sizes give the same bits and an expected result can be computed apart from the host
// call.
std::vector<double> operand(std::size_t rows, std::size_t cols) {
    std::vector<double> v(rows * cols);
    // The power of two runs from 2^-4 at e = 0 to 2^4 at e = 8 and then starts again. With
    // magnitudes from 1/16 to 16 and changing signs, sums taken in another order are likely to
    // round differently, which the bitwise comparison would show.
    for (std::size_t e = 0; e < v.size(); ++e)
        v[e] = std::sin(1.0 + static_cast<double>(e)) * std::ldexp(1.0, int(e % 9) - 4);
    // With K = 0 the vector is empty and has no v[0] to set. With several columns only the first
    // one gets the NaN; the others stay finite.
    if (!v.empty()) v[0] = NAN; // on TD node 0 and RD node 0 for a G
    return v;
}

// Builds the nine arguments both modules share in position: the eight of the grid call, then the
// operand. With a flag it makes ten. TD goes in as a column and RD as a row, which the modules
// must accept because their rule is about the number of elements, not the shape.
std::vector<Array> args(Array y, const Array* flag = nullptr) {
    std::vector<Array> a = gridCall(matlab_standin::makeDouble(kN, 1, kTd),
                                    matlab_standin::makeDouble(1, kN, kRd), kGrid);
    a.push_back(std::move(y));
    // The flag is rebuilt from its value, so the caller keeps its own array and can use it again.
    // This works only for a real double flag; cases that need a bad flag append it themselves.
    if (flag) a.push_back(matlab_standin::makeScalar(mxGetScalar(flag->get())));
    return a;
}

// NaN by position: a compiler may order a product's operands either way.
void expectOutput(const mxArray* out, std::size_t rows, std::size_t cols,
                  const std::vector<double>& want) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // to its next check.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(matlab_standin::classOf(out), mxDOUBLE_CLASS);
    EXPECT_FALSE(matlab_standin::isSparse(out));
    ASSERT_EQ(matlab_standin::rowsOf(out), rows);
    ASSERT_EQ(matlab_standin::colsOf(out), cols);
    const double* got = mxGetPr(out);
    // The loop runs over want, so the caller must pass rows * cols values. For an empty want it
    // does not run at all and got is never read.
    for (std::size_t e = 0; e < want.size(); ++e) {
        if (std::isnan(want[e]) && std::isnan(got[e])) continue;
        // Comparing bytes instead of values also tells 0.0 from -0.0, which == would treat as
        // equal.
        EXPECT_EQ(std::memcmp(&got[e], &want[e], sizeof(double)), 0)
            << "element " << e << ": " << got[e] << ", want " << want[e];
    }
}

// The direct kernel call that yields the expected results, on the same samples and grid that
// args() hands to the host. The two must be changed together, or the tests would compare different
// problems.
plumegrid::SplineCall kernelCall() {
    return plumegrid::splineCall(kTd.data(), kRd.data(), kN, kGrid);
}

TEST(ProductModules, GradientOutputsAreTheKernels) {
    // K = 0 is a valid call: G is 35 x 0 and the gradients must come back as 11 x 0 matrices, not
    // as an error.
    for (std::size_t K : {0u, 1u, 3u}) {
        const std::vector<double> G = operand(kCells, K);
        std::vector<double> gTD(kN * K), gRD(kN * K);
        // Both gradients are computed here once, whatever nlhs is. The TD gradient must therefore
        // have the same bits whether or not the module is also asked for the RD gradient.
        plumegrid::jacobianTransposeTimes(kernelCall(), G.data(), K, gTD.data(), gRD.data());
        for (int nlhs : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << "K " << K << ", nlhs " << nlhs);
            const std::vector<Array> a = args(matlab_standin::makeDouble(kCells, K, G));
            const CallResult r = matlab_standin::call(gradModule(), nlhs, raw(a));
            ASSERT_TRUE(r.ok) << r.errorMessage;
            // A call with nlhs = 0 still returns its first output, so one array is expected for 0
            // and for 1. The second may be created only when it is asked for.
            EXPECT_EQ(r.arraysCreated, nlhs == 2 ? 2u : 1u);
            expectOutput(r.outputs[0].get(), kN, K, gTD);
            if (nlhs == 2) expectOutput(r.outputs[1].get(), kN, K, gRD);
        }
    }
}

TEST(ProductModules, MultiplyOutputsAreTheKernelsForEveryFlag) {
    for (std::size_t K : {0u, 1u, 3u}) {
        const std::vector<double> Y = operand(kN, K), G = operand(kCells, K);
        // The sizes follow from J having one row per grid cell and one column per sample: J * Y
        // has 35 rows, J' * G has 11, and J' * (J * Y) has 11 again but needs a 35-row scratch
        // matrix for the inner product.
        std::vector<double> jy(kCells * K), jtg(kN * K), scratch(kCells * K), normal(kN * K);
        plumegrid::jacobianTimes(kernelCall(), Y.data(), K, jy.data());
        // The null pointer leaves out the RD gradient, since without 'Variables' the module
        // multiplies with the TD Jacobian alone.
        plumegrid::jacobianTransposeTimes(kernelCall(), G.data(), K, jtg.data(), nullptr);
        plumegrid::jacobianNormalTimes(kernelCall(), Y.data(), K, scratch.data(), normal.data());
        // Only the sign of the flag chooses the product. 1e-300 must count as positive, which
        // would fail if the flag were rounded or cut to an integer, and -0.0 must act as zero
        // because it compares equal to 0.0. The members are references, so the vectors above have
        // to outlive this table.
        const struct {
            double flag;
            const std::vector<double>& in;
            std::size_t inRows, outRows;
            const std::vector<double>& want;
        } forms[] = {{1.0, Y, kN, kCells, jy},
                     {1e-300, Y, kN, kCells, jy},
                     {-2.5, G, kCells, kN, jtg},
                     {0.0, Y, kN, kN, normal},
                     {-0.0, Y, kN, kN, normal}};
        for (const auto& f : forms) {
            SCOPED_TRACE(::testing::Message() << "K " << K << ", flag " << f.flag);
            const Array flag = matlab_standin::makeScalar(f.flag);
            const std::vector<Array> a = args(matlab_standin::makeDouble(f.inRows, K, f.in), &flag);
            const CallResult r = matlab_standin::call(multiplyModule(), 1, raw(a));
            ASSERT_TRUE(r.ok) << r.errorMessage;
            EXPECT_EQ(r.arraysCreated, 1u);
            expectOutput(r.outputs[0].get(), f.outRows, K, f.want);
        }
    }
}

// 'Variables' and 'Weights' through the stand-in host: the kernel's products
// of J_RD and [J_TD, J_RD] with the call's weights, and the weighted
// gradients; names and values in any case.
TEST(ProductModules, OptionsReachTheKernel) {
    // The weights repeat 0.5, 0.25, 0, -0.25, -0.5, so zero and negative weights are covered as
    // well as positive ones.
    std::vector<double> w(kN);
    for (std::size_t i = 0; i < kN; ++i)
        w[i] = 0.5 - 0.25 * static_cast<double>(i % 5);
    for (bool weighted : {false, true}) {
        // A fresh call for each pass, so that the weights are set only in the weighted one.
        // call.mass points into w, which must stay alive and unchanged while the kernel runs.
        plumegrid::SplineCall call = kernelCall();
        if (weighted) call.mass = w.data();
        const std::size_t K = 2;
        const std::vector<double> G = operand(kCells, K);
        for (const char* v : {"RD", "both", "Td"}) {
            SCOPED_TRACE(::testing::Message() << v << (weighted ? ", weighted" : ""));
            // The first letter is enough to match the option text to the kernel's enum, but it is
            // case-sensitive here: 'R' and 'b' are tested and anything else counts as TD. A new
            // spelling in the list above needs a look at this line.
            const plumegrid::Variables variables = v[0] == 'R'   ? plumegrid::Variables::rd
                                                   : v[0] == 'b' ? plumegrid::Variables::both
                                                                 : plumegrid::Variables::td;
            // Y needs one row per column of the chosen Jacobian. [J_TD, J_RD] has twice the
            // columns of J_RD, 22 instead of 11, so the row count depends on the variables and kN
            // cannot be used.
            const std::size_t rows = plumegrid::variableRows(call, variables);
            const std::vector<double> Y = operand(rows, K);
            std::vector<double> jy(kCells * K), jtg(rows * K), scratch(kCells * K),
                normal(rows * K);
            plumegrid::jacobianTimes(call, variables, Y.data(), K, jy.data());
            plumegrid::jacobianTransposeTimes(call, variables, G.data(), K, jtg.data());
            plumegrid::jacobianNormalTimes(call, variables, Y.data(), K, scratch.data(),
                                           normal.data());
            const struct {
                double flag;
                const std::vector<double>& in;
                std::size_t inRows, outRows;
                const std::vector<double>& want;
            } forms[] = {{1.0, Y, rows, kCells, jy},
                         {-1.0, G, kCells, rows, jtg},
                         {0.0, Y, rows, rows, normal}};
            for (const auto& f : forms) {
                SCOPED_TRACE(::testing::Message() << "flag " << f.flag);
                const Array flag = matlab_standin::makeScalar(f.flag);
                std::vector<Array> a = args(matlab_standin::makeDouble(f.inRows, K, f.in), &flag);
                // Options follow the flag as name and value pairs. The names are in capitals here,
                // in small letters for the weights below and capitalised in the gradient call, to
                // show that case does not matter.
                a.push_back(matlab_standin::makeChar("VARIABLES"));
                a.push_back(matlab_standin::makeChar(v));
                if (weighted) {
                    a.push_back(matlab_standin::makeChar("weights"));
                    // The weights are a row here and a column in the gradient call further down,
                    // so both shapes are tried.
                    a.push_back(matlab_standin::makeDouble(1, kN, w));
                }
                const CallResult r = matlab_standin::call(multiplyModule(), 1, raw(a));
                ASSERT_TRUE(r.ok) << r.errorMessage;
                expectOutput(r.outputs[0].get(), f.outRows, K, f.want);
            }
        }
        // The gradient module is called without options in GradientOutputsAreTheKernels, so only
        // the weighted pass adds anything. It sits outside the loop over v because it returns both
        // gradients at once and is given no 'Variables'.
        if (!weighted) continue;
        std::vector<double> gTD(kN * K), gRD(kN * K);
        plumegrid::jacobianTransposeTimes(call, G.data(), K, gTD.data(), gRD.data());
        std::vector<Array> a = args(matlab_standin::makeDouble(kCells, K, G));
        a.push_back(matlab_standin::makeChar("Weights"));
        a.push_back(matlab_standin::makeDouble(kN, 1, w));
        const CallResult r = matlab_standin::call(gradModule(), 2, raw(a));
        ASSERT_TRUE(r.ok) << r.errorMessage;
        expectOutput(r.outputs[0].get(), kN, K, gTD);
        expectOutput(r.outputs[1].get(), kN, K, gRD);
    }
}

TEST(ProductModules, NoSamplesGiveEmptyProducts) {
    // No TD nodes: fine without samples.
    std::vector<Array> a = gridCall(matlab_standin::makeDouble(0, 0),
                                    matlab_standin::makeDouble(0, 1), 0, 1, 0, 0, 1, 3);
    // With no TD nodes the grid has 0 * 3 = 0 cells, and there are no samples either. The same 0 x
    // 2 operand therefore has the right number of rows as G and as Y for each sign of the flag.
    a.push_back(matlab_standin::makeDouble(0, 2));
    const CallResult g = matlab_standin::call(gradModule(), 2, raw(a));
    ASSERT_TRUE(g.ok) << g.errorMessage;
    expectOutput(g.outputs[0].get(), 0, 2, {});
    expectOutput(g.outputs[1].get(), 0, 2, {});
    for (double flag : {1.0, -1.0, 0.0}) {
        // Cuts the list back to the eight grid arguments and the operand, dropping the flag of the
        // previous pass. Without it the second pass would send eleven arguments.
        a.resize(9);
        a.push_back(matlab_standin::makeScalar(flag));
        const CallResult m = matlab_standin::call(multiplyModule(), 1, raw(a));
        ASSERT_TRUE(m.ok) << m.errorMessage;
        expectOutput(m.outputs[0].get(), 0, 2, {});
    }
}

// A call that must fail, with the error it must give. make builds the arguments only when the case
// is run, and the lists are not shared between cases.
struct BadCase {
    std::string name;
    const matlab_standin::Module* module;
    int nlhs;
    std::function<std::vector<Array>()> make;
    std::string id, message;
};

std::vector<BadCase> badCases() {
    // Turns a maker of G into a maker of the whole argument list. These lambdas run after
    // badCases() has returned, so they must capture by value; a reference to a local would dangle.
    auto gradWith = [](std::function<Array()> g) { return [g] { return args(g()); }; };
    auto multiplyWith = [](std::function<Array()> y, std::function<Array()> flag) {
        return [y, flag] {
            std::vector<Array> a = args(y());
            a.push_back(flag());
            return a;
        };
    };
    // The good operands have the right class and size, so that a case built on one fails only for
    // the fault it adds.
    const auto goodG = [] { return matlab_standin::makeDouble(kCells, 1, operand(kCells, 1)); };
    const auto goodY = [] { return matlab_standin::makeDouble(kN, 1, operand(kN, 1)); };
    const auto flagOne = [] { return matlab_standin::makeScalar(1.0); };
    const std::string gRule = " must be a real, full (non-sparse), two-dimensional double matrix.";
    const std::string flagRule = "flag must be a real, finite numeric scalar.";

    std::vector<BadCase> cases;
    // Counts of inputs and outputs.
    cases.push_back({"8 inputs", &gradModule(), 1,
                     [=] {
                         std::vector<Array> a = args(goodG());
                         a.pop_back();
                         return a;
                     },
                     "plumeGrid:nargin", "Need 9 input arguments."});
    // One more is an option name without its value.
    cases.push_back({"10 inputs", &gradModule(), 1,
                     [=] {
                         std::vector<Array> a = args(goodG());
                         a.push_back(flagOne());
                         return a;
                     },
                     "plumeGrid:options", "Options must come in name-value pairs."});
    // Nine arguments are a full call for the gradient module but one short here, where the flag is
    // required.
    cases.push_back({"9 inputs", &multiplyModule(), 1, [=] { return args(goodY()); },
                     "plumeGrid:nargin", "Need 10 input arguments."});
    // A grid held in a cell, given as one argument.
    cases.push_back({"grid as a cell", &multiplyModule(), 1,
                     [] {
                         std::vector<Array> a;
                         a.push_back(matlab_standin::makeDouble(kN, 1, kTd));
                         a.push_back(matlab_standin::makeDouble(kN, 1, kRd));
                         // The cell stands where tdLo should be, which makes five arguments in
                         // all. The message counts from one, so this is argument 3.
                         a.push_back(matlab_standin::makeCell(1, 6));
                         a.push_back(matlab_standin::makeDouble(kN, 1));
                         a.push_back(matlab_standin::makeScalar(1.0));
                         return a;
                     },
                     "plumeGrid:nargin",
                     "Need 10 input arguments (argument 3 is a cell: pass a grid held in a cell g "
                     "as g{:})."});
    cases.push_back({"3 outputs", &gradModule(), 3, gradWith(goodG), "plumeGrid:nargout",
                     "plumeGridGrad returns at most 2 outputs."});
    cases.push_back({"2 outputs", &multiplyModule(), 2, multiplyWith(goodY, flagOne),
                     "plumeGrid:nargout", "plumeGridJacobianMultiply returns at most 1 output."});
    // The shared arguments come first, with plumeGrid's own errors.
    for (const matlab_standin::Module* m : {&gradModule(), &multiplyModule()}) {
        const bool grad = m == &gradModule();
        // Replaces the shared argument at a zero-based position: 0 is TD, 1 is RD, 4 is tdCount
        // and 7 is rdCount. With badOperand the call has a second fault, a cell as operand, and
        // the expected error then proves that the shared argument is checked first.
        auto spoilt = [=](int position, std::function<Array()> with, bool badOperand) {
            return [=] {
                std::vector<Array> a = args(badOperand ? matlab_standin::makeCell(1, 1)
                                            : grad     ? goodG()
                                                       : goodY());
                // The multiply call needs its flag even in these cases, or the argument count
                // would be the first rule to fail.
                if (!grad) a.push_back(flagOne());
                a[position] = with();
                return a;
            };
        };
        cases.push_back(
            {"single TD", m, 1,
             spoilt(
                 0, [] { return matlab_standin::makeNumeric(mxSINGLE_CLASS, kN, 1, kTd); }, true),
             "plumeGrid:sampleType", "TD must be a real, full (non-sparse) double array."});
        cases.push_back({"short RD", m, 1,
                         spoilt(
                             1, [] { return matlab_standin::makeDouble(kN - 1, 1, kRd); }, true),
                         "plumeGrid:sampleCount", "TD and RD must have same number of elements"});
        cases.push_back({"NaN rdCount", m, 1,
                         spoilt(
                             7, [] { return matlab_standin::makeScalar(NAN); }, true),
                         "plumeGrid:badCount", "rdCount must be a finite, non-negative number."});
        // An empty grid is wrong only because there are 11 samples; NoSamplesGiveEmptyProducts
        // makes the same count of 0 succeed without any.
        cases.push_back({"tdCount 0", m, 1,
                         spoilt(
                             4, [] { return matlab_standin::makeScalar(0); }, true),
                         "plumeGrid:emptyGrid",
                         "tdCount must be at least 1 when there are samples."});
    }
    // G and Y: class, complexity, sparsity, dimensions.
    const struct {
        const char* name;
        // Takes the row count, since G needs 35 rows and Y needs 11. With the right number of
        // rows, the row rule cannot be what rejects the array.
        std::function<Array(std::size_t)> make;
    } wrong[] = {
        {"single", [](std::size_t r) { return matlab_standin::makeNumeric(mxSINGLE_CLASS, r, 1); }},
        {"int32", [](std::size_t r) { return matlab_standin::makeNumeric(mxINT32_CLASS, r, 1); }},
        {"logical",
         [](std::size_t r) { return matlab_standin::makeNumeric(mxLOGICAL_CLASS, r, 1); }},
        {"char", [](std::size_t r) { return matlab_standin::makeChar(std::string(r, 'a')); }},
        {"cell", [](std::size_t r) { return matlab_standin::makeCell(r, 1); }},
        {"struct", [](std::size_t) { return matlab_standin::makeStruct(); }},
        {"complex",
         [](std::size_t r) { return matlab_standin::makeNumeric(mxDOUBLE_CLASS, r, 1, {}, true); }},
        {"sparse", [](std::size_t r) { return matlab_standin::makeSparseDouble(r, 1, {1.0}); }},
        {"three-dimensional",
         [](std::size_t r) {
             // mxGetN gives the product of the dimensions after the first, so by rows and columns
             // alone this array looks like an r x 2 matrix. Only the number of dimensions gives it
             // away.
             return matlab_standin::makeDoubleDims({r, 1, 2});
         }},
    };
    for (const auto& w : wrong) {
        // The lambdas below hold their own copy of the maker, because they run when the table is
        // gone.
        const auto make = w.make;
        cases.push_back({std::string("G ") + w.name, &gradModule(), 2,
                         gradWith([=] { return make(kCells); }), "plumeGrid:productArgument",
                         "G" + gRule});
        cases.push_back({std::string("Y ") + w.name, &multiplyModule(), 1,
                         multiplyWith([=] { return make(kN); }, flagOne),
                         "plumeGrid:productArgument", "Y" + gRule});
    }
    // Rows.
    for (std::size_t r : {std::size_t(0), kCells - 1, kCells + 1, kN}) {
        // The row counts are none, one too few, one too many, and 11, which would be right for a Y
        // with one row per sample. An empty G gets no exception while the grid has cells.
        cases.push_back(
            {"G with " + std::to_string(r) + " rows", &gradModule(), 1,
             gradWith([=] { return matlab_standin::makeDouble(r, 2); }), "plumeGrid:productRows",
             "G must have tdCount * rdCount = 35 rows, not " + std::to_string(r) + "."});
    }
    // A flag of 0 also starts with J * Y, so it asks for the same 11 rows as a positive one. The
    // 35 rows given here would fit only a negative flag.
    for (double flag : {1.0, 0.0}) {
        cases.push_back(
            {"Y with cells rows, flag " + std::to_string(flag), &multiplyModule(), 1,
             multiplyWith([] { return matlab_standin::makeDouble(kCells, 1); },
                          [=] { return matlab_standin::makeScalar(flag); }),
             "plumeGrid:productRows",
             "Y must have numel(TD) = " + std::to_string(kN) + " rows when flag >= 0, not 35."});
    }
    cases.push_back(
        {"Y with N rows, flag -1", &multiplyModule(), 1,
         multiplyWith(goodY, [] { return matlab_standin::makeScalar(-1.0); }),
         "plumeGrid:productRows",
         "Y must have tdCount * rdCount = 35 rows when flag < 0, not " + std::to_string(kN) + "."});
    // The flag.
    const struct {
        const char* name;
        // A flag has to be exactly one real, finite number. It is stricter than the grid
        // arguments, whose rule admits logical values: a logical 1 is refused here.
        std::function<Array()> make;
    } badFlags[] = {
        {"NaN", [] { return matlab_standin::makeScalar(NAN); }},
        {"Inf", [] { return matlab_standin::makeScalar(INFINITY); }},
        {"-Inf", [] { return matlab_standin::makeScalar(-INFINITY); }},
        {"empty", [] { return matlab_standin::makeDouble(0, 1); }},
        {"two elements",
         [] {
             return matlab_standin::makeDouble(1, 2, {1, 1});
         }},
        {"char", [] { return matlab_standin::makeChar("1"); }},
        {"cell", [] { return matlab_standin::makeCell(1, 1); }},
        {"complex", [] { return matlab_standin::makeNumeric(mxDOUBLE_CLASS, 1, 1, {1}, true); }},
        {"logical", [] { return matlab_standin::makeNumeric(mxLOGICAL_CLASS, 1, 1, {1}); }},
    };
    for (const auto& f : badFlags) {
        cases.push_back({std::string("flag ") + f.name, &multiplyModule(), 1,
                         multiplyWith(goodY, f.make), "plumeGrid:productArgument", flagRule});
    }
    // Y's class before the flag, the flag before Y's rows.
    cases.push_back({"bad Y and bad flag", &multiplyModule(), 1,
                     multiplyWith([] { return matlab_standin::makeCell(1, 1); },
                                  [] { return matlab_standin::makeScalar(NAN); }),
                     "plumeGrid:productArgument", "Y" + gRule});
    // The flag has to be settled before Y's rows, because its sign decides whether 11 or 35 rows
    // are needed.
    cases.push_back({"wrong rows and bad flag", &multiplyModule(), 1,
                     multiplyWith([] { return matlab_standin::makeDouble(3, 1); },
                                  [] { return matlab_standin::makeChar("x"); }),
                     "plumeGrid:productArgument", flagRule});
    // Outputs and working buffers past the host's index, from operands that
    // claim their sizes without data: nothing of them may be fetched.
    const std::string indexRule = " must be at most 2^31 - 1 (the host's largest element count).";
    const struct {
        const char* name;
        const matlab_standin::Module* module;
        int nlhs;
        // rdCount is 1 in the whole table, so tdCount is also the number of cells. rows is chosen
        // to fit the flag, which leaves the size limits as the only rules broken.
        std::size_t samples, tdCount, rows, cols;
        double flag;
        const char* sizes;
        // Most products here equal 2^31, one past the limit, such as 2 * 2^30. In the 8 x 2^28
        // case the result itself, 4 x 2^28 = 2^30, would fit; it is the scratch matrix J * Y with
        // 8 * 2^28 = 2^31 elements that does not.
        const char* given; // the sizes' values
    } tooLarge[] = {
        {"J * Y of 4097 x (2^31 - 1), no samples", &multiplyModule(), 1, 0, 4097, 0, 2147483647,
         1.0, "tdCount * rdCount * columns(Y)", " = 4097 * 2147483647"},
        {"J * Y of 2 x 2^30", &multiplyModule(), 1, 4, 2, 4, std::size_t(1) << 30, 0.5,
         "tdCount * rdCount * columns(Y)", " = 2 * 1073741824"},
        {"J' * (J * Y) needing 8 x 2^28 of J * Y", &multiplyModule(), 1, 4, 8, 4,
         std::size_t(1) << 28, 0.0, "tdCount * rdCount * columns(Y)", " = 8 * 268435456"},
        {"J' * (J * Y) of 4 x 2^29", &multiplyModule(), 1, 4, 1, 4, std::size_t(1) << 29, 0.0,
         "numel(TD) * columns(Y)", " = 4 * 536870912"},
        {"J' * Y of 4 x 2^29", &multiplyModule(), 1, 4, 1, 1, std::size_t(1) << 29, -1.0,
         "numel(TD) * columns(Y)", " = 4 * 536870912"},
        {"gradients of 4 x 2^29", &gradModule(), 2, 4, 1, 1, std::size_t(1) << 29, 0.0,
         "numel(TD) * columns(G)", " = 4 * 536870912"},
        // No elements, but a dimension past the 32-bit index (which the host
        // would take as negative): no samples, an empty or a one-cell grid.
        {"J * Y of 0 x 2^31", &multiplyModule(), 1, 0, 0, 0, std::size_t(1) << 31, 1.0,
         "columns(Y)", " = 2147483648"},
        {"J' * (J * Y) of 0 x 2^31", &multiplyModule(), 1, 0, 0, 0, std::size_t(1) << 31, 0.0,
         "columns(Y)", " = 2147483648"},
        {"J' * Y of 0 x 2^31", &multiplyModule(), 1, 0, 1, 1, std::size_t(1) << 31, -1.0,
         "columns(Y)", " = 2147483648"},
        {"gradients of 0 x 2^31, empty grid", &gradModule(), 2, 0, 0, 0, std::size_t(1) << 31, 0.0,
         "columns(G)", " = 2147483648"},
        {"gradients of 0 x 2^31, one cell", &gradModule(), 1, 0, 1, 1, std::size_t(1) << 31, 0.0,
         "columns(G)", " = 2147483648"},
    };
    // An array of 0 x 2^31 has no elements and passes the count limit, but its column count does
    // not fit the host's int dimensions, so it needs a rule of its own. Which ending is expected
    // depends on whether the sizes text contains a '*'.
    const std::string dimensionRule = " must be at most 2^31 - 1 (the host's largest dimension).";
    for (const auto& t : tooLarge) {
        // The row of the table is captured by copy, since the table no longer exists when the case
        // runs.
        cases.push_back({t.name, t.module, t.nlhs,
                         [t] {
                             std::vector<Array> a =
                                 gridCall(matlab_standin::makeUnbackedDouble(t.samples, 1),
                                          matlab_standin::makeUnbackedDouble(1, t.samples), 0, 1,
                                          double(t.tdCount), 0, 1, 1);
                             a.push_back(matlab_standin::makeUnbackedDouble(t.rows, t.cols));
                             // The gradient module would take a flag as the start of an option
                             // pair and fail with another error.
                             if (t.module == &multiplyModule())
                                 a.push_back(matlab_standin::makeScalar(t.flag));
                             return a;
                         },
                         "plumeGrid:outputTooLarge",
                         t.sizes + std::string(t.given) +
                             (std::strchr(t.sizes, '*') ? indexRule : dimensionRule)});
    }
    // [J_TD, J_RD]' * Y: the same, with 'Variables', 'both'.
    for (double flag : {-1.0, 1.0}) {
        cases.push_back({"both variables, Y of " + std::to_string(flag < 0) + " x 2^31",
                         &multiplyModule(), 1,
                         [flag] {
                             std::vector<Array> a = gridCall(matlab_standin::makeDouble(0, 1),
                                                             matlab_standin::makeDouble(0, 1), 0, 1,
                                                             flag < 0 ? 1 : 0, 0, 1, 1);
                             // Y has one row for the one-cell grid when the flag is negative, and
                             // none for the absence of samples when it is positive. The row rule
                             // is met both times, so only the 2^31 columns are at fault.
                             a.push_back(matlab_standin::makeUnbackedDouble(flag < 0 ? 1 : 0,
                                                                            std::size_t(1) << 31));
                             a.push_back(matlab_standin::makeScalar(flag));
                             a.push_back(matlab_standin::makeChar("Variables"));
                             a.push_back(matlab_standin::makeChar("both"));
                             return a;
                         },
                         "plumeGrid:outputTooLarge", "columns(Y) = 2147483648" + dimensionRule});
    }
    return cases;
}

TEST(ProductModules, EveryRuleGivesItsErrorAndCreatesNothing) {
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.name);
        // The vector owns the arrays and has to stay alive until the call below has ended.
        const std::vector<Array> a = c.make();
        expectRejected(matlab_standin::call(*c.module, c.nlhs, raw(a)), c.id, c.message);
    }
}

// The accepted side of those limits: each call passes the rules and reaches
// the host's allocator, whose limit then stops it with the host's own error.
// (An operand with rows must have data, which an unbacked one has not: the
// N x K limits are tested on the rules alone, in arguments_test.cpp.)
TEST(ProductModules, OutputsJustInsideTheIndexReachTheHostAllocator) {
    const struct {
        const char* name;
        const matlab_standin::Module* module;
        // With no samples Y has no rows and needs no data, while J * Y is still cells x columns.
        // The products are 1 * (2^31 - 1), exactly the limit, and 2 * (2^30 - 1) = 2^31 - 2, the
        // largest that two cells allow; one column more is the 2 x 2^30 that badCases() expects to
        // be refused.
        std::size_t samples, tdCount, rows, cols;
        double flag;
    } inside[] = {
        {"J * Y of 1 x (2^31 - 1), no samples", &multiplyModule(), 0, 1, 0, 2147483647, 1.0},
        {"J * Y of 2 x (2^30 - 1), no samples", &multiplyModule(), 0, 2, 0,
         (std::size_t(1) << 30) - 1, 2.0},
    };
    for (const auto& c : inside) {
        SCOPED_TRACE(c.name);
        std::vector<Array> a = gridCall(matlab_standin::makeUnbackedDouble(c.samples, 1),
                                        matlab_standin::makeUnbackedDouble(1, c.samples), 0, 1,
                                        double(c.tdCount), 0, 1, 1);
        a.push_back(matlab_standin::makeUnbackedDouble(c.rows, c.cols));
        if (c.module == &multiplyModule()) a.push_back(matlab_standin::makeScalar(c.flag));
        const CallResult r = matlab_standin::call(*c.module, 1, raw(a));
        // The error must come from the allocation and not from a plumeGrid rule, which shows that
        // the size checks let these calls through.
        EXPECT_TRUE(plumegrid::testing::refusedAtAllocation(r))
            << r.errorId << ": " << r.errorMessage;
    }
}

} // namespace
