// What the tests that call a module through the 32-bit stand-in host share:
// forming the calls, and checking what comes back, output by output and bit
// for bit, or as a rejection that created nothing.
#pragma once

#include "matlab_standin.hpp"
#include "plumegrid/call.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plumegrid::testing {

inline std::vector<const mxArray*> raw(const std::vector<matlab_standin::Array>& args) {
    std::vector<const mxArray*> out;
    for (const matlab_standin::Array& a : args)
        out.push_back(a.get());
    return out;
}

// TD, RD and the six grid scalars.
inline std::vector<matlab_standin::Array> gridCall(matlab_standin::Array td,
                                                   matlab_standin::Array rd, double tdLo,
                                                   double tdHi, double tdCount, double rdLo,
                                                   double rdHi, double rdCount) {
    std::vector<matlab_standin::Array> args;
    args.push_back(std::move(td));
    args.push_back(std::move(rd));
    for (double v : {tdLo, tdHi, tdCount, rdLo, rdHi, rdCount})
        args.push_back(matlab_standin::makeScalar(v));
    return args;
}

inline std::vector<matlab_standin::Array> gridCall(matlab_standin::Array td,
                                                   matlab_standin::Array rd, const GridSpec& g) {
    return gridCall(std::move(td), std::move(rd), g.tdLo, g.tdHi, double(g.tdCount), g.rdLo, g.rdHi,
                    double(g.rdCount));
}

inline bool sameBits(const void* a, const void* b, std::size_t bytes) {
    return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

// What a module should return, from the kernel called directly: the density
// and the Jacobian's stored entries, all of them.
struct Expected {
    std::vector<double> density, values;
    std::vector<std::int32_t> rows, colStart;
};

// A real full column of the density's bits.
inline void expectDensityOutput(const mxArray* out, const std::vector<double>& density) {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(matlab_standin::classOf(out), mxDOUBLE_CLASS);
    EXPECT_FALSE(matlab_standin::isSparse(out));
    EXPECT_EQ(matlab_standin::rowsOf(out), density.size());
    EXPECT_EQ(matlab_standin::colsOf(out), 1u);
    EXPECT_TRUE(sameBits(mxGetPr(out), density.data(), density.size() * sizeof(double)));
}

// A real sparse rows x samples matrix of room nzmax holding exactly e's
// column starts, row numbers and value bits.
inline void expectJacobianOutput(const mxArray* out, const Expected& e, std::size_t rows,
                                 std::size_t nzmax) {
    ASSERT_NE(out, nullptr);
    const std::size_t n = e.colStart.size() - 1;
    EXPECT_TRUE(matlab_standin::isSparse(out));
    EXPECT_EQ(matlab_standin::classOf(out), mxDOUBLE_CLASS);
    EXPECT_EQ(matlab_standin::rowsOf(out), rows);
    EXPECT_EQ(matlab_standin::colsOf(out), n);
    EXPECT_EQ(matlab_standin::nzmaxOf(out), nzmax);
    EXPECT_TRUE(sameBits(mxGetJc_700(out), e.colStart.data(), (n + 1) * sizeof(std::int32_t)));
    EXPECT_TRUE(sameBits(mxGetIr_700(out), e.rows.data(), e.rows.size() * sizeof(std::int32_t)));
    EXPECT_TRUE(sameBits(mxGetPr(out), e.values.data(), e.values.size() * sizeof(double)));
}

// Raised by the module with this identifier and exact text, before any
// output was created.
inline void expectRejected(const matlab_standin::CallResult& r, const std::string& id,
                           const std::string& message) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, id);
    EXPECT_EQ(r.errorMessage, message);
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_EQ(r.unbackedDataFetches, 0u);
}

// A call the rules let through to the allocation, refused there: by the
// stand-in's budget (its own error) or, for a request the system would not
// grant either (beyond the machine's memory), by the module's probe of it
// (gateway/outputs.hpp) first.
inline bool refusedAtAllocation(const matlab_standin::CallResult& r) {
    return !r.ok &&
           (r.errorId == matlab_standin::kOutOfMemoryId || r.errorId == "plumeGrid:outOfMemory");
}

// A valid call spoilt in one way, and the error that must come of it.
struct BadCase {
    std::string name;
    int nlhs;
    std::function<void(std::vector<matlab_standin::Array>&)> spoil;
    std::string id, message;
};

} // namespace plumegrid::testing
