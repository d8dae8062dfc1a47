// The native GNU Octave host adapter's body (gateway/octave_host.hpp). Built
// into the native modules only (PLUMEGRID_OCTAVE_NATIVE): every other build
// of the shared gateway sources compiles this file to nothing.
#if defined(PLUMEGRID_OCTAVE_NATIVE)

#include "octave_host.hpp"

#include "sparse_room.hpp"

#include <octave/help.h>
#include <octave/interpreter.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace plumegrid::gateway {

namespace octave_native {

// The directory is cut from the library's own path up to and including the last slash, so
// "/a/b/f.oct" with name "f" gives "/a/b/f.m"; a path without a slash gives just "f.m". A help
// file that cannot be opened or an absent interpreter yields an empty string rather than an error,
// so the function still installs.
std::string helpBeside(const octave::dynamic_library& library, const char* name) {
    const std::string file = library.file_name();
    const std::size_t slash = file.find_last_of('/');
    const std::string helpFile =
        (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + name + ".m";
    if (!std::ifstream(helpFile)) return std::string();
    octave::interpreter* interpreter = octave::interpreter::the_interpreter();
    if (!interpreter) return std::string();
    std::string text, format;
    interpreter->get_help_system().get_help_text_from_file(helpFile, text, format);
    // The reader drops the marker by which `help` tells Texinfo from plain text.
    return format == "texinfo" ? "-*- texinfo -*-" + text : text;
}

} // namespace octave_native

namespace {

using octave_native::FirstValue;

// Octave's builtin types from Double to Char, in HostClass order (a complex
// value has a type of its own, its class's).
constexpr builtin_type_t kClassIds[] = {btyp_double, btyp_float,  btyp_int8,  btyp_uint8,
                                        btyp_int16,  btyp_uint16, btyp_int32, btyp_uint32,
                                        btyp_int64,  btyp_uint64, btyp_bool,  btyp_char};

// Cells are answered first because they have no place in kClassIds. The two complex types are
// folded onto their real counterparts so that the lookup finds them; describe records complexity
// separately.
HostClass hostClass(const octave_value& v) {
    if (v.iscell()) return HostClass::Cell;
    const builtin_type_t type = v.builtin_type();
    return hostClassOf(type == btyp_complex         ? btyp_double
                       : type == btyp_float_complex ? btyp_float
                                                    : type,
                       kClassIds);
}

// The first element of a full numeric or logical value: fast_elem_extract
// reads one element without materialising the array (ranges stay ranges).
FirstValue firstFullValue(const octave_value& v, HostClass type) {
    octave_value e = v.fast_elem_extract(0);
    // An undefined result means this value has no fast path for a single element, so the full
    // value is formed and read instead. Element 0 must exist: fetch returns before this call when
    // the input is empty.
    if (e.is_undefined()) e = v.full_value().fast_elem_extract(0);
    // The braces zero the 8-byte first member, so a narrower class leaves the remaining bytes
    // zero.
    FirstValue x{};
    switch (type) {
    case HostClass::Double:
        x.d = v.iscomplex() ? e.complex_value().real() : e.double_value();
        break;
    case HostClass::Single:
        x.f = v.iscomplex() ? e.float_complex_value().real() : e.float_value();
        break;
    case HostClass::Int8:
        x.i8 = e.int8_scalar_value().value();
        break;
    case HostClass::Uint8:
        x.u8 = e.uint8_scalar_value().value();
        break;
    case HostClass::Int16:
        x.i16 = e.int16_scalar_value().value();
        break;
    case HostClass::Uint16:
        x.u16 = e.uint16_scalar_value().value();
        break;
    case HostClass::Int32:
        x.i32 = e.int32_scalar_value().value();
        break;
    case HostClass::Uint32:
        x.u32 = e.uint32_scalar_value().value();
        break;
    case HostClass::Int64:
        x.i64 = e.int64_scalar_value().value();
        break;
    case HostClass::Uint64:
        x.u64 = e.uint64_scalar_value().value();
        break;
    case HostClass::Logical:
        x.u8 = e.bool_value() ? 1 : 0;
        break;
    default:
        break;
    }
    return x;
}

// Sparse arrays are double, complex or logical; their storage is shared, not
// copied, by the *_value calls.
FirstValue firstStoredValue(const octave_value& v, bool& firstStored) {
    FirstValue x{};
    auto read = [&](const auto& s, auto value) {
        // The column starts are tested first, so a row index is read only when column 1 stores
        // something. A 3 x 2 matrix whose one entry is at (2, 1) has starts 0, 1, 1 and first row
        // index 1: firstStored is false, yet the value is still read below. cidx(1) needs at least
        // one column, which a non-empty input has.
        firstStored = s.cidx(1) > 0 && s.ridx(0) == 0;
        if (s.nnz() > 0) value(s.data(0));
    };
    if (v.islogical()) {
        read(v.sparse_bool_matrix_value(), [&](bool b) { x.u8 = b ? 1 : 0; });
    } else if (v.iscomplex()) {
        read(v.sparse_complex_matrix_value(), [&](const Complex& c) { x.d = c.real(); });
    } else {
        read(v.sparse_matrix_value(), [&](double d) { x.d = d; });
    }
    return x;
}

// A failed allocation of this many bytes (SIZE_MAX: more than size_t holds).
struct OutOfMemory {
    std::size_t bytes;
};

// Memory the kernel writes in full, from the allocator Octave's arrays free
// it with, left uninitialised (Octave's own constructors zero it first).
template <typename T> T* allocate(std::size_t count) {
    // Dividing the limit avoids a product that wraps: with 8-byte elements and a 64-bit size_t, a
    // count of 2^61 would multiply to 0 bytes. Past this test, the product in the handler below is
    // exact.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        throw OutOfMemory{std::numeric_limits<std::size_t>::max()};
    }
    try {
        return std::allocator<T>().allocate(count);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory{count * sizeof(T)};
    }
}
template <typename T> void deallocate(T* p, std::size_t count) {
    std::allocator<T>().deallocate(p, count);
}

// Owns an allocation until an Octave array takes it over.
template <typename T> struct Pending {
    T* p;
    std::size_t count;
    explicit Pending(std::size_t n) : p(allocate<T>(n)), count(n) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // After release() the pointer is null and nothing is freed here. Until then, an exception
    // between the allocation and the takeover frees the memory with the count it was allocated
    // with.
    ~Pending() {
        if (p) deallocate(p, count);
    }
    T* release() {
        T* q = p;
        p = nullptr;
        return q;
    }
};

NDArray uninitialisedFull(std::size_t m, std::size_t n) {
    const dim_vector dims(static_cast<octave_idx_type>(m), static_cast<octave_idx_type>(n));
    Pending<double> data(static_cast<std::size_t>(dims.safe_numel()));
    // The array takes the pointer over, so data lets go only once the constructor has returned.
    // Releasing earlier would leak if it threw; not releasing at all would free the memory twice.
    Array<double> a(data.p, dims);
    data.release();
    return NDArray(a);
}

SparseMatrix uninitialisedSparse(std::size_t m, std::size_t n, std::size_t nzmax) {
    // Each array has its own guard, so when a later allocation fails the earlier ones are freed.
    // All three are let go together, after the sparse constructor has accepted them.
    Pending<double> values(nzmax);
    Pending<octave_idx_type> rows(nzmax);
    Pending<octave_idx_type> colStart(n + 1);
    Sparse<double> s(dim_vector(static_cast<octave_idx_type>(m), static_cast<octave_idx_type>(n)),
                     static_cast<octave_idx_type>(nzmax), values.p, rows.p, colStart.p);
    values.release();
    rows.release();
    colStart.release();
    return SparseMatrix(s);
}

} // namespace

