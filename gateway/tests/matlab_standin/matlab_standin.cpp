// Stand-in host library: the array and error calls of the 32-bit interface, and
// the test-side helpers declared in matlab_standin.hpp. Each buffer is its own exact
// allocation, so the sanitizers catch a module that reads or writes past one.
#include "matlab_standin.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

namespace matlab_standin {
namespace {

// Plays the host for one module call at a time. Data memory comes from allocateBlock, which
// records it in liveBlocks() with its holder; HostBuffer ties a block to an array, and mxSet* and
// mxFree move or end that tie. call() resets the per-call counters, runs the module's entry point,
// turns a thrown HostError into a result, then destroys unreturned arrays and sweeps up the
// module's leftover blocks. That state is global and unlocked, so calls must not overlap or nest.
// Misuse of memory ends in fault(), which aborts, while errors a module may raise are thrown.
[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "matlab_standin: %s\n", what);
    std::abort();
}

// During a call the exception ends in call() as an ordinary failed result; while a test builds its
// inputs it reaches the test itself.
[[noreturn]] void outOfMemory() {
    throw HostError{kOutOfMemoryId, "Out of memory. Type \"help memory\" for your options."};
}

// Who holds a block of data memory the host handed out: the module (from
// mxMalloc or mxCalloc, or the old data of an array after mxSet*), or an array.
struct Block {
    // The size asked for, from which adopt() works out how many elements an array gains.
    std::size_t bytes;
    bool heldByArray;
    // Cleared at the end of the call for blocks that survive it, so a later call does not count or
    // sweep them.
    bool chargedToCall;   // allocated during the current call
    // Null while the module holds the block. Points into a HostBuffer, which therefore must not
    // move.
    bool* arrayDataFreed; // the holding array's flag, set by mxFree
};

// Every live block, across calls. Never destroyed: arrays may outlive main's locals.
std::map<const void*, Block>& liveBlocks() {
    static auto* blocks = new std::map<const void*, Block>;
    return *blocks;
}

// Bytes allocated during the current call and not yet freed, against the limit.
std::size_t allocationLimit = std::size_t(1) << 30;
// Gates the limit and the counters, so arrays that a test builds between calls cost the module
// nothing.
bool inCall = false;
std::size_t callBytes = 0;
std::size_t callAllocations = 0;
std::size_t callUnbackedFetches = 0;

// Tests a request without recording it; allocateBlock adds the bytes once it has the memory. The
// first comparison keeps the subtraction from wrapping, and the subtraction avoids an overflowing
// sum. With a limit of 100 and 70 in use, 30 more bytes pass and 31 are refused.
void charge(std::size_t bytes) {
    if (inCall && (bytes > allocationLimit || callBytes > allocationLimit - bytes)) outOfMemory();
}

// A fresh block of exactly `bytes`: its own allocation, so the sanitizers see
// an overrun. Unwritten.
void* allocateBlock(std::size_t bytes, bool heldByArray) {
    if (inCall) ++callAllocations;
    charge(bytes);
    void* p = std::malloc(bytes);
    // malloc(0) may return null, but even an empty block needs its own address as a key in
    // liveBlocks().
    if (!p && bytes == 0) p = std::malloc(1);
    if (!p) outOfMemory();
    liveBlocks()[p] = Block{bytes, heldByArray, inCall, nullptr};
    if (inCall) callBytes += bytes;
    return p;
}

// Takes bytes off the total just for blocks allocated in the current call. An input's block was
// not added to callBytes, so subtracting it could wrap the unsigned count.
void freeBlock(std::map<const void*, Block>::iterator it) {
    if (it->second.chargedToCall && inCall) callBytes -= it->second.bytes;
    std::free(const_cast<void*>(it->first));
    liveBlocks().erase(it);
}

} // namespace

