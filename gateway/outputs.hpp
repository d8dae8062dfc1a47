// Output memory for the MEX modules: arrays whose every element the kernel
// writes are obtained without the host's zeroing, through the host's allocator
// only.
//
// Why: for a call with a million samples, much of the time a host takes to
// create the outputs the usual way goes into zeroing them, only for the kernel
// to overwrite every byte. Here the buffers come from mxMalloc
// (uninitialised) and are set into an array that the host owns from then on,
// exactly as an array it created itself.
//
// No huge-page advice: it made calls made back to back several times faster,
// but calls after an idle 1.5 s up to 2.6 times slower than without it, on a
// virtual machine that takes back the guest's free memory (README, "Memory").
//
// Failure: mxMalloc, mxCreate* and the like raise the host's own out-of-memory
// error (GNU Octave's without an identifier) and never return. So that a
// caller can catch it as plumeGrid:outOfMemory, each request of a megabyte or
// more is first put to the system (requireGranted): one it refuses is raised
// as that, with the bytes asked for, before the host is asked; what the host
// still refuses after that is its own error. Memory from mxMalloc that is
// still the module's when an error is raised is freed by the host at the end
// of the call, and so are the arrays created so far; nothing here holds
// anything the host does not know of.
// The one ordering rule: an array never holds freed data, even for a moment
// (the host would free it again), so new data are set before old data are
// freed.
#pragma once

#include "host_api.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace plumegrid {
namespace outputs {

namespace detail {

// count elements of elementBytes each, or SIZE_MAX when that does not fit
// size_t: no allocator has that much, so the host raises its own error.
inline std::size_t bytesFor(std::size_t count, std::size_t elementBytes) {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    return count > most / elementBytes ? most : count * elementBytes;
}

[[noreturn]] inline void outOfMemory(std::size_t bytes) {
    mexErrMsgIdAndTxt("plumeGrid:outOfMemory", "Out of memory: %zu bytes asked for.", bytes);
    std::abort(); // not reached: the error call does not return
}

// Whether the system grants `bytes` now, as it would the host's allocator (a
// block this large is a mapping of its own): a mapping of that size, made
// and dropped untouched, so it costs no pages.
inline bool systemGrants(std::size_t bytes) {
#if defined(__unix__) || defined(__APPLE__)
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
#else
    void* p = std::malloc(bytes);
    std::free(p);
    return p != nullptr;
#endif
}

// Smaller requests go to the host directly: a refusal is then all but
// impossible, and the probe would cost a small call more than it could save.
constexpr std::size_t kProbedBytes = std::size_t(1) << 20;

inline void requireGranted(std::size_t bytes) {
    if (bytes >= kProbedBytes && !systemGrants(bytes)) outOfMemory(bytes);
}

// Hosts raise their own error when mxMalloc fails inside a module; a null
// return (the documented behaviour outside one) must still not be written to.
inline void* hostMalloc(std::size_t bytes) {
    requireGranted(bytes);
    void* p = mxMalloc(bytes);
    if (!p && bytes > 0) outOfMemory(bytes);
    return p;
}

} // namespace detail

// A real full double m x n matrix whose data are left as the host's allocator
// hands them out: the caller writes every element before returning.
inline mxArray* createFullOutput(std::size_t m, std::size_t n) {
    detail::requireGranted(detail::bytesFor(m * n, sizeof(double))); // m * n: within the rules
    return mxCreateUninitNumericMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n),
                                       mxDOUBLE_CLASS, mxREAL);
}

struct SparseOutput {
    mxArray* array;
    double* values;    // nzmax
    mwIndex* rows;     // nzmax
    mwIndex* colStart; // n + 1
    std::size_t nzmax;
};

// A real sparse double m x n matrix with room for nzmax entries, as
// mxCreateSparse(m, n, nzmax, mxREAL) makes it, except that values, row
// numbers and column starts are left unwritten: the caller writes all nzmax
// values and rows and all n + 1 column starts before returning.
inline SparseOutput createSparseOutput(std::size_t m, std::size_t n, std::size_t nzmax) {
    if (nzmax == 0) {
        // Nothing worth saving; the host's own array, as before.
        mxArray* a = mxCreateSparse(static_cast<mwSize>(m), static_cast<mwSize>(n), 0, mxREAL);
        return {a, mxGetPr(a), mxGetIr(a), mxGetJc(a), 0};
    }
    // The big buffers first: if one of them fails, the host frees the others.
    auto* values =
        static_cast<double*>(detail::hostMalloc(detail::bytesFor(nzmax, sizeof(double))));
    auto* rows =
        static_cast<mwIndex*>(detail::hostMalloc(detail::bytesFor(nzmax, sizeof(mwIndex))));
    auto* colStart =
        static_cast<mwIndex*>(detail::hostMalloc(detail::bytesFor(n + 1, sizeof(mwIndex))));
    // With no columns the host writes only one column start.
    mxArray* a = mxCreateSparse(static_cast<mwSize>(m), 0, 1, mxREAL);
    double* oldValues = mxGetPr(a);
    mwIndex* oldRows = mxGetIr(a);
    mwIndex* oldColStart = mxGetJc(a);
    mxSetPr(a, values);
    mxSetIr(a, rows);
    mxSetJc(a, colStart);
    mxSetN(a, static_cast<mwSize>(n));
    mxSetNzmax(a, static_cast<mwSize>(nzmax));
    mxFree(oldValues);
    mxFree(oldRows);
    mxFree(oldColStart);
    return {a, values, rows, colStart, nzmax};
}

// Working memory for one call, through the host's allocator (so that the host
// reclaims it if the call ends in an error). Uninitialised; the caller frees it
// with mxFree before returning.
template <typename T> T* allocateScratch(std::size_t count) {
    return static_cast<T*>(detail::hostMalloc(detail::bytesFor(count, sizeof(T))));
}

} // namespace outputs
} // namespace plumegrid
