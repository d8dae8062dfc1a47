// The argument rules on host-neutral records, without any host: the operand
// rules of the product modules (no such module is needed to test them), the
// reading of a first element by class, and the decoded call of each form.
#include "arguments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using plumegrid::ArgumentResult;
using plumegrid::HostArray;
using plumegrid::HostClass;
using plumegrid::ModuleForm;
using plumegrid::Operand;

// The last two numbers are the most outputs the module returns and the output count from which a
// Jacobian is made, 0 meaning not at all. plumeGrid makes its Jacobian from the second output on,
// plumeGridJacobian from the first, and the three product forms below make none.
constexpr ModuleForm kDensity{"plumeGrid", Operand::None, 2, 2};
constexpr ModuleForm kCanonical{"plumeGridJacobian", Operand::None, 2, 1};
constexpr ModuleForm kGrad{"plumeGridGrad", Operand::G, 2, 0};
constexpr ModuleForm kInterp{"plumeGridInterp", Operand::F, 1, 0};
constexpr ModuleForm kMultiply{"plumeGridJacobianMultiply", Operand::YAndFlag, 1, 0};
// The largest element index of a host with 32-bit sparse indices, 2^31 - 1, and of one with 64-bit
// indices, 2^63 - 1. Most tests take the narrow one through decode's default.
constexpr std::uint64_t kIndex32 = 2147483647, kIndex64 = 9223372036854775807u;

// The record borrows the vector's storage, so the vector must outlive it. The element count comes
// from rows * cols and not from v.size(), which lets a test describe a huge array with an empty
// vector; its data pointer is then null.
HostArray doubles(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    HostArray a;
    a.type = HostClass::Double;
    a.rows = rows;
    a.cols = cols;
    a.elements = rows * cols;
    a.data = v.empty() ? nullptr : v.data();
    return a;
}

// Keeps the address of v, not its value. The caller must pass a variable that outlives the record,
// and a later change to that variable is what the rules then read.
HostArray scalar(const double& v) {
    return HostArray{HostClass::Double, false, false, 2, 1, 1, 1, &v, false};
}

// The data the records point at live as long as the fixture.
struct Call {
    std::vector<double> td = {0.5, 1.5, 2.5}, rd = {0.5, 1.0, 1.5};
    // In argument order: tdLo, tdHi, tdCount, rdLo, rdHi, rdCount. The counts are entries 2 and 5,
    // here 4 * 3, and these are the two entries that the tests overwrite to change the size of the
    // grid.
    double grid[6] = {0, 4, 4, 0, 2, 3}; // 12 cells
    // Enough for the default 12 x 2 operand. A smaller row count, such as the 3 x 2 that Y needs
    // for flag >= 0, uses the first values of the same storage.
    std::vector<double> operand = std::vector<double>(24, 0.25);
    double flag = 1.0;
    std::vector<HostArray> in;

    // Lays the inputs out by position: 0 is TD, 1 is RD, 2 to 7 are the grid, 8 is the operand and
    // 9 the flag. Tests index `in` by these numbers, and name-value options are appended behind
    // them.
    explicit Call(const ModuleForm& form, std::size_t operandRows = 12) {
        // TD is a column and RD a row on purpose: the rules compare the number of elements, not
        // the orientation, so each accepted call also shows that the two shapes may be mixed.
        in.push_back(doubles(td, td.size(), 1));
        in.push_back(doubles(rd, 1, rd.size()));
        for (const double& g : grid)
            in.push_back(scalar(g));
        if (form.operand != Operand::None) in.push_back(doubles(operand, operandRows, 2));
        if (form.operand == Operand::YAndFlag) in.push_back(scalar(flag));
    }
};

// Decodes records that already hold their data, so no data source is passed. The plain index limit
// stands in for the full host limits; their byte limit then takes its default, which the buffer
// test below checks.
ArgumentResult decode(const ModuleForm& form, int nlhs, const std::vector<HostArray>& in,
                      std::uint64_t indexMax = kIndex32) {
    return plumegrid::decodeArguments(form, nlhs, int(in.size()), in.data(), indexMax);
}

// Joins the two parts of a failure as a user would read them, the argument's name and then the
// rule. A rule that concerns no single argument has an empty name and is returned without a
// leading space.
std::string messageOf(const ArgumentResult& r) {
    if (r.ok) return "(accepted)";
    const std::string argument = r.failure.argument;
    return (argument.empty() ? "" : argument + " ") + r.failure.rule;
}

// The assertion returns from this helper only, not from the test that called it. A call that was
// accepted by mistake is reported once, its identifier and text are not compared, and the test
// goes on with its next case.
void expectFailure(const ArgumentResult& r, const std::string& id, const std::string& message) {
    ASSERT_FALSE(r.ok) << message;
    EXPECT_EQ(r.failure.identifier, id);
    EXPECT_EQ(messageOf(r), message);
}

// Runs the same count checks over four module forms, since the required count, the output limit
// and the wording come from the form. It also fixes the order in which competing errors are
// reported: inputs, then outputs, then the arguments themselves.
TEST(ArgumentRules, InputAndOutputCountsNameTheModulesForm) {
    struct Case {
        ModuleForm form;
        int inputs;
        const char* needs;
        const char* atMost;
    };
    const Case cases[] = {
        {kDensity, 8, "Need 8 input arguments.", "plumeGrid returns at most 2 outputs."},
        {kGrad, 9, "Need 9 input arguments.", "plumeGridGrad returns at most 2 outputs."},
        {kInterp, 9, "Need 9 input arguments.", "plumeGridInterp returns at most 1 output."},
        {kMultiply, 10, "Need 10 input arguments.",
         "plumeGridJacobianMultiply returns at most 1 output."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form.name);
        // The flag is 1 by default, so Y needs one row per sample, 3 here. G and F need one row
        // per grid cell, 12, and the density form has no operand and ignores the number.
        const Call ok(c.form, c.form.operand == Operand::YAndFlag ? 3 : 12);
        ASSERT_TRUE(decode(c.form, c.form.maxOutputs, ok.in).ok)
            << messageOf(decode(c.form, 1, ok.in));
        // Without records (none given) only the count is known; a module
        // without options says so when given more (plumeGrid keeps its text).
        const std::string noOptions =
            c.form.operand == Operand::None
                ? std::string(c.needs)
                : std::string(c.needs).substr(0, std::strlen(c.needs) - 1) + " (" + c.form.name +
                      " takes no options).";
        // No input at all, one, one too few, one and two too many, and far too many. With too
        // many, the final full stop gives way to a remark, as in "Need 9 input arguments
        // (plumeGridGrad takes no options)."
        for (int n : {0, 1, c.inputs - 1, c.inputs + 1, c.inputs + 2, 40}) {
            const ArgumentResult r = plumegrid::decodeArguments(c.form, 1, n, nullptr, kIndex32);
            expectFailure(r, "plumeGrid:nargin", n > c.inputs ? noOptions : c.needs);
        }
        // A grid held in a cell, given as one argument: the hint to g{:},
        // wherever the cell is; plumeGrid keeps its text.
        for (int at : {2, 3}) {
            // Builds a short call that ends in a 1 x 6 cell. For at = 2 the inputs are TD, RD and
            // the cell, and the hint names argument 3; for at = 3 tdLo comes before the cell and
            // the hint names argument 4.
            Call call(c.form);
            HostArray cell;
            cell.type = HostClass::Cell;
            cell.rows = 1, cell.cols = cell.elements = 6;
            call.in.resize(std::size_t(at));
            call.in.push_back(cell);
            const std::string hint = std::string(c.needs).substr(0, std::strlen(c.needs) - 1) +
                                     " (argument " + std::to_string(at + 1) +
                                     " is a cell: pass a grid held in a cell g as g{:}).";
            // The hint appears only when the count is wrong and a cell is found from the grid's
            // first position on. The count rule's identifier stays the same, so a caller that
            // catches it by identifier needs no second case.
            expectFailure(decode(c.form, 1, call.in), "plumeGrid:nargin",
                          c.form.operand == Operand::None ? c.needs : hint);
            // A cell of samples is not a grid.
            call.in.erase(call.in.begin(), call.in.begin() + at);
            call.in.push_back(cell);
            expectFailure(decode(c.form, 1, call.in), "plumeGrid:nargin", c.needs);
        }
        // The input count wins over the output count, which wins over the rest.
        expectFailure(plumegrid::decodeArguments(c.form, 9, 3, nullptr, kIndex32),
                      "plumeGrid:nargin", c.needs);
        Call bad(c.form, 12);
        // Only the element count is changed, so RD claims 99 elements against TD's 3 while its
        // rows and columns stay as they were. The multiply form's Y has 12 rows instead of 3 as
        // well, which shows that the sample count is checked before the operand.
        bad.in[1].elements = 99;
        // One output too many on a call whose sample counts also differ: the output count must be
        // reported. With the permitted number of outputs, the next check gets the sample count
        // error from the same records.
        expectFailure(decode(c.form, c.form.maxOutputs + 1, bad.in), "plumeGrid:nargout", c.atMost);
        expectFailure(decode(c.form, c.form.maxOutputs, bad.in), "plumeGrid:sampleCount",
                      "TD and RD must have same number of elements");
    }
}

