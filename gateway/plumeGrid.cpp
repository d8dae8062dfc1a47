// plumeGrid host entry point: [density, jacobian] = plumeGrid(TD, RD, tdLo, tdHi,
// tdCount, rdLo, rdHi, rdCount).
//
// The one source serves every host. The build picks the host's "mex.h": GNU
// Octave's (64-bit mwIndex), MATLAB's with its 32-bit index interface, or the
// test stand-in's 32-bit one. Every check runs before the first output is
// created, and each error call leaves this function for good, so nothing here
// may own a resource or need a destructor.

#if defined(__GNUC__)
// The module is built with hidden visibility; only mexFunction, declared in the
// host header, is exported.
#pragma GCC visibility push(default)
#endif
#include "mex.h"
#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#include "density.hpp"
#include "outputs.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace {

static_assert(std::is_signed<mwIndex>::value && (sizeof(mwIndex) == sizeof(std::int32_t) ||
                                                 sizeof(mwIndex) == sizeof(std::int64_t)),
              "plumeGrid needs a signed 32- or 64-bit mwIndex (MATLAB: -compatibleArrayDims)");
using HostIndex =
    std::conditional_t<sizeof(mwIndex) == sizeof(std::int32_t), std::int32_t, std::int64_t>;

constexpr std::uint64_t kInt32Max = 2147483647u;
const char* const kArgName[8] = {"TD", "RD", "tdLo", "tdHi", "tdCount", "rdLo", "rdHi", "rdCount"};

// Checked messages read "<argument> <rule>"; the identifier lets callers catch them.
void fail(const char* id, const char* argument, const char* rule) {
    mexErrMsgIdAndTxt(id, "%s %s", argument, rule);
}

// Reading another class's data as doubles reads the wrong bytes, or past the end.
void requireRealFullDouble(const mxArray* a, int position) {
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) {
        fail("plumeGrid:sampleType", kArgName[position],
             "must be a real, full (non-sparse) double array.");
    }
}

// Only the first element of a grid argument is read, so it must exist.
void requireScalarLike(const mxArray* a, int position) {
    if (mxIsEmpty(a) || !(mxIsNumeric(a) || mxIsLogical(a))) {
        fail("plumeGrid:gridArgument", kArgName[position],
             "must be a non-empty numeric or logical value.");
    }
}

// Node count: truncated toward zero, as the kernel's unsigned 64-bit count.
// Converting NaN, an infinity or a negative value to an unsigned integer is
// undefined, and node numbers are int32, so both are tested on the double.
std::uint64_t readCount(const mxArray* a, int position) {
    const double c = mxGetScalar(a);
    if (!(c >= 0.0) || c == std::numeric_limits<double>::infinity()) {
        fail("plumeGrid:badCount", kArgName[position], "must be a finite, non-negative number.");
    }
    if (c >= 2147483648.0) {
        fail("plumeGrid:countTooLarge", kArgName[position],
             "must be below 2^31 (node numbers are 32-bit).");
    }
    return static_cast<std::uint64_t>(c);
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 8) {
        mexErrMsgTxt("Need 8 input arguments.");
    }
    const std::size_t sampleCount = mxGetNumberOfElements(prhs[0]);
    if (sampleCount != mxGetNumberOfElements(prhs[1])) {
        mexErrMsgTxt("TD and RD must have same number of elements");
    }

    requireRealFullDouble(prhs[0], 0);
    requireRealFullDouble(prhs[1], 1);
    if (sampleCount > kInt32Max) {
        fail("plumeGrid:tooManySamples", "TD", "must have fewer than 2^31 elements.");
    }
    for (int position = 2; position < 8; ++position)
        requireScalarLike(prhs[position], position);

    const double* TD = mxGetPr(prhs[0]);
    const double* RD = mxGetPr(prhs[1]);
    const double tdLo = mxGetScalar(prhs[2]);
    const double tdHi = mxGetScalar(prhs[3]);
    const std::uint64_t tdCount = readCount(prhs[4], 4);
    const double rdLo = mxGetScalar(prhs[5]);
    const double rdHi = mxGetScalar(prhs[6]);
    const std::uint64_t rdCount = readCount(prhs[7], 7);

    // Masked slots point at node 0, which an empty axis does not have.
    if (sampleCount > 0 && tdCount == 0) {
        fail("plumeGrid:emptyGrid", "tdCount", "must be at least 1 when there are samples.");
    }
    if (sampleCount > 0 && rdCount == 0) {
        fail("plumeGrid:emptyGrid", "rdCount", "must be at least 1 when there are samples.");
    }
    // Both counts are below 2^31, so the product cannot overflow 64 bits.
    const std::uint64_t cellCount = tdCount * rdCount;
    if (cellCount > kInt32Max) {
        fail("plumeGrid:gridTooLarge", "tdCount * rdCount",
             "must not exceed 2147483647 grid cells (row numbers are 32-bit).");
    }
    const bool wantJacobian = nlhs >= 2;
    const std::uint64_t capacity = 16 * static_cast<std::uint64_t>(sampleCount);
    if (wantJacobian &&
        capacity > static_cast<std::uint64_t>(std::numeric_limits<HostIndex>::max())) {
        fail("plumeGrid:jacobianTooLarge", "TD",
             "has too many samples for the Jacobian output (16 entries each must fit the host's "
             "sparse index).");
    }

    // The kernel writes every element of both outputs.
    plhs[0] = plumegrid::outputs::createFullOutput(cellCount, 1);
    double* density = mxGetPr(plhs[0]);
    if (!wantJacobian) {
        plumegrid::splineDensity(TD, RD, sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount,
                                 density);
        return;
    }

    const plumegrid::outputs::SparseOutput out =
        plumegrid::outputs::createSparseOutput(cellCount, sampleCount, capacity);
    plhs[1] = out.array;
    const plumegrid::BasicSparseView<HostIndex> jacobian{
        out.values,
        reinterpret_cast<HostIndex*>(out.rows),
        reinterpret_cast<HostIndex*>(out.colStart),
        static_cast<HostIndex>(capacity),
        static_cast<HostIndex>(cellCount),
        static_cast<HostIndex>(sampleCount),
    };
    plumegrid::splineDensityJacobian(TD, RD, sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount,
                                     density, jacobian);
}