// Array data: a block held by the array, or none when empty. mxSet* hands it a
// block the module holds; mxFree may free it under the array, which must then
// get new data before it is destroyed (a host would free it a second time).
template <typename T> class HostBuffer {
  public:
    HostBuffer() = default;
    // No copies: the block's record holds the address of this object's dataFreed_, and two owners
    // would free one block twice.
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    ~HostBuffer() { release(); }

    // Drops the old data first, so if the allocation throws the buffer is left empty and
    // consistent. A count of zero leaves no block at all, and data() is then null.
    void assign(std::size_t count, T value) {
        release();
        if (count == 0) return;
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) outOfMemory();
        ptr_ = static_cast<T*>(allocateBlock(count * sizeof(T), true));
        size_ = count;
        for (std::size_t i = 0; i < count; ++i)
            ptr_[i] = value;
        hold();
    }
    void assign(const std::vector<T>& values) {
        assign(values.size(), T());
        for (std::size_t i = 0; i < values.size(); ++i)
            ptr_[i] = values[i];
    }
    // mxSet*: the module's block becomes the array's; the old data become the
    // module's, to free with mxFree.
    void adopt(void* p, const char* setter) {
        // Null is accepted and leaves the array without data. Otherwise p must be the start of a
        // block the module holds; a pointer into the middle of one, or another array's data, ends
        // the process.
        if (p) {
            auto it = liveBlocks().find(p);
            if (it == liveBlocks().end() || it->second.heldByArray) {
                fault((std::string(setter) +
                       ": memory not from mxMalloc or mxCalloc, or already an array's")
                          .c_str());
            }
        }
        // Data already freed with mxFree have no record left, and their address may since have
        // been handed out again, so the old pointer must not be looked up.
        if (ptr_ && !dataFreed_) {
            Block& old = liveBlocks().at(ptr_);
            old.heldByArray = false;
            old.arrayDataFreed = nullptr;
        }
        ptr_ = static_cast<T*>(p);
        // The element count comes from the block, not from the array's dimensions: 12 bytes
        // adopted as int give 3. checkReturned later compares the two.
        size_ = p ? liveBlocks().at(p).bytes / sizeof(T) : 0;
        dataFreed_ = false;
        if (ptr_) hold();
    }

    T* data() const { return ptr_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) const { return ptr_[i]; }

  private:
    // Lets mxFree reach this buffer: it finds the block by address and sets dataFreed_ through the
    // stored pointer.
    void hold() {
        Block& b = liveBlocks().at(ptr_);
        b.heldByArray = true;
        b.arrayDataFreed = &dataFreed_;
    }
    void release() {
        if (ptr_) {
            // ptr_ would dangle here, so the process stops before a second free. adopt() clears
            // the flag, which is how a module that freed the old data puts the array right.
            if (dataFreed_) fault("an array is destroyed whose data the module freed with mxFree");
            freeBlock(liveBlocks().find(ptr_));
        }
        ptr_ = nullptr;
        size_ = 0;
        dataFreed_ = false;
    }

    T* ptr_ = nullptr;
    std::size_t size_ = 0;
    bool dataFreed_ = false;
};

} // namespace matlab_standin

// The array behind the module's opaque handle. The value buffers hold raw bytes so that one type
// serves every class; elementSize must match classId, as storeElement and loadElement step by it.
// HostBuffer members free the data when the array is deleted.
struct mxArray_tag {
    mxClassID classId = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    bool unbacked = false;
    // Mutable because mxGetPr counts on a const array.
    mutable std::size_t dataFetches = 0; // of an unbacked array, during calls
    std::size_t m = 0;
    std::size_t n = 0; // every dimension after the first
    int dimCount = 2;
    std::size_t elementSize = sizeof(double);
    matlab_standin::HostBuffer<unsigned char> real; // full: m * n elements; sparse: nzmax doubles
    matlab_standin::HostBuffer<unsigned char> imag;
    matlab_standin::HostBuffer<int> ir; // sparse only
    matlab_standin::HostBuffer<int> jc; // sparse only, n + 1
    // Stated apart from the buffer sizes, since mxSetNzmax can change it without touching the
    // data; checkReturned compares them.
    std::size_t nzmax = 0;
};

