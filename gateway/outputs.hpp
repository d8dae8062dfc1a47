// Output memory for every module: arrays whose every element the kernel writes
// are obtained without the host's zeroing, through the host's allocator only,
// and large ones are backed by transparent huge pages where the system offers
// them.
//
// Why: for a call with a million samples, most of the time a host takes to
// create the outputs the usual way goes into zeroing them, page by 4 KiB page,
// only for the kernel to overwrite every byte. Here the buffers come from
// mxMalloc (uninitialised), are advised before their first write, and are set
// into an array that the host owns from then on, exactly as an array it created
// itself.
//
// Failure: mxMalloc, mxCreate* and the like raise the host's own out-of-memory
// error and never return. Memory from mxMalloc that is still the module's when
// that happens is freed by the host at the end of the call, and so are the
// arrays created so far; nothing here holds anything the host does not know of.
// The one ordering rule: an array never holds freed data, even for a moment
// (the host would free it again), so new data are set before old data are
// freed.
#pragma once

#include "host_api.hpp"

#include "dispatch.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <limits>

namespace plumegrid {
namespace outputs {

// Transparent huge pages on x86-64 and most AArch64 kernels.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;
// Buffers of this size or more always hold at least one whole huge page,
// wherever they start; on fresh memory the advice then writes them 1.6 to 4
// times faster (README, "Memory").
constexpr std::size_t kHugePageAdviceMinBytes = 2 * kHugePageBytes;

// The whole huge pages inside [address, address + bytes): empty (begin ==
// end) when there are none. Pages the buffer shares with other data are never
// advised.
struct AddressRange {
    std::uintptr_t begin;
    std::uintptr_t end;
};

constexpr AddressRange wholeHugePagesInside(std::uintptr_t address, std::size_t bytes) {
    const std::uintptr_t mask = kHugePageBytes - 1;
    const std::uintptr_t most = std::numeric_limits<std::uintptr_t>::max();
    if (bytes > most - mask || address > most - mask - bytes) return {0, 0};
    const std::uintptr_t begin = (address + mask) & ~mask;
    const std::uintptr_t end = (address + bytes) & ~mask;
    return begin < end ? AddressRange{begin, end} : AddressRange{0, 0};
}

// Advice only: where the system has no transparent huge pages, or says no,
// the buffer stays as it is, in 4 KiB pages.
inline void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugePageAdviceMinBytes) return;
    const AddressRange r = wholeHugePagesInside(reinterpret_cast<std::uintptr_t>(data), bytes);
    if (r.begin < r.end) {
        (void)madvise(reinterpret_cast<void*>(r.begin), r.end - r.begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

namespace detail {

// count elements of elementBytes each, or SIZE_MAX when that does not fit
// size_t: no allocator has that much, so the host raises its own error.
inline std::size_t bytesFor(std::size_t count, std::size_t elementBytes) {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    return count > most / elementBytes ? most : count * elementBytes;
}

// Hosts raise their own error when mxMalloc fails inside a module; a null
// return (the documented behaviour outside one) must still not be written to.
inline void* hostMalloc(std::size_t bytes) {
    void* p = mxMalloc(bytes);
    if (!p && bytes > 0) {
        mexErrMsgIdAndTxt("plumeGrid:outOfMemory", "Out of memory for a %zu-byte output.", bytes);
    }
    adviseHugePages(p, bytes);
    return p;
}

} // namespace detail

// A real full double m x n matrix whose data are left as the host's allocator
// hands them out: the caller writes every element before returning.
inline mxArray* createFullOutput(std::size_t m, std::size_t n) {
    mxArray* a = mxCreateUninitNumericMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n),
                                             mxDOUBLE_CLASS, mxREAL);
    adviseHugePages(mxGetPr(a), detail::bytesFor(m * n, sizeof(double)));
    return a;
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

// The scratch a kernel call can use (dispatch::scratchSize; none for most
// calls), through the host's allocator, freed when this goes out of scope.
// The kernel gives the same bits with or without it.
class KernelScratch {
  public:
    KernelScratch(const SplineCall& call, dispatch::Kernel kernel)
        : count_(dispatch::scratchSize(call, kernel)),
          data_(count_ > 0 ? allocateScratch<double>(count_) : nullptr) {}
    ~KernelScratch() {
        if (data_) mxFree(data_);
    }
    KernelScratch(const KernelScratch&) = delete;
    KernelScratch& operator=(const KernelScratch&) = delete;
    double* get() const { return data_; }

  private:
    std::size_t count_;
    double* data_;
};

} // namespace outputs
} // namespace plumegrid