// The values sit at the ends of their class's range, or where conversion to double has to round,
// so that reading with the wrong width or signedness gives a different number.
TEST(ArgumentRules, FirstElementIsReadByClass) {
    const std::int8_t i8 = -7;
    const std::uint8_t u8 = 200;
    const std::int16_t i16 = -30000;
    const std::uint16_t u16 = 60000;
    // Written as a difference because 2147483648 by itself does not fit a 32-bit int.
    const std::int32_t i32 = -2147483647 - 1;
    const std::uint32_t u32 = 4294967295u;
    // This is -(2^53 + 1), halfway between the doubles -2^53 and -(2^53 + 2). Rounding to even
    // gives -9007199254740992, the value expected in the table.
    const std::int64_t i64 = -9007199254740993; // not a double: rounds to even
    // 2^64 - 1 has no exact double either. The nearest one is 2^64, so the expected value is one
    // more than the integer.
    const std::uint64_t u64 = 18446744073709551615u;
    const float f = 0.1f;
    const bool yes = true;
    // Negative zero compares equal to zero, so this case has an effect only because the loop
    // compares bytes.
    const double d = -0.0;
    struct Case {
        HostClass type;
        const void* data;
        double expected;
    };
    const Case cases[] = {
        {HostClass::Int8, &i8, -7.0},
        {HostClass::Uint8, &u8, 200.0},
        {HostClass::Int16, &i16, -30000.0},
        {HostClass::Uint16, &u16, 60000.0},
        {HostClass::Int32, &i32, -2147483648.0},
        {HostClass::Uint32, &u32, 4294967295.0},
        {HostClass::Int64, &i64, -9007199254740992.0},
        {HostClass::Uint64, &u64, 18446744073709551616.0},
        {HostClass::Single, &f, double(0.1f)},
        {HostClass::Logical, &yes, 1.0},
        {HostClass::Double, &d, -0.0},
    };
    for (const Case& c : cases) {
        HostArray a;
        a.type = c.type;
        a.rows = a.cols = a.elements = 1;
        a.data = c.data;
        const double got = plumegrid::firstElement(a);
        // Compares the bits, not the values, so that -0.0 read back as 0.0 is noticed.
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0) << int(c.type) << ": " << got;
        // A complex array's data are its real parts.
        a.complex = true;
        EXPECT_EQ(plumegrid::firstElement(a), c.expected);
    }
    // Sparse: element (1, 1) is the first stored value only when flagged so.
    const double stored[] = {6.0};
    // A 1 x 2 sparse row with a single stored value, 6, in its second column. Element (1, 1) is an
    // implicit zero, so 0 is the right answer until firstStored says that the stored value belongs
    // to (1, 1).
    HostArray s;
    s.type = HostClass::Double;
    s.sparse = true;
    s.rows = 1;
    s.cols = 2;
    s.elements = 2;
    s.data = stored;
    EXPECT_EQ(plumegrid::firstElement(s), 0.0);
    s.firstStored = true;
    EXPECT_EQ(plumegrid::firstElement(s), 6.0);
}

// One form that makes a Jacobian from the second output, one that makes it from the first and one
// that makes none, each called with 0, 1 and 2 outputs. The samples must come back as the caller's
// own pointers, not as copies.
TEST(ArgumentRules, DecodedCallCarriesTheSamplesGridAndWhetherAJacobianIsMade) {
    for (const ModuleForm& form : {kDensity, kCanonical, kGrad}) {
        SCOPED_TRACE(form.name);
        const Call c(form);
        for (int nlhs : {0, 1, 2}) {
            const ArgumentResult r = decode(form, nlhs, c.in);
            ASSERT_TRUE(r.ok) << messageOf(r);
            EXPECT_EQ(r.call.TD, c.td.data());
            EXPECT_EQ(r.call.RD, c.rd.data());
            EXPECT_EQ(r.call.sampleCount, 3u);
            EXPECT_EQ(r.call.grid.tdHi, 4.0);
            EXPECT_EQ(r.call.grid.tdCount, 4u);
            EXPECT_EQ(r.call.grid.rdHi, 2.0);
            EXPECT_EQ(r.call.grid.rdCount, 3u);
            // A call with no output variable still produces its first output, so 0 counts as 1.
            // Thus plumeGrid makes a Jacobian only for nlhs = 2, plumeGridJacobian for all three
            // counts, and the gradient form, with 0 in its field, for none.
            const bool jacobian =
                form.jacobianFromOutputs > 0 && std::max(nlhs, 1) >= form.jacobianFromOutputs;
            EXPECT_EQ(r.call.wantJacobian, jacobian) << nlhs;
        }
    }
}

TEST(ArgumentRules, JacobianLimitFollowsTheHostIndexAndOnlyWhereAJacobianIsMade) {
    // 2^27 samples: 16 entries each are 2^31, one past a 32-bit index.
    for (const ModuleForm& form : {kDensity, kCanonical, kGrad}) {
        SCOPED_TRACE(form.name);
        Call c(form);
        // Only the counts matter here: the records claim 2^27 elements each with no data behind
        // them, so the test needs no gigabyte of memory. It must therefore stay with rules that
        // look at sizes.
        c.in[0] = doubles({}, std::size_t(1) << 27, 1);
        c.in[1] = doubles({}, 1, std::size_t(1) << 27);
        const ArgumentResult one = decode(form, 1, c.in);
        // plumeGridJacobian's first output is the Jacobian, so even a call with one output is
        // refused. plumeGrid with one output returns the density alone and passes with the same
        // samples.
        if (form.jacobianFromOutputs == 1) {
            expectFailure(one, "plumeGrid:jacobianTooLarge",
                          "TD has too many samples for the Jacobian output (16 entries each must "
                          "fit the host's sparse index).");
        } else {
            EXPECT_TRUE(one.ok) << messageOf(one);
        }
        const ArgumentResult two = decode(form, 2, c.in);
        // With two outputs both Jacobian forms are over the limit and only the gradient form
        // passes. The next line repeats the call with a 64-bit index, where 2^31 entries fit and
        // every form is accepted.
        EXPECT_EQ(two.ok, form.jacobianFromOutputs == 0) << messageOf(two);
        EXPECT_TRUE(decode(form, 2, c.in, kIndex64).ok);
    }
}