namespace matlab_standin {
namespace {

// Arrays the module creates during one call, so that an error can free them.
std::vector<mxArray*>* createdInCall = nullptr;

// The throw leaves the host function and the module's frames, so nothing after an error call runs
// in the module.
[[noreturn]] void raiseHostError(const char* id, const std::string& message) {
    throw HostError{id, message};
}

std::size_t sizeOfClass(mxClassID c) {
    switch (c) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
        return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
        return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
        return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
        return 1;
    default:
        return sizeof(void*); // cells and structs hold handles
    }
}

// Outside a call the list pointer is null, and an array created then belongs to whoever asked for
// it.
mxArray* track(mxArray* a) {
    if (createdInCall) createdInCall->push_back(a);
    return a;
}

// An integer class's element from a double, saturated as the hosts do (NaN
// to 0, beyond the range to its ends) instead of an undefined conversion.
template <typename T> T saturated(double v) {
    // NaN is the one value unequal to itself. It must go first, since it would fail both range
    // tests and reach the cast.
    if (v != v) return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // Must be >=, not >: the largest int64 becomes 2^63 as a double, and casting 2^63 back would
    // be undefined. For int8, 300 gives 127; for uint8, -3 gives 0.
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Here i counts elements, not bytes, and must lie inside the real buffer, which is not checked.
// memcpy writes each type into the byte buffer without breaking the aliasing rules.
void storeElement(mxArray* a, std::size_t i, double v) {
    unsigned char* p = a->real.data() + i * a->elementSize;
    switch (a->classId) {
    case mxDOUBLE_CLASS:
        std::memcpy(p, &v, 8);
        break;
    case mxSINGLE_CLASS: {
        float f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
        break;
    }
    case mxINT8_CLASS: {
        auto x = saturated<std::int8_t>(v);
        std::memcpy(p, &x, 1);
        break;
    }
    case mxUINT8_CLASS: {
        auto x = saturated<std::uint8_t>(v);
        std::memcpy(p, &x, 1);
        break;
    }
    case mxINT16_CLASS: {
        auto x = saturated<std::int16_t>(v);
        std::memcpy(p, &x, 2);
        break;
    }
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: {
        auto x = saturated<std::uint16_t>(v);
        std::memcpy(p, &x, 2);
        break;
    }
    case mxINT32_CLASS: {
        auto x = saturated<std::int32_t>(v);
        std::memcpy(p, &x, 4);
        break;
    }
    case mxUINT32_CLASS: {
        auto x = saturated<std::uint32_t>(v);
        std::memcpy(p, &x, 4);
        break;
    }
    case mxINT64_CLASS: {
        auto x = saturated<std::int64_t>(v);
        std::memcpy(p, &x, 8);
        break;
    }
    case mxUINT64_CLASS: {
        auto x = saturated<std::uint64_t>(v);
        std::memcpy(p, &x, 8);
        break;
    }
    case mxLOGICAL_CLASS: {
        // Any nonzero value becomes 1, NaN included, since NaN compares unequal to zero.
        unsigned char x = v != 0.0;
        std::memcpy(p, &x, 1);
        break;
    }
    default:
        // Cells and structs keep the zero bytes that makeFull gave them.
        break;
    }
}

// The reverse of storeElement. The caller must know that element i exists: mxGetScalar rules out
// empty arrays first, and mxGetString stops at the element count.
double loadElement(const mxArray* a, std::size_t i) {
    const unsigned char* p = a->real.data() + i * a->elementSize;
    switch (a->classId) {
    case mxDOUBLE_CLASS: {
        double x;
        std::memcpy(&x, p, 8);
        return x;
    }
    case mxSINGLE_CLASS: {
        float x;
        std::memcpy(&x, p, 4);
        return x;
    }
    case mxINT8_CLASS: {
        std::int8_t x;
        std::memcpy(&x, p, 1);
        return x;
    }
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS: {
        std::uint8_t x;
        std::memcpy(&x, p, 1);
        return x;
    }
    case mxINT16_CLASS: {
        std::int16_t x;
        std::memcpy(&x, p, 2);
        return x;
    }
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: {
        std::uint16_t x;
        std::memcpy(&x, p, 2);
        return x;
    }
    case mxINT32_CLASS: {
        std::int32_t x;
        std::memcpy(&x, p, 4);
        return x;
    }
    case mxUINT32_CLASS: {
        std::uint32_t x;
        std::memcpy(&x, p, 4);
        return x;
    }
    case mxINT64_CLASS: {
        std::int64_t x;
        std::memcpy(&x, p, 8);
        // A double holds integers exactly up to 2^53; larger 64-bit values come back rounded.
        return static_cast<double>(x);
    }
    case mxUINT64_CLASS: {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        return static_cast<double>(x);
    }
    default:
        return 0.0;
    }
}

// The host reads this much of every array the module returns.
void checkReturned(const mxArray* a) {
    if (a->unbacked) return;
    if (a->sparse) {
        // Sizes differ in unit: real counts bytes, while ir and jc count ints. jc needs one entry
        // more than there are columns, for the end of the last one.
        if (a->real.size() < a->nzmax * a->elementSize || a->ir.size() < a->nzmax ||
            a->jc.size() < a->n + 1) {
            fault("a returned sparse array has less data than its nzmax and column count need");
        }
    } else if (a->real.size() < a->m * a->n * a->elementSize ||
               (a->complex && a->imag.size() < a->real.size())) {
        fault("a returned array has less data than its size needs");
    }
}

// mxCreate*'s full arrays: fresh data, every byte kFreshByte, so a kernel that
// leaves an element unwritten shows up.
mxArray* createFull(mxClassID classId, std::size_t m, std::size_t n, mxComplexity flag) {
    const std::size_t bytes = m * n * sizeOfClass(classId);
    // Tests real and imaginary parts together, so a complex array that cannot fit is refused
    // before either part is allocated.
    charge(bytes * (flag == mxCOMPLEX ? 2 : 1));
    Array a(new mxArray_tag);
    a->classId = classId;
    a->elementSize = sizeOfClass(classId);
    a->m = m;
    a->n = n;
    a->complex = flag == mxCOMPLEX;
    a->real.assign(bytes, kFreshByte);
    if (a->complex) a->imag.assign(bytes, kFreshByte);
    // Ownership passes from the Array to the module and the call's list. Until this point a throw
    // frees the half-built array.
    return track(a.release());
}

// Builds a test-owned array, which is not tracked, so call() does not destroy it. Missing values
// stay zero and surplus ones are ignored: {1} for a 3 x 1 array gives 1, 0, 0.
Array makeFull(mxClassID classId, std::size_t m, std::size_t n, const std::vector<double>& values,
               bool complex) {
    Array a(new mxArray_tag);
    a->classId = classId;
    a->complex = complex;
    a->m = m;
    a->n = n;
    a->elementSize = sizeOfClass(classId);
    a->real.assign(m * n * a->elementSize, 0);
    if (complex) a->imag.assign(a->real.size(), 0);
    for (std::size_t i = 0; i < values.size() && i < m * n; ++i)
        storeElement(a.get(), i, values[i]);
    return a;
}

} // namespace

void ArrayDeleter::operator()(mxArray* a) const {
    delete a;
}

Array makeDouble(std::size_t m, std::size_t n, const std::vector<double>& values) {
    return makeFull(mxDOUBLE_CLASS, m, n, values, false);
}

Array makeScalar(double value) {
    return makeDouble(1, 1, {value});
}

Array makeNumeric(mxClassID classId, std::size_t m, std::size_t n,
                  const std::vector<double>& values, bool complex) {
    return makeFull(classId, m, n, values, complex);
}

// Compresses column by column: entries of column c lie from colStart[c] up to, not including,
// colStart[c + 1]. For 2 x 2 values {5, 0, 0, 7} the rows are {0, 1} and colStart is {0, 1, 2}.
// Values past the end of the list count as zero.
static Array makeSparse(mxClassID classId, std::size_t m, std::size_t n,
                        const std::vector<double>& columnMajor) {
    Array a(new mxArray_tag);
    a->classId = classId;
    a->elementSize = sizeOfClass(classId);
    a->sparse = true;
    a->m = m;
    a->n = n;
    std::vector<double> values;
    std::vector<int> rows, colStart(n + 1, 0);
    for (std::size_t col = 0; col < n; ++col) {
        for (std::size_t row = 0; row < m; ++row) {
            const std::size_t i = row + col * m;
            const double v = i < columnMajor.size() ? columnMajor[i] : 0.0;
            if (v != 0.0) {
                values.push_back(v);
                rows.push_back(static_cast<int>(row));
            }
        }
        // Set for empty columns too, where it repeats the previous entry.
        colStart[col + 1] = static_cast<int>(values.size());
    }
    // No spare room: an array of zeros has nzmax 0 and no ir or value block, though jc still has n
    // + 1 entries.
    a->nzmax = values.size();
    a->ir.assign(rows);
    a->jc.assign(colStart);
    a->real.assign(values.size() * a->elementSize, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        storeElement(a.get(), i, values[i]);
    return a;
}

Array makeSparseDouble(std::size_t m, std::size_t n, const std::vector<double>& columnMajor) {
    return makeSparse(mxDOUBLE_CLASS, m, n, columnMajor);
}

Array makeSparseLogical(std::size_t m, std::size_t n, const std::vector<double>& columnMajor) {
    return makeSparse(mxLOGICAL_CLASS, m, n, columnMajor);
}

Array makeDoubleDims(const std::vector<std::size_t>& dims, const std::vector<double>& values) {
    std::size_t n = 1;
    // Dimensions {35, 1, 2} fold to 35 rows and 2 columns, while dimCount stays 3.
    for (std::size_t k = 1; k < dims.size(); ++k)
        n *= dims[k];
    Array a = makeFull(mxDOUBLE_CLASS, dims.empty() ? 0 : dims[0], n, values, false);
    // Trailing singleton dimensions do not count, as in every host.
    std::size_t count = dims.size();
    while (count > 2 && dims[count - 1] == 1)
        --count;
    a->dimCount = int(count < 2 ? 2 : count);
    return a;
}

Array makeChar(const std::string& text) {
    std::vector<double> codes(text.begin(), text.end());
    return makeFull(mxCHAR_CLASS, 1, text.size(), codes, false);
}

Array makeCell(std::size_t m, std::size_t n) {
    return makeFull(mxCELL_CLASS, m, n, {}, false);
}

Array makeStruct() {
    return makeFull(mxSTRUCT_CLASS, 1, 1, {}, false);
}

// Leaves both value buffers empty and relies on the defaults for a full double array, so its
// dimensions can be far larger than memory.
Array makeUnbackedDouble(std::size_t m, std::size_t n) {
    Array a(new mxArray_tag);
    a->m = m;
    a->n = n;
    a->unbacked = true;
    return a;
}

mxClassID classOf(const mxArray* a) {
    return a->classId;
}
std::size_t rowsOf(const mxArray* a) {
    return a->m;
}
std::size_t unbackedDataFetchesOf(const mxArray* a) {
    return a->dataFetches;
}
std::size_t colsOf(const mxArray* a) {
    return a->n;
}
bool isSparse(const mxArray* a) {
    return a->sparse;
}
std::size_t nzmaxOf(const mxArray* a) {
    return a->nzmax;
}

// Stays in force for later calls, so a test that lowers it must put it back.
void setAllocationLimit(std::size_t bytes) {
    allocationLimit = bytes;
}

std::size_t liveBlockCount() {
    return liveBlocks().size();
}

Module::Module(const std::string& path) {
    // RTLD_NOW resolves the module's function references at once, so a host function it needs and
    // cannot find fails here rather than in the middle of a call. RTLD_LOCAL keeps its symbols out
    // of later loads.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    entry_ = reinterpret_cast<MexFunction>(dlsym(handle_, "mexFunction"));
    if (!entry_) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        dlclose(handle_);
        throw std::runtime_error("module has no mexFunction");
    }
}

// Unmaps the module if this was the last handle, so a pointer from entry() must not be used
// afterwards.
Module::~Module() {
    dlclose(handle_);
}

CallResult call(const Module& module, int nlhs, const std::vector<const mxArray*>& inputs) {
    CallResult result;
    // One slot even for nlhs 0: a module may set its first output without being asked for one.
    const std::size_t slots = nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1;
    std::vector<mxArray*> plhs(slots, nullptr);
    std::vector<mxArray*> created;
    // From here mxCreate* records its arrays in this local list; the pointer is cleared once the
    // module is done.
    createdInCall = &created;
    inCall = true;
    callBytes = 0;
    callAllocations = 0;
    callUnbackedFetches = 0;
    try {
        module.entry()(nlhs, plhs.data(), static_cast<int>(inputs.size()),
                       const_cast<const mxArray**>(inputs.data()));
        result.ok = true;
    } catch (const HostError& e) {
        result.errorId = e.id;
        result.errorMessage = e.message;
    }
    createdInCall = nullptr;
    result.arraysCreated = created.size();
    result.allocations = callAllocations;
    result.unbackedDataFetches = callUnbackedFetches;
    // What a host does at the end of a call: arrays the module created and
    // did not return are destroyed (all of them after an error), then memory
    // still the module's is freed.
    if (result.ok) {
        for (mxArray* a : plhs) {
            // Checked before the test can read the array, so a short buffer is reported as the
            // module's fault rather than as a bad read in the test.
            if (a) checkReturned(a);
            result.outputs.emplace_back(a);
        }
    } else {
        // Forgets outputs set before the error, so the loop below finds none of them in plhs and
        // deletes every created array.
        plhs.assign(slots, nullptr);
        result.outputs.resize(slots);
    }
    for (mxArray* a : created) {
        if (std::find(plhs.begin(), plhs.end(), a) == plhs.end()) delete a;
    }
    // Must follow the deletions, which remove the blocks of unreturned arrays. What is left from
    // this call belongs either to a returned array or to the module.
    for (auto it = liveBlocks().begin(); it != liveBlocks().end();) {
        if (it->second.chargedToCall && !it->second.heldByArray) {
            ++result.blocksFreedByHost;
            std::free(const_cast<void*>(it->first));
            it = liveBlocks().erase(it);
        } else {
            // A returned array now belongs to the test. Were the mark kept, freeing it during a
            // later call would lower that call's byte count.
            it->second.chargedToCall = false;
            ++it;
        }
    }
    inCall = false;
    return result;
}

} // namespace matlab_standin

