// The native GNU Octave host adapter: a module's body (gateway/<module>.cpp)
// written once over a host adapter runs here as an oct-file function.
//
// Why: Octave copies every output of a MEX module into an array of its own on
// return, which doubles a large call's peak memory and pays for the copy's
// fresh pages. Here the outputs are Octave's own arrays from the start (their
// memory from Octave's array allocator, not zeroed, as the kernel writes every
// element) and are returned as they are.
//
// Same behaviour as the module's MEX form in Octave, bit for bit: the same
// argument rules (gateway/arguments.hpp) on the same descriptions of the
// inputs, the same identifiers and texts (prefixed with the module's name, as
// Octave's MEX layer prefixes them), outputs of the same classes, sizes and
// sparse storage (entries exactly as written, nzmax included), and the help
// text of gateway/<module>.m, read from the help file beside the oct-file
// with Octave's own reader, as `help` reads it for a MEX file.
//
// Errors are C++ exceptions here: everything the adapter holds is freed when
// one leaves the module.
#pragma once

#include "arguments.hpp"

#include "plumegrid/sparse_view.hpp"

#include <octave/oct.h>

#include <octave/oct-shlib.h>

// Modules are built with hidden visibility; the installer function below is
// the one symbol an oct-file exports (Debian's Octave defines OCTAVE_EXPORT
// empty, so it is spelled out).
#if defined(__GNUC__)
#define PLUMEGRID_OCT_EXPORT __attribute__((visibility("default")))
#else
#define PLUMEGRID_OCT_EXPORT OCTAVE_EXPORT
#endif

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace plumegrid::gateway {

namespace octave_native {

static_assert(sizeof(octave_idx_type) == sizeof(std::int64_t) &&
                  std::is_signed<octave_idx_type>::value,
              "native modules need Octave's 64-bit index type");

// Element (1, 1) of a full array, or the first stored value of a sparse one,
// as the rules read it: the bytes of its class (the real part when complex).
union FirstValue {
    double d;
    float f;
    std::int8_t i8;
    std::uint8_t u8;
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    std::uint64_t u64;
};

// The help text of <dir>/<name>.m beside the oct-file, as Octave's help
// reads it for a MEX file there; empty without one.
std::string helpBeside(const octave::dynamic_library& library, const char* name);

} // namespace octave_native

class OctaveHost {
  public:
    using Index = octave_idx_type;

    OctaveHost(const char* name, const octave_value_list& args, int nargout)
        : name_(name), args_(args), nargout_(nargout) {}

    int outputCount() const { return nargout_; }

    // Applies the rules to the descriptions of the inputs; they ask for an
    // input's data (fetch) only when they read it (an Octave range, for one,
    // is materialised when its data are asked for). The data of TD, RD and
    // the operand wait for inputData, once the module has made its outputs
    // and scratch.
    DecodedCall arguments(const ModuleForm& form);
    DecodedCall inputData(const DecodedCall& call);

    double* fullOutput(int slot, std::size_t m, std::size_t n);
    BasicSparseView<Index> sparseOutput(int slot, std::size_t m, std::size_t n, std::size_t nzmax);

    // The sparse output in `slot` keeps its first `stored` entries. With
    // little room left over (keptRoom), in the arrays the kernel wrote into,
    // their unused room zeroed: an Octave array frees the size it holds, its
    // nzmax, which stays the room they were allocated with. With much, in
    // arrays of the stored count (at least one; an unused one a zero on row
    // 0), as Octave's own arrays shrink.
    void keepStored(int slot, const BasicSparseView<Index>& view, Index stored);

    // Uninitialised working memory, freed by release() or when the call ends.
    template <typename T> T* scratch(std::size_t count) {
        const std::size_t most = std::numeric_limits<std::size_t>::max();
        return reinterpret_cast<T*>(
            scratchBytes(count > most / sizeof(T) ? most : count * sizeof(T)));
    }
    template <typename T> void release(T* p) { releaseBytes(p); }

    octave_value_list results() const;

  private:
    static constexpr int kMaxOutputs = 3;
    static constexpr std::uint64_t kSparseIndexMax =
        static_cast<std::uint64_t>(std::numeric_limits<octave_idx_type>::max());

    struct Output {
        enum Kind { None, Full, Sparse } kind = None;
        NDArray full;
        SparseMatrix sparse;
    };

    // Scratch comes from ::operator new, as std::allocator's memory does.
    struct ScratchDelete {
        void operator()(unsigned char* p) const { ::operator delete(p); }
    };

    unsigned char* scratchBytes(std::size_t bytes);
    void releaseBytes(const void* p);
    DataSource source(bool deferSamples);
    HostArray describe(int k);

    // An input's data: all of it where the rules read it whole (TD, RD, the
    // operand and the weights, read as doubles once the rules have found them
    // real, full doubles), of a character row its text, of the others the
    // first element (or first stored value) in its class's bytes.
    void fetch(int k, HostArray& h);

    // An output, working buffer or input's data that passed the rules but
    // that the allocator refused: the family's identifier, so that callers
    // can catch it, and the bytes asked for.
    [[noreturn]] void outOfMemory(std::size_t bytes) const;

    [[noreturn]] void raise(const ArgumentFailure& f) const;

    const char* name_;
    const ModuleForm* form_ = nullptr;
    const octave_value_list& args_;
    int nargout_;
    octave_native::FirstValue first_[kMaxArgumentCount]{};
    NDArray bulk_[kMaxArgumentCount];
    Output outputs_[kMaxOutputs];
    std::vector<std::unique_ptr<unsigned char, ScratchDelete>> scratch_;
};

} // namespace plumegrid::gateway

// The module's entry point on this interface: the oct-file's installer, which
// names the function and reads its help beside it, and the function, which
// runs body(host) and returns its outputs.
#define PLUMEGRID_MODULE(name, body)                                                               \
    static octave_value_list plumegrid_native_##name(const octave_value_list& args, int nargout) { \
        plumegrid::gateway::OctaveHost host(#name, args, nargout);                                 \
        body(host);                                                                                \
        return host.results();                                                                     \
    }                                                                                              \
    extern "C" PLUMEGRID_OCT_EXPORT octave_function* G##name(                                      \
        const octave::dynamic_library& library, bool relative) {                                   \
        check_version(OCTAVE_API_VERSION, #name);                                                  \
        octave_dld_function* f = octave_dld_function::create(                                      \
            plumegrid_native_##name, library, #name,                                               \
            plumegrid::gateway::octave_native::helpBeside(library, #name));                        \
        if (relative) f->mark_relative();                                                          \
        return f;                                                                                  \
    }