DecodedCall OctaveHost::arguments(const ModuleForm& form) {
    // Kept for inputData, which dereferences it, so this call must come first. The pointer is not
    // owned: the form has to outlive the host's use of it.
    form_ = &form;
    const int nrhs = args_.length();
    HostArray inputs[kMaxArgumentCount];
    const bool countRight = describable(form, nrhs);
    // With a count that describable turns down, no input is touched and the records stay as
    // constructed; decodeArguments still gets nrhs to judge.
    for (int k = 0; countRight && k < nrhs; ++k)
        inputs[k] = describe(k);
    const ArgumentResult r =
        decodeArguments(form, nargout_, nrhs, inputs, HostLimits(kSparseIndexMax), source(true));
    if (!r.ok) raise(r.failure);
    return r.call;
}

DecodedCall OctaveHost::inputData(const DecodedCall& call) {
    HostArray inputs[kSharedArgumentCount + 1];
    // The operand, where a form has one, comes right after the shared arguments, so the
    // descriptions must reach index kSharedArgumentCount. Without one, TD and RD, the first two
    // inputs, are enough.
    const int count = form_->operand == Operand::None ? 2 : kSharedArgumentCount + 1;
    for (int k = 0; k < count; ++k)
        inputs[k] = describe(k);
    const ArgumentResult r = fetchSamples(*form_, call, inputs, source(false));
    if (!r.ok) raise(r.failure);
    return r.call;
}

