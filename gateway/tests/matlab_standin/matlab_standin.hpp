// The test side of the 32-bit stand-in host: build input arrays of any class,
// load a module through the dynamic loader and call its mexFunction the way a
// host does, then look at what came back.
#pragma once

#include "mex.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace matlab_standin {

// What mexErrMsgTxt and mexErrMsgIdAndTxt throw back to the host's call loop.
// An exception rather than a longjmp: it unwinds the module's frames in a
// defined way (longjmp over C++ frames is undefined once any of them has a
// destructor) and the sanitizers and valgrind follow it without complaint.
struct HostError {
    std::string id;
    std::string message;
};

struct ArrayDeleter {
    void operator()(mxArray* a) const;
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// Inputs. Numeric data are given as doubles and converted to the class; a
// complex array gets an all-zero imaginary part.
Array makeDouble(std::size_t m, std::size_t n, const std::vector<double>& values = {});
Array makeScalar(double value);
Array makeNumeric(mxClassID classId, std::size_t m, std::size_t n,
                  const std::vector<double>& values = {}, bool complex = false);
// A double array of more than two dimensions (dims beyond the second are
// folded into the column count, as a host's mxGetN does).
Array makeDoubleDims(const std::vector<std::size_t>& dims, const std::vector<double>& values = {});
Array makeSparseDouble(std::size_t m, std::size_t n, const std::vector<double>& columnMajor);
Array makeSparseLogical(std::size_t m, std::size_t n, const std::vector<double>& columnMajor);
Array makeChar(const std::string& text);
Array makeCell(std::size_t m, std::size_t n);
Array makeStruct();
// A double array that claims m * n elements but owns no data: whoever reads
// its data faults. Lets limit checks be tested without allocating the arrays.
// Asking for its data pointer stands for what makes a real host build a lazy
// array's elements (GNU Octave's ranges): each call counts it
// (CallResult::unbackedDataFetches).
Array makeUnbackedDouble(std::size_t m, std::size_t n);

// Inspection of any array, outputs included.
mxClassID classOf(const mxArray* a);
std::size_t rowsOf(const mxArray* a);
std::size_t colsOf(const mxArray* a);
bool isSparse(const mxArray* a);
std::size_t nzmaxOf(const mxArray* a);
// How often a module asked for an unbacked array's data, over every call.
std::size_t unbackedDataFetchesOf(const mxArray* a);

// Fresh output memory is filled with this byte, so a kernel that leaves an
// element unwritten shows up instead of passing on zeroed memory.
constexpr unsigned char kFreshByte = 0xA5;

// Memory the module obtains during one call (array data and mxMalloc or
// mxCalloc blocks, less what it frees) may not exceed this many bytes: the
// request that would raises the host's own "out of memory" error. Default: 1 GiB.
void setAllocationLimit(std::size_t bytes);
constexpr const char* kOutOfMemoryId = "matlab_standin:outOfMemory";

// Data blocks the host has handed out and not yet freed: those of every live
// array, and memory from mxMalloc or mxCalloc. A call that leaks leaves more.
//
// The host's bookkeeping is strict where a real host would corrupt memory:
// mxFree of memory it did not hand out or freed already, mxSetPr and the like
// with memory that is not the module's, destroying an array whose data the
// module freed, and returning an array with less data than its size needs
// all end the process with a message.
std::size_t liveBlockCount();

using MexFunction = void (*)(int, mxArray*[], int, const mxArray*[]);

// dlopen of a module file and dlsym of its mexFunction; throws std::runtime_error.
class Module {
  public:
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    MexFunction entry() const { return entry_; }

  private:
    void* handle_;
    MexFunction entry_;
};

struct CallResult {
    bool ok = false;
    std::string errorId; // empty for mexErrMsgTxt
    std::string errorMessage;
    std::vector<Array> outputs;    // one slot per requested output (at least one), null if unset
    std::size_t arraysCreated = 0; // by the module during the call
    // Memory that was still the module's when the call ended (blocks from
    // mxMalloc or mxCalloc, the old data of arrays after mxSet*), freed then
    // by the host. A module that cleans up after itself leaves none on success.
    std::size_t blocksFreedByHost = 0;
    // Memory blocks the call obtained (array data, mxMalloc, mxCalloc).
    std::size_t allocations = 0;
    // mxGetPr or mxGetData of an unbacked array during the call.
    std::size_t unbackedDataFetches = 0;
};

// Calls the entry point with nlhs outputs (slots for max(nlhs, 1), as a host
// provides) and the given inputs. As a host does, arrays the module created and
// did not return are destroyed (on an error, all of them; arraysCreated still
// tells how many there were), and memory still the module's is freed.
CallResult call(const Module& module, int nlhs, const std::vector<const mxArray*>& inputs);

} // namespace matlab_standin
