// Writes the seed corpus: one small input per argument check and edge case, so
// that fuzzing starts from calls that reach every branch of the module.
// Usage: fuzz_make_corpus <directory>
#include "call_encoding.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using plumegrid::fuzz::CallWriter;
using plumegrid::fuzz::Kind;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();

// Indices into kBigShapes.
constexpr std::size_t kTwo31 = 0, kWrapsToSix = 5, kTwo63 = 7, kJacobianLimit = 8;

struct Grid {
    double tdLo = 0, tdHi = 4, tdCount = 4, rdLo = 0, rdHi = 3, rdCount = 3;
};

CallWriter& grid(CallWriter& w, const Grid& g) {
    for (double v : {g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi, g.rdCount})
        w.scalar(v);
    return w;
}

// Eight inputs: TD and RD as columns, then the grid.
CallWriter samples(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                   const Grid& g = {}) {
    CallWriter w(nlhs, 8);
    w.doubles(int(td.size()), td.empty() ? 0 : 1, td);
    w.doubles(int(rd.size()), rd.empty() ? 0 : 1, rd);
    return grid(w, g);
}

// A valid call whose argument `position` is replaced by an array of another kind.
CallWriter withArgument(int nlhs, int position, Kind kind, int m, int n,
                        const std::vector<double>& values = {}) {
    const std::vector<double> td = {0.7, 2.2, 3.1}, rd = {1.1, 0.4, 2.9};
    const double grid[6] = {0, 4, 4, 0, 3, 3};
    CallWriter w(nlhs, 8);
    for (int k = 0; k < 8; ++k) {
        if (k == position) {
            w.array(kind, m, n, values);
        } else if (k < 2) {
            w.doubles(3, 1, k == 0 ? td : rd);
        } else {
            w.scalar(grid[k - 2]);
        }
    }
    return w;
}

CallWriter withCounts(int nlhs, double tdCount, double rdCount, bool withSamples = true) {
    Grid g;
    g.tdCount = tdCount;
    g.rdCount = rdCount;
    return withSamples ? samples(nlhs, {1.3}, {0.8}, g) : samples(nlhs, {}, {}, g);
}

CallWriter unbackedSamples(int nlhs, std::size_t td, std::size_t rd) {
    CallWriter w(nlhs, 8);
    w.unbacked(td).unbacked(rd);
    return grid(w, {});
}

CallWriter inputCount(int nlhs, int nrhs) {
    CallWriter w(nlhs, nrhs);
    for (int k = 0; k < nrhs; ++k)
        w.scalar(1.0 + k);
    return w;
}

// 64 samples (an 8 x 8 array, the largest shape the encoding has), enough for
// the kernels' vector path, which works on whole chunks of samples. Every
// fifth one is pushed to a border, outside or to NaN when `mixed`.
std::vector<double> many(double lo, double hi, unsigned seed, bool mixed) {
    std::vector<double> x;
    std::uint32_t r = seed;
    for (int i = 0; i < 64; ++i) {
        r = r * 1664525u + 1013904223u;
        const double inner = lo + (hi - lo) * (0.2 + 0.6 * double(r >> 8) / 16777216.0);
        const double odd[] = {lo, hi, lo - 1.0, kNaN, hi + 0.3};
        x.push_back(mixed && i % 5 == 0 ? odd[(i / 5) % 5] : inner);
    }
    return x;
}

CallWriter manySamples(int nlhs, const std::vector<double>& td, const std::vector<double>& rd,
                       const Grid& g) {
    CallWriter w(nlhs, 8);
    w.doubles(8, 8, td).doubles(8, 8, rd);
    return grid(w, g);
}