double* OctaveHost::fullOutput(int slot, std::size_t m, std::size_t n) {
    Output& o = outputs_[slot];
    try {
        o.full = uninitialisedFull(m, n);
    } catch (const OutOfMemory& e) {
        outOfMemory(e.bytes);
    }
    o.kind = Output::Full;
    // The temporaries that built the array are gone by now, so o.full is its only owner and
    // fortran_vec returns the same storage without copying it.
    return o.full.fortran_vec();
}

BasicSparseView<OctaveHost::Index> OctaveHost::sparseOutput(int slot, std::size_t m, std::size_t n,
                                                            std::size_t nzmax) {
    Output& o = outputs_[slot];
    // With no room asked for, Octave's own array, which keeps room for one
    // zero entry on row 0, as a MEX module's does.
    try {
        o.sparse = nzmax == 0 ? SparseMatrix(static_cast<octave_idx_type>(m),
                                             static_cast<octave_idx_type>(n),
                                             static_cast<octave_idx_type>(0))
                              : uninitialisedSparse(m, n, nzmax);
    } catch (const OutOfMemory& e) {
        outOfMemory(e.bytes);
    }
    o.kind = Output::Sparse;
    // The x accessors hand out the storage without first making it unique, which is right only
    // while no other value shares this output. The capacity is the nzmax asked for, so it is 0 in
    // the case above even though Octave's array has room for one entry; keepStored relies on that
    // to leave such an output alone.
    return {o.sparse.xdata(),          o.sparse.xridx(),      o.sparse.xcidx(),
            static_cast<Index>(nzmax), static_cast<Index>(m), static_cast<Index>(n)};
}

void OctaveHost::keepStored(int slot, const BasicSparseView<Index>& view, Index stored) {
    if (view.capacity == 0) return;
    const Index room = keptRoom(view.capacity, stored);
    if (room == view.capacity) {
        zeroRoom(view.values, view.rowIndex, stored, room);
        return;
    }
    Output& o = outputs_[slot];
    const std::size_t n = static_cast<std::size_t>(view.cols);
    SparseMatrix s;
    try {
        s = uninitialisedSparse(static_cast<std::size_t>(view.rows), n,
                                static_cast<std::size_t>(room));
    } catch (const OutOfMemory& e) {
        outOfMemory(e.bytes);
    }
    // The view points into the array that o.sparse still holds, so all copying must precede the
    // assignment at the end, which drops that storage and leaves the view dangling. Until then
    // both arrays exist. The column starts carry over unchanged, as the same entries are kept in
    // the same order.
    std::copy_n(view.values, stored, s.xdata());
    std::copy_n(view.rowIndex, stored, s.xridx());
    zeroRoom(s.xdata(), s.xridx(), stored, room);
    std::copy_n(view.colStart, n + 1, s.xcidx());
    o.sparse = s;
}

octave_value_list OctaveHost::results() const {
    int count = 0;
    // Counting stops at the first slot without an output, so slots must be filled from 0 without a
    // gap: with only slots 0 and 2 made, one value would be returned.
    while (count < kMaxOutputs && outputs_[count].kind != Output::None)
        ++count;
    octave_value_list out(count);
    for (int k = 0; k < count; ++k) {
        if (outputs_[k].kind == Output::Full) {
            out(k) = outputs_[k].full;
        } else {
            out(k) = outputs_[k].sparse;
        }
    }
    return out;
}