TEST(ArgumentRules, GradientOperandIsARealFullMatrixWithOneRowPerCell) {
    // The temporary Call is gone after this statement, so the pointers in the result no longer
    // lead to live data. Only the sizes, which the result holds by value, are read below.
    const ArgumentResult ok = decode(kGrad, 2, Call(kGrad).in);
    ASSERT_TRUE(ok.ok) << messageOf(ok);
    EXPECT_EQ(ok.call.operand.rows, 12u);
    EXPECT_EQ(ok.call.operand.cols, 2u);

    // No columns is a valid operand; so is an empty grid with empty samples.
    Call noColumns(kGrad);
    // Twelve rows and no columns: the data pointer is null, which is fine for an array without
    // elements. The "no data" case further down has a null pointer with 24 elements and is
    // refused.
    noColumns.in[8] = doubles({}, 12, 0);
    EXPECT_TRUE(decode(kGrad, 1, noColumns.in).ok);

    const std::string shape = "G must be a real, full (non-sparse), two-dimensional double matrix.";
    // Builds the row message for the count that the spoiled record claims, so that the table need
    // not repeat it.
    const auto rows = [](std::size_t got) {
        return "G must have tdCount * rdCount = 12 rows, not " + std::to_string(got) + ".";
    };
    // Each case changes one thing in an otherwise valid operand record. The spoil functions
    // capture nothing, which is what lets them be stored as plain function pointers.
    struct Case {
        const char* name;
        void (*spoil)(HostArray&);
        const char* id;
        bool rowsRule;
    };
    // The last three cases have an acceptable class and the wrong rows. The 24 x 1 operand has as
    // many elements as the valid 12 x 2 one, so a check of the total alone would let it pass; the
    // 1 x 12 one has the right length in the wrong direction.
    const Case cases[] = {
        {"single", [](HostArray& a) { a.type = HostClass::Single; }, "plumeGrid:productArgument",
         false},
        {"int32", [](HostArray& a) { a.type = HostClass::Int32; }, "plumeGrid:productArgument",
         false},
        {"logical", [](HostArray& a) { a.type = HostClass::Logical; }, "plumeGrid:productArgument",
         false},
        {"char", [](HostArray& a) { a.type = HostClass::Char; }, "plumeGrid:productArgument",
         false},
        {"cell", [](HostArray& a) { a.type = HostClass::Other; }, "plumeGrid:productArgument",
         false},
        {"complex", [](HostArray& a) { a.complex = true; }, "plumeGrid:productArgument", false},
        {"sparse", [](HostArray& a) { a.sparse = true; }, "plumeGrid:productArgument", false},
        {"three dimensions", [](HostArray& a) { a.dimCount = 3; }, "plumeGrid:productArgument",
         false},
        {"no data", [](HostArray& a) { a.data = nullptr; }, "plumeGrid:productArgument", false},
        {"11 rows", [](HostArray& a) { a.rows = 11, a.cols = 2, a.elements = 22; },
         "plumeGrid:productRows", true},
        {"24 rows", [](HostArray& a) { a.rows = 24, a.cols = 1; }, "plumeGrid:productRows", true},
        {"a row", [](HostArray& a) { a.rows = 1, a.cols = 12, a.elements = 12; },
         "plumeGrid:productRows", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call(kGrad);
        c.spoil(call.in[8]);
        expectFailure(decode(kGrad, 1, call.in), c.id, c.rowsRule ? rows(call.in[8].rows) : shape);
        // Every shared rule comes first.
        call.grid[5] = 0.0; // rdCount 0 with samples
        // The grid record points at call.grid, so setting its last entry to 0 takes effect at
        // once. The call now breaks two rules, and the error about the grid must be the one
        // reported.
        expectFailure(decode(kGrad, 1, call.in), "plumeGrid:emptyGrid",
                      "rdCount must be at least 1 when there are samples.");
    }
}

// plumeGridInterp's F takes G's rules, under its own name.
TEST(ArgumentRules, InterpolationOperandRulesNameF) {
    // One accepted call, one wrong class of storage and one wrong row count are enough here: the
    // gradient test covers the shared rules in full, and this one shows that the messages name F.
    Call ok(kInterp);
    const ArgumentResult r = decode(kInterp, 1, ok.in);
    ASSERT_TRUE(r.ok) << messageOf(r);
    EXPECT_EQ(r.call.operand.rows, 12u);
    EXPECT_EQ(r.call.operand.cols, 2u);
    Call sparse(kInterp);
    sparse.in[8].sparse = true;
    expectFailure(decode(kInterp, 1, sparse.in), "plumeGrid:productArgument",
                  "F must be a real, full (non-sparse), two-dimensional double matrix.");
    Call rows(kInterp, 11);
    expectFailure(decode(kInterp, 1, rows.in), "plumeGrid:productRows",
                  "F must have tdCount * rdCount = 12 rows, not 11.");
}

// Y is multiplied by J for flag >= 0 and by J' for flag < 0, so its rows must match the samples
// (3) or the cells (12). The table crosses the sign of the flag with both row counts, tiny values
// and both zeros included.
TEST(ArgumentRules, MultiplyOperandRowsFollowTheFlag) {
    struct Case {
        double flag;
        std::size_t rows;
        bool ok;
        const char* message;
    };
    const char* const samplesRows = "Y must have numel(TD) = 3 rows when flag >= 0, not 12.";
    const char* const cellRows = "Y must have tdCount * rdCount = 12 rows when flag < 0, not 3.";
    const double inf = std::numeric_limits<double>::infinity();
    // The magnitude of the flag does not matter, only its sign: 1e-300 goes with 1 and -1e-300
    // with -1. Negative zero is not below zero, so it belongs with flag 0 and asks for 3 rows.
    const Case cases[] = {
        {1.0, 3, true, ""},
        {2.5, 3, true, ""},
        {1e-300, 3, true, ""},
        {0.0, 3, true, ""},
        {-0.0, 3, true, ""},
        {-1.0, 12, true, ""},
        {-1e-300, 12, true, ""},
        {1.0, 12, false, samplesRows},
        {0.0, 12, false, samplesRows},
        {-1.0, 3, false, cellRows},
        {-0.0, 12, false, samplesRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flag) + ", " + std::to_string(c.rows) + " rows");
        Call call(kMultiply, c.rows);
        call.flag = c.flag;
        const ArgumentResult r = decode(kMultiply, 1, call.in);
        if (c.ok) {
            ASSERT_TRUE(r.ok) << messageOf(r);
            // Compares the bytes so that a flag of -0.0 must arrive with its sign, which an
            // ordinary comparison would not notice.
            EXPECT_EQ(std::memcmp(&r.call.flag, &c.flag, sizeof c.flag), 0);
            // The decoded operand must be the caller's own storage: the rules hand large inputs on
            // without copying them.
            EXPECT_EQ(r.call.operand.data, call.operand.data());
            EXPECT_EQ(r.call.operand.rows, c.rows);
        } else {
            expectFailure(r, "plumeGrid:productRows", c.message);
        }
    }

    // The flag: a real, finite numeric scalar of any numeric class.
    const std::string flagRule = "flag must be a real, finite numeric scalar.";
    const std::int8_t minusOne = -1;
    const bool yes = true;
    const char letter = 'a';
    // Twelve rows because the flag will be negative. The int8 value -1 has to be converted before
    // the row rule picks a side; read as 0 or 255 it would ask for 3 rows and the call would fail.
    Call typed(kMultiply, 12);
    typed.in[9] = HostArray{HostClass::Int8, false, false, 2, 1, 1, 1, &minusOne, false};
    const ArgumentResult fromInt = decode(kMultiply, 1, typed.in);
    ASSERT_TRUE(fromInt.ok) << messageOf(fromInt);
    EXPECT_EQ(fromInt.call.flag, -1.0);
    // A NaN is neither above, below nor equal to zero, so it would select no product. The
    // infinities have a sign but are refused by the same rule, which asks for a finite value.
    for (double v : {double(NAN), inf, -inf}) {
        Call bad(kMultiply, 3);
        bad.flag = v;
        expectFailure(decode(kMultiply, 1, bad.in), "plumeGrid:productArgument", flagRule);
    }
    // Where these records have data of class double, they point at a valid flag of 1, so it is the
    // class, complexity, shape or missing data that must cause the refusal and not the value.
    // Logical and character scalars do not count as numeric.
    const HostArray wrongFlags[] = {
        {HostClass::Logical, false, false, 2, 1, 1, 1, &yes, false},
        {HostClass::Char, false, false, 2, 1, 1, 1, &letter, false},
        {HostClass::Other, false, false, 2, 1, 1, 1, nullptr, false},
        {HostClass::Double, true, false, 2, 1, 1, 1, &typed.flag, false},
        {HostClass::Double, false, false, 2, 1, 2, 2, &typed.flag, false},
        {HostClass::Double, false, false, 2, 0, 0, 0, nullptr, false},
        {HostClass::Double, false, false, 2, 1, 1, 1, nullptr, false},
    };
    for (const HostArray& f : wrongFlags) {
        Call bad(kMultiply, 3);
        bad.in[9] = f;
        expectFailure(decode(kMultiply, 1, bad.in), "plumeGrid:productArgument", flagRule);
    }
    // A sparse scalar flag is read as its element, an implicit zero included.
    Call sparse(kMultiply, 3);
    sparse.in[9].sparse = true;
    sparse.flag = -1.0; // stored, but not element (1, 1)
    const ArgumentResult zero = decode(kMultiply, 1, sparse.in);
    ASSERT_TRUE(zero.ok) << messageOf(zero);
    EXPECT_EQ(zero.call.flag, 0.0);

    // Y's class and shape are checked before the flag, the flag before the rows.
    Call order(kMultiply, 5);
    order.flag = double(NAN);
    expectFailure(decode(kMultiply, 1, order.in), "plumeGrid:productArgument", flagRule);
    order.in[8].complex = true;
    expectFailure(decode(kMultiply, 1, order.in), "plumeGrid:productArgument",
                  "Y must be a real, full (non-sparse), two-dimensional double matrix.");
}

} // namespace

namespace {

// The rules' data fetches, by input position.
struct FetchLog {
    std::vector<int> positions;