using namespace matlab_standin;

extern "C" {

double* mxGetPr(const mxArray* a) {
    // Like a host's separate-complex interface: the real data of any class, as
    // double*. Checking the class is the module's job.
    if (a->unbacked && inCall) ++callUnbackedFetches, ++a->dataFetches;
    if (a->unbacked || a->real.empty()) return nullptr;
    return reinterpret_cast<double*>(const_cast<unsigned char*>(a->real.data()));
}

void* mxGetData(const mxArray* a) {
    return mxGetPr(a);
}

double mxGetScalar(const mxArray* a) {
    // Of a sparse array, the first stored value wherever it is (GNU Octave's
    // behaviour): sparse([0 6]) gives 6. A module must not rely on this to
    // read element (1, 1).
    if (a->unbacked || a->real.empty()) return 0.0;
    return loadElement(a, 0);
}

mxClassID mxGetClassID(const mxArray* a) {
    return a->classId;
}

int mxGetString(const mxArray* a, char* buf, size_t buflen) {
    // No room even for the terminator, and buflen - 1 below would wrap.
    if (buflen == 0) return 1;
    buf[0] = '\0';
    if (a->classId != mxCHAR_CLASS || a->unbacked) return 1;
    // buflen includes the terminator: 7 characters fit a buffer of 8 and return 0, while a buffer
    // of 5 receives 4 characters and returns 1. Either way the text is terminated.
    const std::size_t count = a->m * a->n, copied = count < buflen - 1 ? count : buflen - 1;
    for (std::size_t i = 0; i < copied; ++i) {
        // 16-bit character codes: those beyond ASCII as '?'.
        const double code = loadElement(a, i);
        buf[i] = code >= 0.0 && code < 128.0 ? static_cast<char>(code) : '?';
    }
    buf[copied] = '\0';
    return copied == count ? 0 : 1;
}

size_t mxGetNumberOfElements(const mxArray* a) {
    return a->m * a->n;
}

size_t mxGetM(const mxArray* a) {
    return a->m;
}

size_t mxGetN(const mxArray* a) {
    return a->n;
}

int mxGetNumberOfDimensions_700(const mxArray* a) {
    return a->dimCount;
}

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
    // Tested before the cast, which would turn a negative int into a huge size.
    if (m < 0 || n < 0)
        raiseHostError("matlab_standin:badSize", "mxCreateDoubleMatrix: negative size");
    return createFull(mxDOUBLE_CLASS, std::size_t(m), std::size_t(n), flag);
}

