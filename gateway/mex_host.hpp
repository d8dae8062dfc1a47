// The MEX host adapter: a module's body (gateway/<module>.cpp) written once
// over a host adapter runs here on the host's "mex.h" interface (GNU Octave's,
// MATLAB's with its 32-bit index interface, the test stand-in's).
//
// An error call (argument rules, out of memory) leaves the module for good
// and, on some hosts, without unwinding the stack: so nothing here owns a
// resource or needs a destructor. Outputs and scratch come from the host's
// allocator (gateway/outputs.hpp), which reclaims them after an error.
#pragma once

#include "host_arrays.hpp"
#include "outputs.hpp"
#include "sparse_room.hpp"

#include "plumegrid/sparse_view.hpp"

#include <cstddef>

namespace plumegrid::gateway {

class MexHost {
  public:
    using Index = HostIndex;

    MexHost(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
        : nlhs_(nlhs), plhs_(plhs), nrhs_(nrhs), prhs_(prhs) {}

    int outputCount() const { return nlhs_; }

    // The decoded call without the data of TD, RD and the operand, which
    // inputData fetches once the outputs and scratch exist.
    DecodedCall arguments(const ModuleForm& form) {
        form_ = &form;
        return readArguments(form, nlhs_, nrhs_, prhs_, true);
    }
    DecodedCall inputData(const DecodedCall& call) const {
        return readSamples(*form_, call, prhs_);
    }

    // A real full double m x n output in slot `slot`, left unwritten: the
    // caller writes every element.
    double* fullOutput(int slot, std::size_t m, std::size_t n) {
        plhs_[slot] = outputs::createFullOutput(m, n);
        return mxGetPr(plhs_[slot]);
    }

    // A real sparse double m x n output with room for nzmax entries, left
    // unwritten: the caller writes every value and row and all column starts.
    BasicSparseView<Index> sparseOutput(int slot, std::size_t m, std::size_t n, std::size_t nzmax) {
        const outputs::SparseOutput out = outputs::createSparseOutput(m, n, nzmax);
        plhs_[slot] = out.array;
        return {out.values,
                reinterpret_cast<Index*>(out.rows),
                reinterpret_cast<Index*>(out.colStart),
                static_cast<Index>(nzmax),
                static_cast<Index>(m),
                static_cast<Index>(n)};
    }

    // The sparse output in `slot` keeps its first `stored` entries, in the
    // arrays the kernel wrote into (no copy here; GNU Octave copies nzmax
    // entries on return): nzmax stays their room while little of it is left
    // over (keptRoom), else becomes the stored count, at least one, as hosts
    // keep room for one. Unused room is zeroed (with nothing stored, the one
    // entry is a zero on row 0, past the column starts' count).
    void keepStored(int slot, const BasicSparseView<Index>& view, Index stored) {
        if (view.capacity == 0) return;
        const Index room = keptRoom(view.capacity, stored);
        zeroRoom(view.values, view.rowIndex, stored, room);
        if (room != view.capacity) mxSetNzmax(plhs_[slot], static_cast<mwSize>(room));
    }

    // Uninitialised working memory for this call; freed by release() before
    // the module returns (and by the host after an error).
    template <typename T> T* scratch(std::size_t count) {
        return outputs::allocateScratch<T>(count);
    }
    template <typename T> void release(T* scratch) { mxFree(scratch); }

  private:
    int nlhs_;
    mxArray** plhs_;
    int nrhs_;
    const mxArray** prhs_;
    const ModuleForm* form_ = nullptr;
};

} // namespace plumegrid::gateway

// The module's entry point on this interface: mexFunction runs body(host).
#define PLUMEGRID_MODULE(name, body)                                                               \
    void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {                 \
        plumegrid::gateway::MexHost host(nlhs, plhs, nrhs, prhs);                                  \
        body(host);                                                                                \
    }