    // The callback is a plain function pointer and finds its log through the context pointer. The
    // log must therefore be a non-const object that stays in place as long as the source is used;
    // the cast takes away only the const that the interface adds.
    plumegrid::DataSource source() {
        return {
            [](const void* context, int position, HostArray&) {
                static_cast<FetchLog*>(const_cast<void*>(context))->positions.push_back(position);
            },
            this};
    }
    bool fetched(int position) const {
        return std::count(positions.begin(), positions.end(), position) > 0;
    }
};

// Limits on bytes, not on elements, although the numbers equal the index limits above. A buffer of
// doubles may have an eighth as many elements.
constexpr std::uint64_t kBytes32 = 2147483647u, kBytes64 = 9223372036854775807u;

// The large inputs as records: counts without data behind them, as a host
// describes a lazy range. The rules read no such data (TD, RD and the operand
// are only passed on), so an accepted call may point them anywhere.
const double kNowhere = 0.0;
// The pointer is not null, because an operand with elements and no data would be refused for that
// reason before its size was looked at. One double stands behind it, whatever count the record
// claims, so nothing may read past the first element.
HostArray unbacked(std::size_t rows, std::size_t cols) {
    HostArray a = doubles({}, rows, cols);
    a.elements = rows * cols; // the product may wrap: cols is what counts for an operand
    a.data = &kNowhere;
    return a;
}

// Names the tighter of the two limits. In a 2^31 - 1 byte space, 2^28 - 1 doubles is below either
// index limit, so that is tested first. With 64-bit bytes, the 32-bit index is the smaller bound;
// only with both wide do the bytes decide again, at 2^60 - 1.
std::string elementRule(std::uint64_t indexMax, std::uint64_t byteMax) {
    if (byteMax == kBytes32)
        return "must be at most 2^28 - 1 (8 bytes each in at most 2^31 - 1 bytes, the largest "
               "memory block).";
    if (indexMax == kIndex32) return "must be at most 2^31 - 1 (the host's largest element count).";
    return "must be at most 2^60 - 1 (8 bytes each in at most 2^63 - 1 bytes, the largest memory "
           "block).";
}

} // namespace

// Every output and working buffer against both index widths and both address
// spaces, on operands with no rows or no samples (no memory needed for any of
// them): just at the limit a call passes, one past it and at the sizes whose
// byte count wraps it is refused, naming its sizes and the limit, and nothing
// of a refused call's TD, RD or operand is fetched.
TEST(ArgumentRules, EveryBufferFitsTheHostIndexAndTheLargestMemoryBlock) {
    // All four pairs of index width and address space. They separate the two bounds: a host may
    // have a wide index in a narrow address space or the reverse.
    const plumegrid::HostLimits limitSets[] = {
        {kIndex32, kBytes64}, {kIndex64, kBytes64}, {kIndex32, kBytes32}, {kIndex64, kBytes32}};
    for (const plumegrid::HostLimits& limits : limitSets) {
        // The largest number of doubles one buffer may have: 2^31 - 1 for the first pair, 2^60 - 1
        // for the second and 2^28 - 1 for the last two. The table's column counts are derived from
        // it.
        const std::uint64_t most = std::min(limits.indexMax, limits.byteMax / 8);
        const std::string rule = elementRule(limits.indexMax, limits.byteMax);
        SCOPED_TRACE(std::to_string(limits.indexMax) + " / " + std::to_string(limits.byteMax));
        struct Case {
            std::string name;
            ModuleForm form;
            int nlhs;
            double flag;
            std::size_t samples, tdCount, operandRows;
            std::uint64_t columns;
            const char* sizes; // empty: accepted
        };
        const std::uint64_t maxCols = std::numeric_limits<std::size_t>::max();
        // With a 32-bit index and 4097 cells, the limit case has 2147483647 / 4097 = 524160
        // columns, or 2147483520 elements; one more column gives 2147487617. In the wrapping
        // cases, 3 * 6148914691236517206 is 2^64 + 2, which would look like 2 elements if the
        // product were not checked for overflow.
        const std::vector<Case> cases = {
            // J * Y: cells x K, with or without samples.
            {"J*Y at the limit", kMultiply, 1, 1.0, 0, 4097, 0, most / 4097, ""},
            {"J*Y one column more", kMultiply, 1, 1.0, 0, 4097, 0, most / 4097 + 1,
             "tdCount * rdCount * columns(Y)"},
            {"J*Y of 2^61 + 8 elements", kMultiply, 1, 1.0, 0, 4097, 0, 562812548014082,
             "tdCount * rdCount * columns(Y)"},
            {"J*Y overflowing 64 bits", kMultiply, 1, 2.0, 0, 4097, 0, maxCols,
             "tdCount * rdCount * columns(Y)"},
            {"J*Y with samples", kMultiply, 1, 1.0, 3, 2, 3, most / 2 + 1,
             "tdCount * rdCount * columns(Y)"},
            // J' * (J * Y): N x K, and J * Y as a working buffer when there are samples.
            {"J'*(J*Y) without samples", kMultiply, 1, 0.0, 0, 4097, 0, kIndex32, ""},
            {"J'*(J*Y) buffer", kMultiply, 1, 0.0, 3, 4097, 3, most / 4097 + 1,
             "tdCount * rdCount * columns(Y)"},
            {"J'*(J*Y) output", kMultiply, 1, -0.0, 3, 1, 3, most / 3 + 1,
             "numel(TD) * columns(Y)"},
            {"J'*(J*Y) at the limit", kMultiply, 1, 0.0, 3, 1, 3, most / 3, ""},
            // J' * Y and the gradients: N x K.
            {"J'*Y without samples", kMultiply, 1, -1.0, 0, 5, 5, kIndex32, ""},
            {"J'*Y at the limit", kMultiply, 1, -1.0, 3, 5, 5, most / 3, ""},
            {"J'*Y one column more", kMultiply, 1, -1.0, 3, 5, 5, most / 3 + 1,
             "numel(TD) * columns(Y)"},
            {"J'*Y overflowing 64 bits", kMultiply, 1, -1.0, 3, 5, 5, maxCols,
             "numel(TD) * columns(Y)"},
            {"gradient at the limit", kGrad, 2, 0.0, 3, 5, 5, most / 3, ""},
            {"gradient one column more", kGrad, 1, 0.0, 3, 5, 5, most / 3 + 1,
             "numel(TD) * columns(G)"},
            {"gradient without samples", kGrad, 2, 0.0, 0, 5, 5, kIndex32, ""},
            {"interpolation at the limit", kInterp, 1, 0.0, 3, 5, 5, most / 3, ""},
            {"interpolation one column more", kInterp, 1, 0.0, 3, 5, 5, most / 3 + 1,
             "numel(TD) * columns(F)"},
            // Every buffer rule's product is overflow-checked: a product
            // that wraps 64 bits to a small count is refused.
            {"gradient overflowing 64 bits", kGrad, 2, 0.0, 3, 5, 5, maxCols,
             "numel(TD) * columns(G)"},
            {"gradient wrapping to 2", kGrad, 1, 0.0, 3, 5, 5, 6148914691236517206u,
             "numel(TD) * columns(G)"},
            {"interpolation overflowing 64 bits", kInterp, 1, 0.0, 3, 5, 5, maxCols,
             "numel(TD) * columns(F)"},
            {"interpolation wrapping to 2", kInterp, 1, 0.0, 3, 5, 5, 6148914691236517206u,
             "numel(TD) * columns(F)"},
            {"J*Y wrapping to 1", kMultiply, 1, 1.0, 0, 4097, 0, 17294103975376711681u,
             "tdCount * rdCount * columns(Y)"},
            {"J'*Y wrapping to 2", kMultiply, 1, -1.0, 3, 5, 5, 6148914691236517206u,
             "numel(TD) * columns(Y)"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", K = " + std::to_string(c.columns));
            // A column count that size_t cannot hold could not come from a host on such a build,
            // and the cast below would turn it into a different case.
            if (c.columns > std::numeric_limits<std::size_t>::max()) continue; // 32-bit build
            Call call(c.form);
            call.in[0] = unbacked(c.samples, 1);
            call.in[1] = unbacked(1, c.samples);
            // With rdCount set to 1, the number of cells is just tdCount, so the table states the
            // cell count in one number.
            call.grid[2] = double(c.tdCount);
            call.grid[5] = 1.0;
            call.in[8] = unbacked(c.operandRows, std::size_t(c.columns));
            call.flag = c.flag;
            FetchLog log;
            const ArgumentResult r = plumegrid::decodeArguments(
                c.form, c.nlhs, int(call.in.size()), call.in.data(), limits, log.source());
            const bool refused = c.sizes[0] != '\0';
            if (refused) {
                // The message shows the first factor as a single number: the cells for products
                // that start with tdCount, otherwise the samples. The gradient one column over the
                // 32-bit limit, for instance, reads "numel(TD) * columns(G) = 3 * 715827883"
                // followed by the rule.
                const std::size_t rows =
                    std::string(c.sizes).rfind("tdCount", 0) == 0 ? c.tdCount : c.samples;
                expectFailure(r, "plumeGrid:outputTooLarge",
                              std::string(c.sizes) + " = " + std::to_string(rows) + " * " +
                                  std::to_string(c.columns) + " " + rule);
            } else {
                ASSERT_TRUE(r.ok) << messageOf(r);
                EXPECT_EQ(r.call.operand.cols, c.columns);
            }
            // TD, RD and the operand must be left alone in a refused call, since fetching can make
            // a host build a large lazy array. An accepted call without samples does not fetch
            // them either.
            for (int p : {0, 1, 8})
                EXPECT_EQ(log.fetched(p), !refused && c.samples > 0) << "input " << p;
            // The six grid scalars are needed to work out the sizes, so they are fetched in
            // refused calls too.
            for (int p = 2; p < 8; ++p)
                EXPECT_TRUE(log.fetched(p)) << "grid argument " << p;
        }

        // The density (plumeGrid's first output, plumeGridJacobian's second)
        // and the Jacobian's 16 values per sample. Only a 32-bit address
        // space bounds these: counts below 2^31 keep them within 2^35 bytes.
        const bool narrow = limits.byteMax == kBytes32;
        // Cases for the density and the Jacobian, which have no operand columns to vary. Each is
        // accepted under a 64-bit byte limit, and refusedIfNarrow says whether a 32-bit one
        // changes that.
        struct GridCase {
            const char* name;
            ModuleForm form;
            int nlhs;
            std::size_t samples, tdCount;
            bool refusedIfNarrow;
            const char* id;
            const char* message;
        };
        // Ends in a space because the element rule of the current limits is appended to it. 2^28
        // doubles take 2^31 bytes, one more than a narrow address space allows.
        const char* const densityTooLarge = "tdCount * rdCount = 268435456 ";
        const char* const jacobianTooLarge =
            "TD has too many samples for the Jacobian output (16 entries of 8 bytes each must fit "
            "in 2^31 - 1 bytes, the largest memory block).";
        // The sizes come in pairs around each limit. 2^24 samples give 2^24 * 16 * 8 = 2^31 bytes
        // of Jacobian values, one byte too many. The same sizes pass when the output concerned is
        // not asked for: 2^28 cells without the density, 2^24 samples without the Jacobian.
        const GridCase gridCases[] = {
            {"2^28 - 1 cells", kDensity, 1, 0, (std::size_t(1) << 28) - 1, false, "", ""},
            {"2^28 cells", kDensity, 1, 0, std::size_t(1) << 28, true, "plumeGrid:outputTooLarge",
             densityTooLarge},
            {"2^28 cells, J only", kCanonical, 1, 0, std::size_t(1) << 28, false, "", ""},
            {"2^28 cells, J and density", kCanonical, 2, 0, std::size_t(1) << 28, true,
             "plumeGrid:outputTooLarge", densityTooLarge},
            {"2^24 - 1 samples", kDensity, 2, (std::size_t(1) << 24) - 1, 4, false, "", ""},
            {"2^24 samples", kCanonical, 1, std::size_t(1) << 24, 4, true,
             "plumeGrid:jacobianTooLarge", jacobianTooLarge},
            {"2^24 samples, no Jacobian", kDensity, 1, std::size_t(1) << 24, 4, false, "", ""},
        };
        for (const GridCase& g : gridCases) {
            SCOPED_TRACE(g.name);
            Call call(g.form);
            call.in[0] = unbacked(g.samples, 1);
            call.in[1] = unbacked(g.samples, 1);
            call.grid[2] = double(g.tdCount);
            call.grid[5] = 1.0;
            FetchLog log;
            const ArgumentResult r = plumegrid::decodeArguments(
                g.form, g.nlhs, int(call.in.size()), call.in.data(), limits, log.source());
            const bool refused = narrow && g.refusedIfNarrow;
            if (!refused) {
                EXPECT_TRUE(r.ok) << messageOf(r);
            } else if (std::string(g.id) == "plumeGrid:outputTooLarge") {
                expectFailure(r, g.id, g.message + rule);
            } else {
                expectFailure(r, g.id, g.message);
            }
            // Both sample arrays are fetched exactly when the call is accepted and has samples,
            // the same condition as for the products above.
            EXPECT_EQ(log.fetched(0) && log.fetched(1), !refused && g.samples > 0);
        }
    }
    // A 32-bit build's default: the largest object its pointers can span.
    EXPECT_EQ(plumegrid::HostLimits(kIndex32).byteMax, std::uint64_t(PTRDIFF_MAX));
}