mxArray* mxCreateUninitNumericMatrix_700(int m, int n, mxClassID classId, mxComplexity flag) {
    if (m < 0 || n < 0)
        raiseHostError("matlab_standin:badSize", "mxCreateUninitNumericMatrix: negative size");
    // Relies on the numeric classes lying together in the enumeration, from double to 64-bit
    // unsigned, as mxIsNumeric does.
    if (!(classId >= mxDOUBLE_CLASS && classId <= mxUINT64_CLASS))
        raiseHostError("matlab_standin:badClass",
                       "mxCreateUninitNumericMatrix: not a numeric class");
    return createFull(classId, std::size_t(m), std::size_t(n), flag);
}

mxArray* mxCreateSparse_700(int m, int n, int nzmax, mxComplexity flag) {
    if (m < 0 || n < 0 || nzmax < 0)
        raiseHostError("matlab_standin:badSize", "mxCreateSparse: negative size");
    const std::size_t entries = std::size_t(nzmax);
    // The total of the blocks below, tested before the first is allocated. A real array with nzmax
    // 10 and 3 columns needs 10 * (8 + 4) + 4 * 4 = 136 bytes.
    charge(entries * (sizeof(double) * (flag == mxCOMPLEX ? 2 : 1) + sizeof(int)) +
           (std::size_t(n) + 1) * sizeof(int));
    Array a(new mxArray_tag);
    a->sparse = true;
    a->complex = flag == mxCOMPLEX;
    a->m = std::size_t(m);
    a->n = std::size_t(n);
    a->nzmax = entries;
    a->real.assign(entries * sizeof(double), kFreshByte);
    if (a->complex) a->imag.assign(a->real.size(), kFreshByte);
    // As a 32-bit int this value is four bytes of kFreshByte. It is negative, so an index left
    // unwritten is plainly out of range.
    a->ir.assign(entries, -0x5A5A5A5B);
    a->jc.assign(std::size_t(n) + 1, -0x5A5A5A5B);
    return track(a.release());
}