DataSource OctaveHost::source(bool deferSamples) {
    return {[](const void* host, int k, HostArray& record) {
                // The context travels as a const pointer, but fetch stores into bulk_ and first_.
                // Casting the const away is valid because this function is not const, so the host
                // itself is not. The source must not outlive the host.
                const_cast<OctaveHost*>(static_cast<const OctaveHost*>(host))->fetch(k, record);
            },
            this, deferSamples};
}

HostArray OctaveHost::describe(int k) {
    const octave_value& v = args_(k);
    HostArray h;
    h.type = hostClass(v);
    h.complex = v.iscomplex();
    h.sparse = v.issparse();
    const dim_vector dims = v.dims();
    h.dimCount = static_cast<std::size_t>(dims.ndims());
    h.rows = static_cast<std::size_t>(dims(0));
    h.cols = 1;
    // Every dimension after the first is folded into the columns, as mxGetN does: 3 x 4 x 5 gives
    // 3 rows, 20 columns, dimCount 3 and 60 elements.
    for (int d = 1; d < dims.ndims(); ++d)
        h.cols *= static_cast<std::size_t>(dims(d));
    h.elements = static_cast<std::size_t>(v.numel());
    return h;
}

void OctaveHost::fetch(int k, HostArray& h) {
    const octave_value& v = args_(k);
    if (h.whole) {
        // A lazy input (a range) is built here; that can fail like an output.
        try {
            // Held in a member so that h.data stays valid after this returns, for as long as the
            // host lives.
            bulk_[k] = v.array_value();
        } catch (const std::bad_alloc&) {
            outOfMemory(h.elements > std::numeric_limits<std::size_t>::max() / sizeof(double)
                            ? std::numeric_limits<std::size_t>::max()
                            : h.elements * sizeof(double));
        }
        h.data = bulk_[k].data();
        return;
    }
    if (h.type == HostClass::Char) {
        const charNDArray text = v.char_array_value();
        const std::size_t length = static_cast<std::size_t>(text.numel());
        // Text that is too long is not cut short: the record's text stays as it came in.
        if (length > HostArray::kTextMax) return;
        for (std::size_t c = 0; c < length; ++c) {
            // The unsigned cast matters where char is signed, since a byte such as 0xC3 would
            // otherwise be negative and pass the test below. The replacement is per byte, so a
            // two-byte UTF-8 character becomes two question marks.
            const unsigned char byte = static_cast<unsigned char>(text(c));
            h.text[c] = byte < 128 ? static_cast<char>(byte) : '?';
        }
        h.text[length] = '\0';
        return;
    }
    if (h.type == HostClass::Cell || h.type == HostClass::Other || h.elements == 0) return;
    first_[k] = h.sparse ? firstStoredValue(v, h.firstStored) : firstFullValue(v, h.type);
    h.data = &first_[k];
}

// error_with_id throws, so the handlers that call this never carry on with a missing allocation.
void OctaveHost::outOfMemory(std::size_t bytes) const {
    error_with_id("plumeGrid:outOfMemory", "%s: Out of memory: %zu bytes asked for.", name_, bytes);
}

void OctaveHost::raise(const ArgumentFailure& f) const {
    // No else is needed, as this call does not return. An empty argument name drops out of the
    // message instead of leaving a double space.
    if (f.argument[0] == '\0') error_with_id(f.identifier, "%s: %s", name_, f.rule);
    error_with_id(f.identifier, "%s: %s %s", name_, f.argument, f.rule);
}

unsigned char* OctaveHost::scratchBytes(std::size_t bytes) {
    // The slot is made before the memory, so a failure to grow the vector cannot leak a buffer.
    // Growing moves only the owning pointers; buffers handed out earlier stay where they are.
    scratch_.emplace_back();
    try {
        scratch_.back().reset(allocate<unsigned char>(bytes));
    } catch (const OutOfMemory& e) {
        outOfMemory(e.bytes);
    }
    return scratch_.back().get();
}

void OctaveHost::releaseBytes(const void* p) {
    for (auto& s : scratch_) {
        // The emptied slot stays in the vector. A null pointer, which kernelScratch returns when
        // no scratch is used, can match only emptied slots, so releasing it has no effect.
        if (s.get() == p) s.reset();
    }
}

} // namespace plumegrid::gateway

#endif // PLUMEGRID_OCTAVE_NATIVE
