// The host adapter a module is built for, chosen by its build: the native GNU
// Octave interface (PLUMEGRID_OCTAVE_NATIVE, an oct-file) or the MEX interface
// of "mex.h" (MATLAB, Octave's MEX layer, the test stand-in). Either defines
// PLUMEGRID_MODULE(name, body), the module's entry point, which runs
// body(host) with an adapter that offers:
//
//   outputCount()                      outputs the caller asked for
//   arguments(form)                    the decoded call (a rejected one is
//                                      raised through the host) without the
//                                      data of TD, RD and the operand; a
//                                      module's form is its row in
//                                      gateway/modules.hpp
//   inputData(call)                    that call with those data, fetched
//                                      once the outputs exist (a lazy input
//                                      is built then)
//   fullOutput(slot, m, n)             an unwritten real double m x n output
//   sparseOutput(slot, m, n, nzmax)    an unwritten real sparse output (view)
//   keepStored(slot, view, stored)     keep that output's first entries, in
//                                      its room or shrunk (sparse_room.hpp)
//   scratch<T>(count), release(p)      uninitialised working memory
//
// and, below, workersOf(form, call), the workers a call takes, and
// kernelScratch(host, call, kernel, workers), the scratch a kernel call can
// use. Workers start inside the kernel call, after every allocation, and are
// joined before it returns; they never call the host.
//
// The kernel writes every element it is handed, so nothing is zeroed first.
#pragma once

#if defined(PLUMEGRID_OCTAVE_NATIVE)
#include "octave_host.hpp"
#else
#include "mex_host.hpp"
#endif

#include "modules.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/plan.hpp"

#include <cstddef>

namespace plumegrid::gateway {

// The workers of a call: its 'Threads' value, or the default
// (dispatch::defaultThreads) without one; 1 for a module without the option
// (plumeGrid). The kernel takes fewer where the call is too small to share.
inline unsigned workersOf(const ModuleForm& form, const DecodedCall& call) {
    if (!(form.options & kThreads)) return 1;
    return call.threads > 0 ? call.threads : dispatch::defaultThreads();
}

// The scratch a kernel call with these workers can use (dispatch::scratchSize),
// or null when it uses none, as for most single-threaded calls: the kernel
// gives the same bits either way. The caller releases it before returning.
template <typename Host>
double* kernelScratch(Host& host, const SplineCall& call, dispatch::Kernel kernel,
                      unsigned workers = 1) {
    const std::size_t count = dispatch::scratchSize(call, kernel, workers);
    return count > 0 ? host.template scratch<double>(count) : nullptr;
}

} // namespace plumegrid::gateway