// The module holds the block until it frees it or gives it to an array with mxSet*; failing both,
// call() frees it at the end and counts it.
void* mxMalloc(size_t bytes) {
    void* p = allocateBlock(bytes, false);
    std::memset(p, kFreshByte, bytes);
    return p;
}

void* mxCalloc(size_t count, size_t size) {
    // The product is checked by division before it is formed, since a wrapped one would yield a
    // block that is too small. A zero size is excluded first to avoid dividing by zero.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) outOfMemory();
    void* p = allocateBlock(count * size, false);
    std::memset(p, 0, count * size);
    return p;
}

void mxFree(void* p) {
    if (!p) return;
    auto it = liveBlocks().find(p);
    if (it == liveBlocks().end())
        fault("mxFree of memory the host did not hand out, or freed already");
    // The flag must be set before freeBlock, which erases the record that holds its address.
    if (it->second.heldByArray) *it->second.arrayDataFreed = true;
    freeBlock(it);
}

void mxSetPr(mxArray* a, double* p) {
    a->real.adopt(p, "mxSetPr");
}

void mxSetIr_700(mxArray* a, int* p) {
    a->ir.adopt(p, "mxSetIr");
}

void mxSetJc_700(mxArray* a, int* p) {
    a->jc.adopt(p, "mxSetJc");
}

