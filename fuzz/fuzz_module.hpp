// What the call fuzzer knows of one module, and the pieces every module's
// call form, checker and seeds share.
//
// The first byte of a fuzz input selects a row of the module table
// (fuzz/modules.cpp, the rows of the module registry gateway/modules.hpp); the
// rest is decoded by that module's call form. A module's fuzzing is its file
// fuzz/<module>.cpp, which defines the FuzzModule <module>Fuzz (call form,
// checker, seeds) with its registry form; the build stops without one. CMake
// gives every file the compile definition PLUMEGRID_STANDIN_<module>, the path
// of that module's stand-in host build.
#pragma once

#include "arguments.hpp"
#include "call_encoding.hpp"
#include "matlab_standin.hpp"
#include "plumegrid/call.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumegrid::fuzz {

// Ends the run with a message that names the module under test.
[[noreturn]] void broken(const char* what);
void require(bool ok, const char* what);

// One decoded input, with its element (1, 1) (the real part) for the numeric
// and logical kinds, as a module must read it: known from the values the
// fuzzer gave, not asked of the host.
struct Argument {
    matlab_standin::Array array;
    std::optional<double> first;
};

// `smallUnbacked`: an unbacked array (no data behind its element count) may
// keep a count below 2^31. Only where a check other than the 2^31 sample limit
// is sure to refuse it, since its data must never be read.
Argument decodeArgument(ByteReader& in, bool smallUnbacked);

struct Call {
    int nlhs = 0;
    std::vector<matlab_standin::Array> args;
    std::vector<const mxArray*> inputs;
    std::vector<std::optional<double>> first;

    void add(Argument a);
};

// The generic call form: an output count below maxOutputs + 2, an input count
// below inputs + 3, then that many arguments of any kind (the layout in
// call_encoding.hpp). jacobianFromOutputs as in the module's argument rules
// (gateway/arguments.hpp): where it refuses large sample counts.
Call decodeGenericCall(ByteReader& in, int inputs, int maxOutputs, int jacobianFromOutputs);

// The grid of the eight shared arguments as a module has to read it; nothing
// when a grid argument has no first element or a count names no unsigned
// 64-bit count.
// With its sample count and its exact cell count.
struct Grid : plumegrid::GridSpec {
    std::uint64_t samples = 0;
    unsigned __int128 cells = 0; // hides GridSpec::cells(), which can wrap before the checks
};
std::optional<Grid> gridOf(const Call& c);

// The grid of a call the module accepted, held to what its rules demand of
// any accepted call: samples real full doubles, sizes within the 32-bit limits.
Grid acceptedGrid(const Call& c);

// The real double data of an array; empty for other classes, sparse or
// unbacked arrays.
std::vector<double> samplesOf(const mxArray* a);
bool sameBits(const std::vector<double>& a, const std::vector<double>& b);

struct FuzzModule;

// The rules that come before any argument's class or value: the input count,
// the output count, the sample counts. Returns whether one of them applies,
// after checking the error's identifier and exact text.
bool checkCountErrors(const FuzzModule& m, const Call& c, const matlab_standin::CallResult& r);

// Any other rejection: raised by the module under its own identifiers, with
// a message, before any output was created or memory allocated, and without
// asking for the data of an unbacked TD, RD or operand.
void checkRejected(const Call& c, const matlab_standin::CallResult& r);

// Writes one module's seeds, each prefixed with the module's table row.
class SeedWriter {
  public:
    SeedWriter(std::string dir, std::uint8_t row, std::string prefix)
        : dir_(std::move(dir)), row_(row), prefix_(std::move(prefix)) {}
    void write(const std::string& name, const CallWriter& w) const;

  private:
    std::string dir_;
    std::uint8_t row_;
    std::string prefix_;
};

// ---- seeds: what the modules' seed writers share

// The six grid arguments as written, counts as any double; by default 4 x 3
// nodes over [0, 4] x [0, 3].
struct SeedGrid {
    double tdLo = 0, tdHi = 4, tdCount = 4, rdLo = 0, rdHi = 3, rdCount = 3;
};
CallWriter& writeGrid(CallWriter& w, const SeedGrid& g);

// A call of nrhs inputs that starts with the eight shared arguments: TD and RD
// as columns (as arrays of `rows` rows when rows > 0), then the grid. The
// caller writes the inputs after them.
CallWriter sharedArguments(int nlhs, int nrhs, const std::vector<double>& td,
                           const std::vector<double>& rd, const SeedGrid& g = {}, int rows = 0);

// 64 samples (an 8 x 8 array, the largest shape the encoding has), enough for
// the kernels' vector path, which works on whole chunks of samples: a fixed
// pseudo-random sequence over lo + (hi - lo) * [from, from + width). When
// `mixed`, every fifth one is lo, hi, lo - below, NaN or hi + above in turn.
struct Spread {
    double from, width, below, above;
};
std::vector<double> many(double lo, double hi, unsigned seed, bool mixed, const Spread& spread);

// What the host holds for a fixed-layout Jacobian of 16 entries per sample
// with 32-bit indices (values, row numbers, column starts).
std::size_t jacobianBytes(const Grid& g);

// A density call's error past the count rules (plumeGrid, the weighted
// density): the host's out-of-memory error, only for an output whose size
// passed the checks, or one of the module's own.
void checkDensityError(const Call& c, int nlhs, const matlab_standin::CallResult& r);

struct FuzzModule {
    const char* name; // as scripts call it; seeds are named <name>-<case>
    const char* path; // its stand-in host build (PLUMEGRID_STANDIN_<name>)
    int inputs;
    int maxOutputs;
    Call (*decode)(ByteReader& in);
    // Called after the inputs were found unchanged; may call the module again.
    void (*check)(const Call& c, const matlab_standin::CallResult& r);
    void (*seeds)(const SeedWriter& out);
    // Its inputs and outputs as the argument rules see them.
    plumegrid::ModuleForm form;
};

// The table (fuzz/modules.cpp).
std::size_t moduleCount();
const FuzzModule& moduleAt(std::size_t row);
// Loaded once and never unloaded: the sanitizers want its code mapped at exit.
const matlab_standin::Module& loaded(const FuzzModule& m);

// The allocation limit of the stand-in host during fuzzing: small enough that a
// huge output ends in the host's out-of-memory error quickly.
constexpr std::size_t kAllocationLimit = std::size_t(64) << 20;
constexpr std::uint64_t kInt32Max = 2147483647;

} // namespace plumegrid::fuzz