// Nothing is fetched before the counts it depends on have passed: of a
// refused sample count, not even the grid arguments; of a refused grid, not
// the samples; the flag only once it is known to be one numeric element.
TEST(ArgumentRules, DataAreFetchedOnlyOnceTheRulesBeforeThemHavePassed) {
    struct Case {
        const char* name;
        ModuleForm form;
        void (*spoil)(Call&);
        std::vector<int> fetched;
    };
    // An accepted multiply call fetches the grid, then the flag, then TD, RD and Y. The flag comes
    // early because it decides Y's rows: in the case with wrong rows, input 9 has been read and Y
    // itself has not. The 2^31 samples are refused before any fetch, even with the 64-bit index
    // used here.
    const Case cases[] = {
        {"2^31 samples",
         kMultiply,
         [](Call& c) {
             c.in[0] = unbacked(std::size_t(1) << 31, 1);
             c.in[1] = unbacked(1, std::size_t(1) << 31);
         },
         {}},
        {"single TD", kDensity, [](Call& c) { c.in[0].type = HostClass::Single; }, {}},
        {"too many cells",
         kGrad,
         [](Call& c) { c.grid[2] = 65536, c.grid[5] = 32768; },
         {2, 3, 4, 5, 6, 7}},
        {"Y complex", kMultiply, [](Call& c) { c.in[8].complex = true; }, {2, 3, 4, 5, 6, 7}},
        {"flag of two elements",
         kMultiply,
         [](Call& c) { c.in[9].elements = 2; },
         {2, 3, 4, 5, 6, 7}},
        {"Y rows wrong", kMultiply, [](Call& c) { c.flag = -1.0; }, {2, 3, 4, 5, 6, 7, 9}},
        {"accepted", kMultiply, [](Call&) {}, {2, 3, 4, 5, 6, 7, 9, 0, 1, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call(c.form, 3);
        c.spoil(call);
        FetchLog log;
        const ArgumentResult r = plumegrid::decodeArguments(c.form, 1, int(call.in.size()),
                                                            call.in.data(), kIndex64, log.source());
        // Ten fetches, one for each input of the multiply form, occur only in the accepted case,
        // so the length of the list doubles as the expected outcome.
        EXPECT_EQ(r.ok, c.fetched.size() == 10u) << messageOf(r);
        EXPECT_EQ(log.positions, c.fetched);
    }
}

// ---- name-value options ----

namespace {

// The fifth field is a bit mask of the options a form takes. The forms at the top leave it out and
// so accept none, which is why the tests with options need forms of their own.
constexpr ModuleForm kDensityOptions{"plumeGridDensity", Operand::None, 2, 2, plumegrid::kWeights};
constexpr ModuleForm kGradOptions{"plumeGridGrad", Operand::G, 2, 0, plumegrid::kWeights};
constexpr ModuleForm kMultiplyOptions{"plumeGridJacobianMultiply", Operand::YAndFlag, 1, 0,
                                      plumegrid::kWeights | plumegrid::kVariables};

// A character row as a host adapter describes it, its text already fetched:
// its first kTextMax characters, NULs included.
HostArray text(const std::string& t) {
    HostArray a;
    a.type = HostClass::Char;
    a.rows = 1;
    a.cols = a.elements = t.size();
    std::memcpy(a.text, t.data(), std::min(t.size(), HostArray::kTextMax));
    return a;
}

const char* const kFinite =
    "Weights must be finite (a NaN or infinite weight would reach node 0 through masked slots).";

} // namespace

// Names in any case, each once, in either order; 'Variables' sets the
// products' variables and the rows of Y; the weights reach the call.
TEST(ArgumentRules, OptionsComeAsNameValuePairsAfterThePositionalArguments) {
    const std::vector<double> w = {0.25, -1.0, 0.0};
    struct Case {
        const char* name;
        ModuleForm form;
        std::size_t yRows;
        std::vector<HostArray> options;
        plumegrid::Variables variables;
        bool weighted;
    };
    const plumegrid::Variables td = plumegrid::Variables::td, rd = plumegrid::Variables::rd,
                               both = plumegrid::Variables::both;
    // Y's rows follow the variables: 3 for TD or RD alone and 2 * 3 = 6 for both. Without the
    // option the variables are TD. The density form has no operand, so its 0 is not used.
    const Case cases[] = {
        {"density, weights", kDensityOptions, 0, {text("Weights"), doubles(w, 1, 3)}, td, true},
        {"density, no options", kDensityOptions, 0, {}, td, false},
        {"grad, WEIGHTS", kGradOptions, 12, {text("WEIGHTS"), doubles(w, 3, 1)}, td, true},
        {"multiply, RD", kMultiplyOptions, 3, {text("variables"), text("Rd")}, rd, false},
        {"multiply, both and weights",
         kMultiplyOptions,
         6,
         {text("Variables"), text("BOTH"), text("weights"), doubles(w, 3, 1)},
         both,
         true},
        {"multiply, TD", kMultiplyOptions, 3, {text("Variables"), text("td")}, td, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call(c.form, c.yRows);
        call.in.insert(call.in.end(), c.options.begin(), c.options.end());
        const ArgumentResult r = decode(c.form, 1, call.in);
        ASSERT_TRUE(r.ok) << messageOf(r);
        EXPECT_EQ(r.call.variables, c.variables);
        // The weights must be the caller's own storage, and a null pointer is how the kernels'
        // callers learn that none were given.
        EXPECT_EQ(r.call.weights, c.weighted ? w.data() : nullptr);
    }
}

// Checks the identifier and the whole text for each kind of mistake in the options. A problem with
// a name or the pairing is plumeGrid:options, while a bad value has the identifier of its own
// option.
TEST(ArgumentRules, BadOptionsAreIdentifiedErrors) {
    const std::vector<double> w = {0.25, -1.0, 0.0}, two = {1.0, 2.0};
    const std::vector<double> nan = {1.0, std::nan(""), 0.0},
                              inf = {1.0, std::numeric_limits<double>::infinity(), 0.0};
    // The wording follows the form: a module that takes two options lists both, a module that
    // takes one uses the singular. A form's message never offers a name it would refuse.
    const std::string names = "Option names must be 'Weights' or 'Variables' (each given once)";
    const std::string weightsOnly = "The option name must be 'Weights' (given once)";
    const std::string weightClass = "Weights must be a real, full (non-sparse) double array.";
    const std::string variables = "Variables must be 'TD', 'RD' or 'both', not ";
    struct Case {
        const char* name;
        ModuleForm form;
        std::vector<HostArray> options;
        const char* id;
        std::string message;
    };
    HostArray single = doubles(w, 3, 1), complex = doubles(w, 3, 1), sparse = doubles(w, 3, 1);
    single.type = HostClass::Single;
    complex.complex = true;
    sparse.sparse = true;
    // The text is still "Weights", only its shape is turned to 7 x 1, so a check that looked at
    // the characters alone would accept it.
    HostArray column = text("Weights");
    column.rows = 7, column.cols = 1; // a column of characters is not a name
    HostArray cellName, structName;
    cellName.type = HostClass::Cell;
    cellName.rows = 1, cellName.cols = cellName.elements = 2;
    // The class is left at the record's default. It is reported as a struct, function handle or
    // object, without the shape that a cell or a numeric array gets.
    structName.rows = structName.cols = structName.elements = 1;
    // Texts with a NUL are written with the s suffix, since a plain literal would end at the NUL
    // on its way into a string. In messages such bytes appear escaped, a 40-character name is cut
    // to 24 and an ellipsis, and one of 64 characters is described by its shape. Four pairs are
    // reported as too many before the repeated names are.
    const Case cases[] = {
        {"odd count",
         kMultiplyOptions,
         {text("Weights")},
         "plumeGrid:options",
         "Options must come in name-value pairs."},
        {"unknown name",
         kMultiplyOptions,
         {text("Weight"), doubles(w, 3, 1)},
         "plumeGrid:options",
         names + ", not 'Weight'."},
        {"name not text",
         kMultiplyOptions,
         {doubles(w, 3, 1), doubles(w, 3, 1)},
         "plumeGrid:options",
         names + ", not a 3x1 double array."},
        {"name a column",
         kMultiplyOptions,
         {column, doubles(w, 3, 1)},
         "plumeGrid:options",
         names + ", not a 7x1 char array."},
        {"given twice",
         kMultiplyOptions,
         {text("Weights"), doubles(w, 3, 1), text("weights"), doubles(w, 3, 1)},
         "plumeGrid:options",
         names + ": 'weights' is given twice."},
        {"a name again in a third pair",
         kMultiplyOptions,
         {text("Weights"), doubles(w, 3, 1), text("Variables"), text("td"), text("Weights"),
          doubles(w, 3, 1)},
         "plumeGrid:options",
         names + ": 'Weights' is given twice."},
        {"more pairs than any module takes",
         kMultiplyOptions,
         {text("Weights"), doubles(w, 3, 1), text("Variables"), text("td"), text("Weights"),
          doubles(w, 3, 1), text("Variables"), text("td")},
         "plumeGrid:options",
         names + ": 4 name-value pairs given."},
        {"Variables where only weights",
         kGradOptions,
         {text("Variables"), text("RD")},
         "plumeGrid:options",
         weightsOnly + ", not 'Variables'."},
        {"Variables value",
         kMultiplyOptions,
         {text("Variables"), text("TDRD")},
         "plumeGrid:variables",
         variables + "'TDRD'."},
        {"Variables not text",
         kMultiplyOptions,
         {text("Variables"), doubles(w, 3, 1)},
         "plumeGrid:variables",
         variables + "a 3x1 double array."},
        {"single weights",
         kGradOptions,
         {text("Weights"), single},
         "plumeGrid:weights",
         weightClass},
        {"complex weights",
         kGradOptions,
         {text("Weights"), complex},
         "plumeGrid:weights",
         weightClass},
        {"sparse weights",
         kGradOptions,
         {text("Weights"), sparse},
         "plumeGrid:weights",
         weightClass},
        {"text weights",
         kGradOptions,
         {text("Weights"), text("abc")},
         "plumeGrid:weights",
         weightClass},
        {"two weights",
         kGradOptions,
         {text("Weights"), doubles(two, 1, 2)},
         "plumeGrid:weights",
         "Weights must have numel(TD) = 3 elements, not 2."},
        {"NaN weight",
         kDensityOptions,
         {text("Weights"), doubles(nan, 3, 1)},
         "plumeGrid:weights",
         kFinite},
        {"infinite weight",
         kMultiplyOptions,
         {text("Weights"), doubles(inf, 3, 1)},
         "plumeGrid:weights",
         kFinite},
        // Names and values are compared over their whole length: a NUL, or
        // anything after the word, makes another word, shown as given.
        {"NUL in the name",
         kDensityOptions,
         {text("Weights\0zz"s), doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not 'Weights\\0zz'."},
        {"NUL after the name",
         kMultiplyOptions,
         {text("weights\0"s), doubles(w, 3, 1)},
         "plumeGrid:options",
         names + ", not 'weights\\0'."},
        {"NUL in the value",
         kMultiplyOptions,
         {text("Variables"), text("RD\0x"s)},
         "plumeGrid:variables",
         variables + "'RD\\0x'."},
        {"a longer word",
         kGradOptions,
         {text("Weightsx"), doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not 'Weightsx'."},
        {"a shorter word",
         kGradOptions,
         {text("Weight"), doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not 'Weight'."},
        {"value a prefix",
         kMultiplyOptions,
         {text("Variables"), text("bot")},
         "plumeGrid:variables",
         variables + "'bot'."},
        {"control characters",
         kGradOptions,
         {text("W\teights\x7f\xe9"s), doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not 'W\\x09eights\\x7F\\xE9'."},
        {"a long name cut",
         kGradOptions,
         {text(std::string(40, 'w')), doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not '" + std::string(24, 'w') + "...'."},
        {"a name longer than the hosts pass on",
         kGradOptions,
         {text(std::string(64, 'w')), doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not a 1x64 char array."},
        {"the empty text",
         kGradOptions,
         {text(""), doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not ''."},
        {"name a complex number",
         kGradOptions,
         {complex, doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not a 3x1 complex double array."},
        {"name a cell",
         kGradOptions,
         {cellName, doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not a 1x2 cell array."},
        {"name a struct",
         kGradOptions,
         {structName, doubles(w, 3, 1)},
         "plumeGrid:options",
         weightsOnly + ", not a struct, function handle or object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The operand must be valid so that the options are the only mistake: 12 rows for G, and 3
        // for Y with the default flag of 1.
        Call call(c.form, c.form.operand == Operand::G ? 12 : 3);
        call.in.insert(call.in.end(), c.options.begin(), c.options.end());
        expectFailure(decode(c.form, 1, call.in), c.id, c.message);
    }
    // Every weight is checked, many samples' too: a NaN or an infinity at the
    // start, the end or inside the blocks the check reads at once is refused,
    // finite extremes are not.
    const std::size_t n = 2 * 1024 + 5;
    const std::vector<double> x(n, 0.5);
    // The 2053 weights are two runs of 1024 and a tail of 5. The positions are the first weight,
    // the last of the first run, index 1724 inside the second run and index 2052 at the very end
    // of the tail.
    for (std::size_t at : {std::size_t{0}, std::size_t{1023}, std::size_t{1024 + 700}, n - 1})
        for (double bad :
             {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(::testing::Message() << "non-finite weight at " << at);
            std::vector<double> many(n, 1.0 / static_cast<double>(n));
            many[at] = bad;
            // The fixture's own three samples are replaced by records of n elements, because the
            // number of weights is checked against TD before their values are looked at.
            Call call(kDensityOptions, 3);
            call.in[0] = doubles(x, n, 1);
            call.in[1] = doubles(x, n, 1);
            call.in.push_back(text("Weights"));
            call.in.push_back(doubles(many, n, 1));
            expectFailure(decode(kDensityOptions, 1, call.in), "plumeGrid:weights", kFinite);
        }
    // Every weight is finite, but adding two of them would already overflow to infinity. A check
    // that judged the weights by their plain sum would refuse this call, so it has to be accepted
    // here. The one tiny negative value covers the other end of the range.
    std::vector<double> extremes(n, std::numeric_limits<double>::max());
    extremes[1500] = -std::numeric_limits<double>::denorm_min();
    Call finite(kDensityOptions, 3);
    finite.in[0] = doubles(x, n, 1);
    finite.in[1] = doubles(x, n, 1);
    finite.in.push_back(text("Weights"));
    finite.in.push_back(doubles(extremes, n, 1));
    const ArgumentResult accepted = decode(kDensityOptions, 1, finite.in);
    ASSERT_TRUE(accepted.ok) << messageOf(accepted);
    EXPECT_EQ(accepted.call.weights, extremes.data());

    // A module without options keeps its count rule; plumeGrid its text.
    Call density(kDensity);
    density.in.push_back(text("Weights"));
    density.in.push_back(doubles(w, 3, 1));
    expectFailure(decode(kDensity, 1, density.in), "plumeGrid:nargin", "Need 8 input arguments.");
    // Fewer than the positional arguments: the count rule's text.
    expectFailure(plumegrid::decodeArguments(kGradOptions, 1, 8, nullptr, kIndex32),
                  "plumeGrid:nargin", "Need 9 input arguments.");
    // 'both': Y has 2 N rows for flag >= 0.
    Call multiply(kMultiplyOptions, 3);
    multiply.in.push_back(text("Variables"));
    multiply.in.push_back(text("both"));
    expectFailure(decode(kMultiplyOptions, 1, multiply.in), "plumeGrid:productRows",
                  "Y must have 2 * numel(TD) = 6 rows when flag >= 0 and Variables is 'both', "
                  "not 3.");
}

// The weights' class and count come after the grid and operand rules, their
// finiteness (which reads them) after every size rule and the samples'
// fetch; an accepted call's weights are fetched whole, last.
TEST(ArgumentRules, WeightsAreFetchedLastAndWhole) {
    // The NaN is in the last place, so it is found only if the weights are read to the end, and a
    // call with these weights that fails earlier must fail for another reason.
    const std::vector<double> w = {0.25, -1.0, std::nan("")};
    // Two mistakes at once: a negative tdCount, and one weight for three samples. The grid's error
    // must win, which places the weight count after the grid rules.
    Call badGrid(kGradOptions, 12);
    badGrid.grid[2] = -1.0;
    badGrid.in.push_back(text("Weights"));
    badGrid.in.push_back(doubles({1.0}, 1, 1));
    expectFailure(decode(kGradOptions, 1, badGrid.in), "plumeGrid:badCount",
                  "tdCount must be a finite, non-negative number.");

    Call tooLarge(kMultiplyOptions, 3);
    tooLarge.in[8] = unbacked(3, std::size_t(1) << 40); // J * Y of 2^40 columns
    tooLarge.in.push_back(text("Weights"));
    tooLarge.in.push_back(doubles(w, 3, 1));
    EXPECT_EQ(std::string(decode(kMultiplyOptions, 1, tooLarge.in).failure.identifier),
              "plumeGrid:outputTooLarge");

    // Also notes, at the moment of each fetch, whether the rules ask for the whole array or only
    // for what a scalar needs.
    struct Recorder {
        std::vector<int> positions;
        std::vector<bool> whole;
    } log;
    const plumegrid::DataSource source{[](const void* context, int position, HostArray& record) {
                                           auto* r =
                                               static_cast<Recorder*>(const_cast<void*>(context));
                                           r->positions.push_back(position);
                                           r->whole.push_back(record.whole);
                                       },
                                       &log};
    Call call(kMultiplyOptions, 3);
    call.in.push_back(text("Weights"));
    call.in.push_back(doubles(w, 3, 1));
    const ArgumentResult r = plumegrid::decodeArguments(kMultiplyOptions, 1, int(call.in.size()),
                                                        call.in.data(), kIndex64, source);
    expectFailure(r, "plumeGrid:weights", kFinite);
    // Input 10, the option's name, comes first because it decides what the remaining inputs mean.
    // The grid, the flag, the samples and Y follow, and input 11, the weights, is last. All twelve
    // are fetched although the call is refused, as finding the NaN needs the data.
    const std::vector<int> order = {10, 2, 3, 4, 5, 6, 7, 9, 0, 1, 8, 11};
    EXPECT_EQ(log.positions, order);
    // In the order of the fetches: the option's name, the six grid values and the flag are asked
    // for in part, while TD, RD, Y and the weights are needed as complete arrays.
    const std::vector<bool> whole = {false, false, false, false, false, false,
                                     false, false, true,  true,  true,  true};
    EXPECT_EQ(log.whole, whole);
}

// Each dimension of every output and working buffer against the host's
// index, in the same table as the element counts: an output with no
// elements may still have a dimension past it (a zero on the other axis),
// which a 32-bit host cannot make. The calls of a fuzz run and of the
// stand-in host: no samples, an empty or one-cell grid, 2^31 columns.
TEST(ArgumentRules, EveryDimensionFitsTheHostIndex) {
    constexpr ModuleForm kMultiplyBoth{"plumeGridJacobianMultiply", Operand::YAndFlag, 1, 0,
                                       plumegrid::kVariables};
    // The first value that a 32-bit index cannot hold and the last one that it can.
    const std::uint64_t past = std::uint64_t(1) << 31, last = past - 1;
    const std::string dimension = " must be at most 2^31 - 1 (the host's largest dimension).";
    struct Case {
        const char* name;
        ModuleForm form;
        double flag;
        bool both;
        std::size_t samples, tdCount, operandRows;
        std::uint64_t columns;
        const char* message; // under a 32-bit index; empty: accepted
    };
    // The last group varies the rows instead. With 'both', 2^30 samples make 2 * 2^30 = 2^31 rows
    // and are refused, one sample fewer is accepted, and so are 2^30 samples when only TD is a
    // variable. Their zero columns keep the element count at 0, so no other rule interferes.
    const Case cases[] = {
        {"interp, empty grid, 2^31 columns", kInterp, 0, false, 0, 0, 0, past,
         "columns(F) = 2147483648"},
        {"interp, one cell, 2^31 columns", kInterp, 0, false, 0, 1, 1, past,
         "columns(F) = 2147483648"},
        {"interp, 2^31 - 1 columns", kInterp, 0, false, 0, 1, 1, last, ""},
        {"grad, empty grid, 2^31 columns", kGrad, 0, false, 0, 0, 0, past,
         "columns(G) = 2147483648"},
        {"grad, one cell, 2^31 columns", kGrad, 0, false, 0, 1, 1, past, "columns(G) = 2147483648"},
        {"grad, 2^31 - 1 columns", kGrad, 0, false, 0, 1, 1, last, ""},
        {"J * Y, empty grid", kMultiplyBoth, 1, false, 0, 0, 0, past, "columns(Y) = 2147483648"},
        {"J * Y, empty grid, both", kMultiplyBoth, 1, true, 0, 0, 0, past,
         "columns(Y) = 2147483648"},
        {"J' * (J * Y), no samples", kMultiplyBoth, 0, false, 0, 0, 0, past,
         "columns(Y) = 2147483648"},
        {"J' * Y, one cell", kMultiplyBoth, -1, false, 0, 1, 1, past, "columns(Y) = 2147483648"},
        {"J' * Y, one cell, both", kMultiplyBoth, -1, true, 0, 1, 1, past,
         "columns(Y) = 2147483648"},
        {"J' * Y, 2^31 - 1 columns", kMultiplyBoth, -1, true, 0, 1, 1, last, ""},
        // 2 N rows of [J_TD, J_RD]' * Y: past the index from 2^30 samples.
        {"J' * Y, both, 2^30 samples", kMultiplyBoth, -1, true, std::size_t(1) << 30, 1, 1, 0,
         "2 * numel(TD) = 2147483648"},
        {"J' * Y, both, 2^30 - 1 samples", kMultiplyBoth, -1, true, (std::size_t(1) << 30) - 1, 1,
         1, 0, ""},
        {"J' * Y, TD, 2^30 samples", kMultiplyBoth, -1, false, std::size_t(1) << 30, 1, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.columns > std::numeric_limits<std::size_t>::max()) continue; // 32-bit build
        Call call(c.form);
        call.in[0] = unbacked(c.samples, 1);
        call.in[1] = unbacked(c.samples, 1);
        call.grid[2] = double(c.tdCount);
        // An empty grid has both counts at 0; otherwise rdCount is 1 and tdCount gives the number
        // of cells.
        call.grid[5] = c.tdCount == 0 ? 0.0 : 1.0;
        call.in[8] = unbacked(c.operandRows, std::size_t(c.columns));
        call.flag = c.flag;
        if (c.both) {
            call.in.push_back(text("Variables"));
            call.in.push_back(text("both"));
        }
        // Each case also runs with a 64-bit index, under which all of them must pass. This shows
        // that a refusal comes from the host's index and not from a fixed bound.
        for (const plumegrid::HostLimits& limits : {plumegrid::HostLimits(kIndex32, kBytes64),
                                                    plumegrid::HostLimits(kIndex64, kBytes64)}) {
            FetchLog log;
            const ArgumentResult r = plumegrid::decodeArguments(
                c.form, 1, int(call.in.size()), call.in.data(), limits, log.source());
            const bool refused = c.message[0] != '\0' && limits.indexMax == kIndex32;
            if (refused) {
                expectFailure(r, "plumeGrid:outputTooLarge", c.message + dimension);
            } else {
                EXPECT_TRUE(r.ok) << messageOf(r) << " under " << limits.indexMax;
            }
            for (int p : {0, 1, 8})
                EXPECT_EQ(log.fetched(p), !refused && c.samples > 0) << "input " << p;
        }
    }
}

// ---- 'Threads' ----

namespace {

constexpr ModuleForm kInterpThreads{"plumeGridInterp", Operand::F, 1, 0, plumegrid::kThreads};
constexpr ModuleForm kDensityThreads{"plumeGridDensity", Operand::None, 2, 2,
                                     plumegrid::kWeights | plumegrid::kThreads};

// A scalar of an integer class holding v.
template <typename T> HostArray integer(HostClass type, const T& v) {
    HostArray a;
    a.type = type;
    a.rows = a.cols = a.elements = 1;
    a.data = &v;
    return a;
}

} // namespace

// Covers the accepted values, the default, the refused values and the naming rules of the option.
// A thread count is a request, so values beyond the largest supported one are lowered to it and
// not refused.
TEST(ArgumentRules, ThreadsIsAPositiveIntegerInADoubleOrIntegerScalar) {
    const double one = 1, three = 3, big = 1e300;
    const std::int8_t int8 = 7;
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    // The last two entries, 2^64 - 1 and 1e300, are both whole and positive, and both give
    // kMostThreadsOption. The second is far outside any integer type, so the limit has to be
    // applied before the conversion to unsigned.
    const struct {
        HostArray value;
        unsigned threads;
    } accepted[] = {{scalar(one), 1},
                    {scalar(three), 3},
                    {integer(HostClass::Int8, int8), 7},
                    {integer(HostClass::Uint64, huge), plumegrid::kMostThreadsOption},
                    {scalar(big), plumegrid::kMostThreadsOption}};
    for (const auto& c : accepted) {
        Call call(kInterpThreads);
        call.in.push_back(text("tHrEaDs"));
        call.in.push_back(c.value);
        const ArgumentResult r = decode(kInterpThreads, 1, call.in);
        ASSERT_TRUE(r.ok) << messageOf(r);
        EXPECT_EQ(r.call.threads, c.threads);
    }
    // Without the option: 0, the default.
    const ArgumentResult plain = decode(kInterpThreads, 1, Call(kInterpThreads).in);
    ASSERT_TRUE(plain.ok);
    // Zero in the decoded call means that the option was not given. That is why a user's own 0 is
    // refused below: it could not be told apart from the default.
    EXPECT_EQ(plain.call.threads, 0u);

    const std::string rule = "Threads must be a real double or integer scalar with a positive "
                             "integer value (the number of threads to use), not ";
    const double zero = 0, half = 2.5, minus = -1, nan = std::nan(""),
                 inf = std::numeric_limits<double>::infinity();
    const std::int32_t negative = -4;
    const std::vector<double> two = {1.0, 2.0};
    // Copies of valid scalars, each with one property changed below. The data behind the single
    // and the logical record are still a double, which does no harm because the class is refused
    // before any value is read.
    HostArray single = scalar(three), logical = scalar(one), complex = scalar(three),
              sparse = scalar(three), empty = doubles({}, 0, 0);
    single.type = HostClass::Single;
    logical.type = HostClass::Logical;
    complex.complex = true;
    sparse.sparse = true;
    // Marks the stored 3 as element (1, 1), so the sparse record has a valid value and is refused
    // for its storage alone. The multiply flag, by contrast, may be sparse.
    sparse.firstStored = true;
    // The message shows what was given: the number itself when only the value is wrong, the shape
    // and class when the array is of the wrong kind, and quoted text for characters. Text "4" is
    // not converted to a number.
    const struct {
        const char* name;
        HostArray value;
        std::string given;
    } refused[] = {
        {"zero", scalar(zero), "0."},
        {"a fraction", scalar(half), "2.5."},
        {"negative", scalar(minus), "-1."},
        {"NaN", scalar(nan), "NaN."},
        {"Inf", scalar(inf), "Inf."},
        {"a negative integer", integer(HostClass::Int32, negative), "-4."},
        {"two elements", doubles(two, 1, 2), "a 1x2 double array."},
        {"empty", empty, "a 0x0 double array."},
        {"single", single, "a 1x1 single array."},
        {"logical", logical, "a 1x1 logical array."},
        {"complex", complex, "a 1x1 complex double array."},
        {"sparse", sparse, "a 1x1 sparse double array."},
        {"text", text("4"), "'4'."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Both forms must report the same error, whether 'Threads' is their only option or one of
        // two.
        for (const ModuleForm& form : {kInterpThreads, kDensityThreads}) {
            Call call(form);
            call.in.push_back(text("Threads"));
            call.in.push_back(c.value);
            expectFailure(decode(form, 1, call.in), "plumeGrid:threads", rule + c.given);
        }
    }
    // Its name once, among the module's options.
    Call twice(kDensityThreads);
    // The two spellings differ in case but are the same option. The message quotes the second one,
    // as the user typed it.
    for (int k = 0; k < 2; ++k) {
        twice.in.push_back(text(k ? "THREADS" : "threads"));
        twice.in.push_back(scalar(three));
    }
    expectFailure(decode(kDensityThreads, 1, twice.in), "plumeGrid:options",
                  "Option names must be 'Weights' or 'Threads' (each given once): 'THREADS' is "
                  "given twice.");
    // 'Weights' is a valid name elsewhere but not for this form, and its message lists only the
    // option that the form does take.
    Call other(kInterpThreads);
    other.in.push_back(text("Weights"));
    other.in.push_back(scalar(three));
    expectFailure(decode(kInterpThreads, 1, other.in), "plumeGrid:options",
                  "The option name must be 'Threads' (given once), not 'Weights'.");
}