// Changes the count alone; the data keep their size. Raising it calls for a longer jc or value
// block as well, or checkReturned stops the process.
void mxSetN_700(mxArray* a, int n) {
    if (n < 0) raiseHostError("matlab_standin:badSize", "mxSetN: negative size");
    a->n = std::size_t(n);
}

void mxSetNzmax_700(mxArray* a, int nzmax) {
    if (nzmax < 0) raiseHostError("matlab_standin:badSize", "mxSetNzmax: negative size");
    a->nzmax = std::size_t(nzmax);
}

int* mxGetIr_700(const mxArray* a) {
    // Null for a sparse array without stored entries, which has no ir block.
    return a->sparse && !a->ir.empty() ? const_cast<int*>(a->ir.data()) : nullptr;
}

int* mxGetJc_700(const mxArray* a) {
    // Present even without stored entries, because the column starts number n + 1.
    return a->sparse ? const_cast<int*>(a->jc.data()) : nullptr;
}

int mxIsDouble(const mxArray* a) {
    return a->classId == mxDOUBLE_CLASS;
}
int mxIsComplex(const mxArray* a) {
    return a->complex;
}
int mxIsSparse(const mxArray* a) {
    return a->sparse;
}
int mxIsNumeric(const mxArray* a) {
    return a->classId >= mxDOUBLE_CLASS && a->classId <= mxUINT64_CLASS;
}
int mxIsLogical(const mxArray* a) {
    return a->classId == mxLOGICAL_CLASS;
}
// Judged by the dimensions, not the data: an unbacked array with nonzero dimensions is not empty.
int mxIsEmpty(const mxArray* a) {
    return a->m * a->n == 0;
}

void mexErrMsgTxt(const char* message) {
    raiseHostError("", message);
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // After va_end, because this call does not return. HostError copies both strings, so they
    // outlast the buffer and the module's frames.
    raiseHostError(id, buffer);
}

} // extern "C"
