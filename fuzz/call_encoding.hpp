// The byte layout of one fuzz input: a whole host call that the fuzzer can
// mutate freely. Every byte string decodes to some call; bytes past the end
// read as zero.
//
//   byte     the module: a row of the table in fuzz/modules.cpp, mod its size
//   then the module's call form (fuzz/<module>.cpp); the generic one is
//   byte     output count, mod (the module's most outputs + 2)
//   byte     input count, mod (the module's input count + 3)
//   then per input:
//   byte     kind: below 0x80 a real double array, else Kind(byte - 0x80, mod kKindCount)
//   byte     shape (not for Struct): m = byte % 9, n = (byte / 9) % 9
//            Unbacked instead takes an index into kBigShapes
//   values   m * n of them for the numeric, logical, char and sparse kinds:
//            tag < 0x40         kSpecials[tag % size]
//            tag < 0xF0         (tag - 0x98) / 4 + next byte / 1024: in [-22, 22)
//            otherwise          the next 8 bytes as the IEEE bits, little-endian
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace plumegrid::fuzz {

enum class Kind : std::uint8_t {
    Double,
    Single,
    Int8,
    Uint8,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Int64,
    Uint64,
    Logical,
    Char,
    ComplexDouble,
    ComplexSingle,
    SparseDouble,
    Cell,
    Struct,
    Unbacked, // claims many elements but has no data
};
constexpr unsigned kKindCount = unsigned(Kind::Unbacked) + 1;

inline Kind decodeKind(std::uint8_t b) {
    return b < 0x80 ? Kind::Double : Kind((b - 0x80) % kKindCount);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo63 = 9223372036854775808.0;

// Values where conversions, comparisons and the stencil's range tests turn.
constexpr double kSpecials[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    2.0,
    10.7,
    kNaN,
    -kNaN,
    kInf,
    -kInf,
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min() - std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    1e300,
    -1e300,
    kTwo31 - 1.0,
    kTwo31,
    kTwo31 + 1.0,
    kTwo31 - 0.5,
    4294967296.0,
    9007199254740992.0, // 2^53
    kTwo63,
    2.0 * kTwo63,
    -kTwo31,
    -kTwo63,
    1.0 - 0x1p-53,
    1.0 + 0x1p-52,
    3.0,
    4.0,
    16.0,
    46341.0,
    65536.0,
    134217728.0, // 2^27: 16 entries each overflow a 32-bit capacity
    1e-300,
    0.1,
    -0.5,
};
constexpr std::size_t kSpecialCount = sizeof kSpecials / sizeof kSpecials[0];

// Element counts no test machine could back with memory.
struct BigShape {
    std::size_t m, n;
};
constexpr std::size_t kTwo31Elements = std::size_t(1) << 31;
constexpr BigShape kBigShapes[] = {
    {kTwo31Elements, 1},
    {1, kTwo31Elements},
    {65536, 32768},
    {kTwo31Elements + 1, 1},
    {std::size_t(1) << 32, 1},
    {(std::size_t(1) << 32) + 6, 1}, // 6 in the low 32 bits
    {46341, 46341},
    {std::size_t(1) << 32, kTwo31Elements}, // 2^63
    // Below 2^31: fine for the density, too many for the Jacobian's capacity.
    {std::size_t(1) << 27, 1},
    {(std::size_t(1) << 27) + 1, 1},
    {kTwo31Elements - 1, 1},
    {46340, 46341},
    // No elements, and so no data to read: operands whose column count alone
    // makes an output or working buffer past the host's index, on any grid.
    {0, kTwo31Elements - 1},
    {0, std::size_t(1) << 30},
    {0, 524289},
    // No elements, one dimension past a 32-bit index: on an empty grid or
    // without samples, an output of no elements with 2^31 columns.
    {0, kTwo31Elements},
};
constexpr std::size_t kBigShapeCount = sizeof kBigShapes / sizeof kBigShapes[0];
// Indices into kBigShapes that seeds name.
constexpr std::size_t kShape2to31 = 0, kOneRow2to31Columns = 1, kWrapsToSix = 5, kShape2to63 = 7,
                      kJacobianLimit = 8, kNoRowsMostColumns = 12, kNoRows2to30Columns = 13,
                      kNoRows2to31Columns = 15;

// The shape an Unbacked input's byte picks. The last shape came after the
// corpus had grown: byte 0xFF alone picks it, so that every other byte keeps
// the shape it had (byte % the earlier count).
constexpr std::size_t kEarlierBigShapeCount = 15;
static_assert(kNoRows2to31Columns == kEarlierBigShapeCount &&
                  kBigShapeCount == kEarlierBigShapeCount + 1,
              "new shapes need bytes of their own");
inline std::size_t bigShapeIndex(std::uint8_t b) {
    return b == 0xFF ? kNoRows2to31Columns : b % kEarlierBigShapeCount;
}

inline std::size_t elementsOf(const BigShape& s) {
    return s.m * s.n;
}

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    double value() {
        const std::uint8_t tag = byte();
        if (tag < 0x40) return kSpecials[tag % kSpecialCount];
        if (tag < 0xF0) return (int(tag) - 0x98) / 4.0 + byte() / 1024.0;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= std::uint64_t(byte()) << (8 * i);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Writes the generic call form (SeedWriter adds the module byte); used to build
// the seed corpus.
class CallWriter {
  public:
    CallWriter(int nlhs, int nrhs) : bytes_{std::uint8_t(nlhs), std::uint8_t(nrhs)} {}

    // m, n at most 8; values exact, as raw bits.
    CallWriter& array(Kind kind, int m, int n, const std::vector<double>& values = {}) {
        bytes_.push_back(kind == Kind::Double ? 0 : std::uint8_t(0x80 + unsigned(kind)));
        if (kind != Kind::Struct) bytes_.push_back(std::uint8_t(m + 9 * n));
        if (kind == Kind::Cell || kind == Kind::Struct) return *this;
        for (int i = 0; i < m * n; ++i)
            raw(i < int(values.size()) ? values[i] : 0.0);
        return *this;
    }
    CallWriter& doubles(int m, int n, const std::vector<double>& values) {
        return array(Kind::Double, m, n, values);
    }
    CallWriter& scalar(double v) { return array(Kind::Double, 1, 1, {v}); }
    // One byte of a call form's own (after the generic arguments).
    CallWriter& byte(std::uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    CallWriter& unbacked(std::size_t shape) {
        bytes_.push_back(std::uint8_t(0x80 + unsigned(Kind::Unbacked)));
        bytes_.push_back(shape == kNoRows2to31Columns ? 0xFF : std::uint8_t(shape));
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    void raw(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bytes_.push_back(0xFF);
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(std::uint8_t(bits >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

} // namespace plumegrid::fuzz