void write(const std::string& dir, const std::string& name, const CallWriter& w) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(w.bytes().data()), std::streamsize(w.bytes().size()));
    if (!out) std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string d = argv[1];
    const std::vector<double> inTd = {0.7, 2.2, 3.1, 1.5, 2.0}, inRd = {1.1, 0.4, 2.2, 1.5, 0.9};
    Grid fine;
    fine.tdCount = 16;
    fine.rdCount = 12;

    // Argument count and sample count checks.
    write(d, "inputs-none", inputCount(1, 0));
    write(d, "inputs-seven", inputCount(1, 7));
    write(d, "inputs-nine", inputCount(2, 9));
    write(d, "inputs-ten-three-outputs", inputCount(3, 10));
    write(d, "samples-5-and-6", samples(1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}));
    {
        CallWriter w(2, 8);
        w.doubles(2, 3, {0.5, 1, 1.5, 2, 2.5, 3}).doubles(1, 6, {0.5, 1, 1.5, 2, 2.5, 3});
        write(d, "shapes-2x3-and-1x6", grid(w, {}));
    }

    // Output counts and the two kernels, on samples well inside the grid.
    write(d, "outputs-0-inside", samples(0, inTd, inRd, fine));
    write(d, "outputs-1-inside", samples(1, inTd, inRd, fine));
    write(d, "outputs-2-inside", samples(2, inTd, inRd, fine));
    write(d, "outputs-3-inside", samples(3, inTd, inRd, fine));
    write(d, "empty-samples-two-outputs", samples(2, {}, {}));
    write(d, "empty-samples-empty-grid", withCounts(2, 0, 0, false));

    // Node counts.
    write(d, "count-fractional", withCounts(2, 10.7, 3.2));
    write(d, "count-one-each", withCounts(2, 1, 1));
    write(d, "count-td-zero", withCounts(1, 0, 3));
    write(d, "count-rd-zero", withCounts(2, 3, 0));
    write(d, "count-negative-zero", withCounts(1, -0.0, 3, false));
    write(d, "count-negative-fraction", withCounts(1, -0.5, 3));
    write(d, "count-nan", withCounts(1, kNaN, 3));
    write(d, "count-rd-infinite", withCounts(2, 3, kInf));
    write(d, "count-minus-infinite", withCounts(1, -kInf, 3));
    write(d, "count-2^31-1-out-of-memory", withCounts(1, 2147483647.0, 1));
    write(d, "count-2^31", withCounts(1, 2147483648.0, 1));
    write(d, "count-2^63", withCounts(2, 9223372036854775808.0, 1));
    write(d, "count-2^64", withCounts(1, 3, 18446744073709551616.0));
    write(d, "count-1e300", withCounts(1, 1e300, 1));
    write(d, "cells-2^31", withCounts(1, 65536, 32768));
    write(d, "cells-46341-squared", withCounts(2, 46341, 46341));
    write(d, "cells-just-over-memory-limit", withCounts(1, 8388609, 1));
    write(d, "cells-2^20-two-outputs", withCounts(2, 1024, 1024));

    // Sample values.
    write(d, "samples-nonfinite",
          samples(2, {kNaN, kInf, -kInf, 1.0, kNaN}, {1.0, 1.0, 1.0, kNaN, -kInf}));
    write(d, "samples-far-away",
          samples(2, {1e300, -1e300, kMax, 2147483645.5, -2147483648.5}, {1.0, 1.0, 1.0, 1.0, 1.0},
                  {0, 4, 4, 0, 3, 3}));
    write(d, "samples-int32-edge",
          samples(2, {2147483644.5, 2147483646.5, -2147483647.5, -2147483649.5},
                  {2147483644.5, -1.0, 1.0, 2147483647.5}));
    write(d, "samples-denormal-and-signed-zero",
          samples(2, {kDenorm, -kDenorm, 0.0, -0.0}, {-0.0, 0.0, kDenorm, 1e-310}));
    write(d, "samples-t-just-below-1",
          samples(2, {2.4999999999999996, 1.4999999999999998},
                  {1.4999999999999998, 0.49999999999999994}));
    write(d, "samples-on-borders-and-nodes",
          samples(2, {0.0, 4.0, 0.5, 3.5, 1.0}, {3.0, 0.0, 0.5, 2.5, 1.0}));
    write(d, "samples-all-inside-many",
          samples(2, {1.1, 1.9, 2.3, 2.7, 1.5, 2.49, 1.2499999999999998, 0.3},
                  {1.2, 1.7, 1.4, 1.6, 1.5, 1.3, 0.26, 0.3}, {0, 4, 8, 0, 3, 6}));

    // Enough samples for the vector path, inside and mixed, on a small grid and
    // on one large enough (2^18 cells) for the path that prefetches grid lines.
    for (int nlhs : {1, 2}) {
        const Grid small{0, 4, 16, 0, 3, 12}, large{0, 4, 512, 0, 3, 512};
        const std::string suffix = nlhs == 1 ? "-density" : "-jacobian";
        write(d, "vector-inside" + suffix,
              manySamples(nlhs, many(0, 4, 11, false), many(0, 3, 12, false), small));
        write(d, "vector-mixed" + suffix,
              manySamples(nlhs, many(0, 4, 13, true), many(0, 3, 14, true), small));
        write(d, "vector-large-grid" + suffix,
              manySamples(nlhs, many(0, 4, 15, true), many(0, 3, 16, false), large));
    }

    // Grid bounds.
    write(d, "grid-hi-below-lo", samples(2, {2.5, 1.0}, {1.0, 2.5}, {4, 0, 4, 3, 0, 3}));
    write(d, "grid-hi-equals-lo", samples(2, {2.0, 1.0}, {2.0, 1.0}, {2, 2, 4, 1, 1, 3}));
    write(d, "grid-count-1", samples(2, {0.5, 0.0, 1.0}, {0.5, 0.9, 0.1}, {0, 1, 1, 0, 1, 1}));
    write(d, "grid-full-double-range",
          samples(2, {0.0, kMax}, {1.0, -kMax}, {-kMax, kMax, 5, -kMax, kMax, 5}));
    write(d, "grid-denormal-step",
          samples(2, {kDenorm, 2 * kDenorm}, {0.5, 0.5}, {0, 4 * kDenorm, 4, 0, 1, 4}));
    write(d, "grid-nonfinite-bounds",
          samples(2, {1.0, 2.0}, {1.0, 2.0}, {-kInf, 4, 4, 0, kNaN, 3}));

    // Argument classes and shapes.
    write(d, "class-td-single", withArgument(1, 0, Kind::Single, 3, 1, {1, 2, 3}));
    write(d, "class-td-int32", withArgument(2, 0, Kind::Int32, 1, 3, {1, 2, 3}));
    write(d, "class-rd-logical", withArgument(1, 1, Kind::Logical, 3, 1, {1, 0, 1}));
    write(d, "class-td-char", withArgument(1, 0, Kind::Char, 1, 3, {'a', 'b', 'c'}));
    write(d, "class-td-complex", withArgument(2, 0, Kind::ComplexDouble, 3, 1, {1, 2, 3}));
    write(d, "class-rd-sparse", withArgument(1, 1, Kind::SparseDouble, 3, 1, {1, 0, 2}));
    write(d, "class-td-cell", withArgument(1, 0, Kind::Cell, 3, 1));
    {
        CallWriter w(1, 8);
        w.scalar(1.5).array(Kind::Struct, 1, 1);
        write(d, "class-rd-struct", grid(w, {}));
    }
    write(d, "class-grid-char", withArgument(1, 2, Kind::Char, 1, 1, {'0'}));
    write(d, "class-grid-logical-count", withArgument(2, 4, Kind::Logical, 1, 1, {1}));
    write(d, "class-grid-int8-count", withArgument(2, 7, Kind::Int8, 1, 1, {5}));
    write(d, "class-grid-uint64-count", withArgument(1, 4, Kind::Uint64, 1, 1, {1.8e19}));
    write(d, "class-grid-single-bound", withArgument(2, 3, Kind::Single, 1, 1, {4.5}));
    write(d, "class-grid-sparse-bound", withArgument(2, 6, Kind::SparseDouble, 2, 2, {3, 0, 0, 1}));
    write(d, "class-grid-complex-bound", withArgument(1, 5, Kind::ComplexDouble, 1, 1, {0.5}));
    write(d, "class-grid-cell", withArgument(1, 3, Kind::Cell, 1, 1));
    write(d, "class-grid-struct", withArgument(1, 6, Kind::Struct, 1, 1));
    write(d, "class-grid-empty", withArgument(1, 4, Kind::Double, 0, 0));
    write(d, "class-grid-row-vector", withArgument(2, 4, Kind::Double, 1, 3, {6, 100, -1}));

    // Element counts too large to back with memory.
    write(d, "unbacked-2^31-samples", unbackedSamples(1, kTwo31, kTwo31));
    write(d, "unbacked-wraps-to-6", unbackedSamples(2, kWrapsToSix, kWrapsToSix));
    write(d, "unbacked-2^63-samples", unbackedSamples(1, kTwo63, kTwo63));
    write(d, "unbacked-jacobian-capacity", unbackedSamples(2, kJacobianLimit, kJacobianLimit));
    {
        CallWriter w(1, 8);
        w.unbacked(kTwo31).doubles(1, 1, {1.0});
        write(d, "unbacked-td-backed-rd", grid(w, {}));
    }
    {
        CallWriter w(2, 8);
        w.doubles(2, 1, {1.5, 2.5}).doubles(2, 1, {1.5, 0.5}).scalar(0).unbacked(kTwo31);
        w.scalar(4).scalar(0).scalar(3).scalar(3);
        write(d, "unbacked-grid-bound", w);
    }
    return 0;
}
