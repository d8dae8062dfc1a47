// The host side of the argument rules, shared by every module: describe each
// input to the host-neutral rules (gateway/arguments.hpp) and raise their
// verdict through the host. Each module's build supplies its host's header
// (host_api.hpp) and index width.
#pragma once

#include "host_api.hpp"
#include "outputs.hpp"

#include "arguments.hpp"

#include <cstdint>
#include <limits>
#include <type_traits>

namespace plumegrid::gateway {

static_assert(std::is_signed<mwIndex>::value && (sizeof(mwIndex) == sizeof(std::int32_t) ||
                                                 sizeof(mwIndex) == sizeof(std::int64_t)),
              "plumeGrid needs a signed 32- or 64-bit mwIndex (MATLAB: -compatibleArrayDims)");
using HostIndex =
    std::conditional_t<sizeof(mwIndex) == sizeof(std::int32_t), std::int32_t, std::int64_t>;

// The host's class ids from Double to Char, in HostClass order.
constexpr mxClassID kClassIds[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,    mxUINT8_CLASS,
                                   mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS,   mxUINT32_CLASS,
                                   mxINT64_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS};

inline HostClass hostClass(mxClassID id) {
    return id == mxCELL_CLASS ? HostClass::Cell : hostClassOf(id, kClassIds);
}

// What the rules need to know of an input before any of its data: class,
// shape and counts. GNU Octave answers these for a lazy range without
// building its elements.
inline HostArray describeHostArray(const mxArray* a) {
    HostArray h;
    h.type = hostClass(mxGetClassID(a));
    h.complex = mxIsComplex(a);
    h.sparse = mxIsSparse(a);
    h.dimCount = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    h.rows = mxGetM(a);
    h.cols = mxGetN(a);
    h.elements = mxGetNumberOfElements(a);
    return h;
}

// An input's data, fetched when the rules ask for them (DataSource). Of a
// complex array, the real part: with a separate-complex interface that pointer
// can make the host copy the array, which the rules ask only of the grid
// arguments (their real part is used); TD, RD and the operands are refused as
// complex before their data are fetched.
inline void fetchHostData(const mxArray* a, HostArray& h) {
    if (h.type == HostClass::Char) {
        // A row of at most kTextMax characters (an option's name or value).
        if (mxGetString(a, h.text, sizeof h.text) != 0) h.text[0] = '\0';
        return;
    }
    if (h.type == HostClass::Cell || h.type == HostClass::Other) return;
    // Asking for a lazy input's data builds it (GNU Octave's ranges), which
    // can fail like an output.
    if (h.whole) outputs::detail::requireGranted(outputs::detail::bytesFor(h.elements, 8));
    h.data = mxGetData(a);
    // Element (1, 1) is the first stored value only if column 1 stores a value
    // in row 1.
    if (h.sparse && h.elements > 0) h.firstStored = mxGetJc(a)[1] > 0 && mxGetIr(a)[0] == 0;
}

inline void raiseArgumentFailure(const ArgumentFailure& f) {
    if (f.argument[0] == '\0') {
        mexErrMsgIdAndTxt(f.identifier, "%s", f.rule);
    } else {
        mexErrMsgIdAndTxt(f.identifier, "%s %s", f.argument, f.rule);
    }
}

inline DataSource hostDataSource(const mxArray* prhs[], bool deferSamples) {
    return {[](const void* context, int k, HostArray& record) {
                fetchHostData(static_cast<const mxArray* const*>(context)[k], record);
            },
            prhs, deferSamples};
}

inline HostLimits hostLimits() {
    return HostLimits(static_cast<std::uint64_t>(std::numeric_limits<HostIndex>::max()));
}

// Applies the rules to a host call and returns the decoded call; a call that
// breaks one is raised through the host and never returns here. With
// deferSamples, TD's, RD's and the operand's data are left for readSamples.
inline DecodedCall readArguments(const ModuleForm& form, int nlhs, int nrhs, const mxArray* prhs[],
                                 bool deferSamples = false) {
    HostArray inputs[kMaxArgumentCount];
    const bool countRight = describable(form, nrhs);
    for (int k = 0; countRight && k < nrhs; ++k)
        inputs[k] = describeHostArray(prhs[k]);
    const ArgumentResult r =
        decodeArguments(form, nlhs, nrhs, inputs, hostLimits(), hostDataSource(prhs, deferSamples));
    if (!r.ok) raiseArgumentFailure(r.failure);
    return r.call;
}

// The call readArguments accepted with deferSamples, with the data of TD, RD
// and the operand (a lazy input is built here, after the module's outputs).
inline DecodedCall readSamples(const ModuleForm& form, const DecodedCall& call,
                               const mxArray* prhs[]) {
    HostArray inputs[kSharedArgumentCount + 1];
    const int count = form.operand == Operand::None ? 2 : kSharedArgumentCount + 1;
    for (int k = 0; k < count; ++k)
        inputs[k] = describeHostArray(prhs[k]);
    const ArgumentResult r = fetchSamples(form, call, inputs, hostDataSource(prhs, false));
    if (!r.ok) raiseArgumentFailure(r.failure);
    return r.call;
}

} // namespace plumegrid::gateway
