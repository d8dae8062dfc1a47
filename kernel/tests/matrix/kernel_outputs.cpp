// Writes every output of the kernels for one fixed, varied set of inputs to a
// binary file: stencils, densities, both Jacobian layouts in both index widths
// and the matrix-free products. Builds with different compilers, flags and
// processors must write identical files, with one exception across
// processors: the processor, not the kernel, chooses the sign and payload of a
// NaN it produces (x86 gives -NaN for inf * 0, ARM +NaN), so a second file
// with every NaN written as one pattern is what builds for different
// processors are compared by.
// Usage: kernel_outputs <output file> [<output file, NaNs as one pattern>]
//
// The files hold what the entry points choose by themselves; then every path
// the dispatch point can be forced to must give the same bytes, or the
// program fails. The second file's digest is committed (outputs.sha256) and
// must not change across releases; built with PLUMEGRID_ENTRY_POINTS_ONLY,
// the program uses nothing but entry points every release has, so that it
// can be built against an older kernel to confirm the digest.
//
// A new kernel output is one more writer in kAdded, whose bytes go to files of
// their own (<output file>.<name>) with a digest line of their own in
// outputs.sha256: the release's part stays checkable against an older
// kernel, and additions merge line by line.
#include "jacobian_columns.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/products.hpp"
#include "plumegrid/stencil.hpp"
#ifndef PLUMEGRID_ENTRY_POINTS_ONLY
#include "dispatch.hpp"
#include "planned.hpp"
#include "plumegrid/interp.hpp"
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#ifdef PLUMEGRID_ENTRY_POINTS_ONLY
namespace api = plumegrid;
#else
// The entry points under the plan of the pass (planned.hpp); off, their own.
namespace api = plumegrid::planned;
namespace plumegrid::planned {
Forcing& forcing() {
    static Forcing f{false};
    return f;
}
} // namespace plumegrid::planned
#endif

namespace {

using plumegrid::GridSpec;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();

struct Case {
    GridSpec grid;
    std::vector<double> td, rd;
};

// Samples spread over [lo - margin, hi + margin] by a fixed integer sequence.
// One division and one addition each: no expression a build could contract,
// and decimal fractions, so that the stencil weights are not exact in binary.
std::vector<double> spread(double lo, double hi, double margin, unsigned count, unsigned seed) {
    std::vector<double> x;
    std::uint32_t r = seed;
    for (unsigned i = 0; i < count; ++i) {
        r = r * 1664525u + 1013904223u;
        const double span = (hi - lo) + 2 * margin;
        x.push_back((lo - margin) + span * ((r >> 8) % 100003) / 100003.0);
    }
    return x;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    // Interior, with bounds that are not binary fractions.
    c.push_back(
        {{-0.37, 2.9, 7, 1.3, 4.1, 9}, spread(-0.37, 2.9, 0, 400, 1), spread(1.3, 4.1, 0, 400, 2)});
    // Around the border, partly outside.
    c.push_back({{0, 4, 8, 0, 3, 6}, spread(0, 4, 1.5, 300, 3), spread(0, 3, 1.5, 300, 4)});
    // Exactly on the bounds, the nodes and half steps.
    c.push_back({{0, 4, 8, 0, 3, 6},
                 {0, 4, -0.5, 4.5, 0.25, 0.5, 3.75, 1.0, 2.0, -0.25},
                 {3, 0, 0.25, 2.75, 0.5, 1.5, -0.25, 3.25, 1.0, 0.0}});
    // NaN, infinities, far away, near the int32 node limits, denormals, signed zeros.
    c.push_back({{0, 4, 4, 0, 3, 3},
                 {kNaN, -kNaN, kInf, -kInf, 1e300, -1e300, kMax, 2147483645.5, 2147483646.7,
                  -2147483648.5, kDenorm, -0.0, 1.0, 2.0},
                 {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, -kDenorm, 0.0, kNaN, -kInf}});
    // t just below 1, and just above 0.
    c.push_back({{0, 4, 8, 0, 3, 6},
                 {1.2499999999999998, 0.7499999999999999, 2.2499999999999996, 1.2500000000000002},
                 {1.2499999999999998, 0.7500000000000001, 0.2499999999999999, 1.7499999999999998}});
    // hi below lo, hi equal to lo, one node per axis.
    c.push_back({{4, 0, 8, 3, 0, 6}, spread(0, 4, 0.5, 50, 5), spread(0, 3, 0.5, 50, 6)});
    c.push_back({{2, 2, 5, 1, 1, 4}, {2.0, 1.0, 3.0}, {1.0, 0.5, 2.0}});
    c.push_back(
        {{0.1, 1.7, 1, 0.3, 0.9, 1}, spread(0.1, 1.7, 0.4, 30, 7), spread(0.3, 0.9, 0.4, 30, 8)});
    // No samples.
    c.push_back({{0, 1, 3, 0, 1, 2}, {}, {}});
    // Sorted along TD on a grid whose rows alias (32 doubles), with enough
    // samples that the padded scratch grid would pay.
    {
        Case sorted{{0, 2, 32, 0, 1, 16}, spread(0, 2, 0.1, 1100, 13), spread(0, 1, 0.1, 1100, 14)};
        std::sort(sorted.td.begin(), sorted.td.end());
        c.push_back(sorted);
    }
    // A grid just above the AVX2 path's prefetching size (2^17 cells).
    c.push_back({{-1.5, 2.5, 363, 0.5, 1.0, 362},
                 spread(-1.5, 2.5, 0.1, 200, 9),
                 spread(0.5, 1.0, 0.01, 200, 10)});
    return c;
}

// The outputs, and the same with every NaN as the one quiet NaN.
class Output {
  public:
    template <typename T> void put(const T* v, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            T x = v[k];
            append(raw_, x);
            if constexpr (std::is_floating_point_v<T>)
                if (std::isnan(x)) x = kNaN;
            append(oneNaN_, x);
        }
    }
    template <typename T> void put(const std::vector<T>& v) { put(v.data(), v.size()); }

    const std::vector<unsigned char>& raw() const { return raw_; }
    const std::vector<unsigned char>& oneNaN() const { return oneNaN_; }

  private:
    template <typename T> static void append(std::vector<unsigned char>& to, const T& x) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &x, sizeof(T));
        to.insert(to.end(), bytes, bytes + sizeof(T));
    }
    std::vector<unsigned char> raw_, oneNaN_;
};

// Fixed values for the products' operands, an infinity among them so that
// masked entries (+-0 times it) give NaNs.
std::vector<double> operand(std::size_t count, unsigned seed) {
    std::vector<double> v = spread(-1.0, 1.0, 0, static_cast<unsigned>(count), seed);
    if (count > 2) v[count / 2] = kInf;
    return v;
}
constexpr std::uint64_t kColumns = 2;

plumegrid::SplineCall callOf(const Case& c) {
    return plumegrid::splineCall(c.td.data(), c.rd.data(), c.td.size(), c.grid);
}

void density(Output& out, const Case& c) {
    const GridSpec& g = c.grid;
    std::vector<double> d(g.cells());
    api::splineDensity(c.td.data(), c.rd.data(), c.td.size(), g.tdLo, g.tdHi, g.tdCount, g.rdLo,
                       g.rdHi, g.rdCount, d.data());
    out.put(d);
}

template <typename Index>
plumegrid::BasicSparseView<Index> view(const Case& c, std::vector<double>& values,
                                       std::vector<Index>& rows, std::vector<Index>& colStart) {
    const std::uint64_t n = c.td.size();
    values.assign(16 * n, 0.0);
    rows.assign(16 * n, 0);
    colStart.assign(n + 1, 0);
    return {values.data(), rows.data(),           colStart.data(),
            Index(16 * n), Index(c.grid.cells()), Index(n)};
}

template <typename Index> void jacobian(Output& out, const Case& c) {
    const GridSpec& g = c.grid;
    std::vector<double> d(g.cells()), values;
    std::vector<Index> rows, colStart;
    api::splineDensityJacobian(c.td.data(), c.rd.data(), c.td.size(), g.tdLo, g.tdHi, g.tdCount,
                               g.rdLo, g.rdHi, g.rdCount, d.data(),
                               view<Index>(c, values, rows, colStart));
    out.put(d);
    out.put(values);
    out.put(rows);
    out.put(colStart);
}

template <typename Index> void canonical(Output& out, const Case& c) {
    std::vector<double> d(c.grid.cells()), values;
    std::vector<Index> rows, colStart;
    const Index stored =
        api::canonicalJacobian(callOf(c), d.data(), view<Index>(c, values, rows, colStart));
    out.put(d);
    out.put(values.data(), static_cast<std::size_t>(stored));
    out.put(rows.data(), static_cast<std::size_t>(stored));
    out.put(colStart);
}

void gradient(Output& out, const Case& c) {
    const std::vector<double> G = operand(c.grid.cells() * kColumns, 11);
    std::vector<double> gTD(c.td.size() * kColumns), gRD(gTD.size());
    api::jacobianTransposeTimes(callOf(c), G.data(), kColumns, gTD.data(), gRD.data());
    out.put(gTD);
    out.put(gRD);
}

void products(Output& out, const Case& c) {
    const std::vector<double> Y = operand(c.td.size() * kColumns, 12);
    std::vector<double> W(c.grid.cells() * kColumns), scratch(W.size()), normal(Y.size());
    api::jacobianTimes(callOf(c), Y.data(), kColumns, W.data());
    api::jacobianNormalTimes(callOf(c), Y.data(), kColumns, scratch.data(), normal.data());
    out.put(W);
    out.put(scratch);
    out.put(normal);
}

#ifndef PLUMEGRID_ENTRY_POINTS_ONLY
void interp(Output& out, const Case& c) {
    const std::vector<double> F = operand(c.grid.cells() * kColumns, 13);
    std::vector<double> values(c.td.size() * kColumns);
    api::splineInterp(callOf(c), F.data(), kColumns, values.data());
    out.put(values);
}
#endif

#ifndef PLUMEGRID_ENTRY_POINTS_ONLY
// Finite weights of both signs, zeros among them.
std::vector<double> weightsOf(const Case& c) {
    std::vector<double> w = spread(-0.5, 2.0, 0, static_cast<unsigned>(c.td.size()), 15);
    for (std::size_t i = 0; i < w.size(); i += 7)
        w[i] = i % 2 ? 0.0 : -0.0;
    return w;
}

// The products with J_TD, J_RD and [J_TD, J_RD], then every Jacobian and
// product with sample weights (the weighted density included), and J_RD's
// fixed layout.
void variables(Output& out, const Case& c) {
    const std::vector<double> w = weightsOf(c);
    plumegrid::SplineCall weighted = callOf(c);
    weighted.mass = w.data();
    for (const plumegrid::SplineCall& call : {callOf(c), weighted}) {
        for (plumegrid::Variables v :
             {plumegrid::Variables::td, plumegrid::Variables::rd, plumegrid::Variables::both}) {
            const std::size_t rows = plumegrid::variableRows(call, v);
            const std::vector<double> Y = operand(rows * kColumns, 16);
            const std::vector<double> G = operand(c.grid.cells() * kColumns, 17);
            std::vector<double> W(c.grid.cells() * kColumns), scratch(W.size()),
                transposed(rows * kColumns), normal(rows * kColumns);
            api::jacobianTimes(call, v, Y.data(), kColumns, W.data());
            api::jacobianTransposeTimes(call, v, G.data(), kColumns, transposed.data());
            api::jacobianNormalTimes(call, v, Y.data(), kColumns, scratch.data(), normal.data());
            out.put(W);
            out.put(transposed);
            out.put(normal);
        }
    }
    std::vector<double> d(c.grid.cells()), values;
    std::vector<std::int32_t> rows, colStart;
    api::splineDensity(weighted, d.data());
    out.put(d);
    api::splineDensityJacobian(weighted, d.data(), view<std::int32_t>(c, values, rows, colStart));
    out.put(d);
    out.put(values);
    const std::int32_t stored =
        api::canonicalJacobian(weighted, nullptr, view<std::int32_t>(c, values, rows, colStart));
    out.put(values.data(), static_cast<std::size_t>(stored));
    out.put(rows.data(), static_cast<std::size_t>(stored));
    for (const plumegrid::SplineCall& call : {callOf(c), weighted}) {
        plumegrid::scalar::jacobianColumns(call, plumegrid::engine::Axis::rd,
                                           view<std::int32_t>(c, values, rows, colStart));
        out.put(values);
        out.put(rows);
    }
}
#endif

// The stencils on their own, as this translation unit inlines them.
void stencils(Output& out, const Case& c) {
    const plumegrid::GridAxis axis = plumegrid::gridAxis(c.grid.tdLo, c.grid.tdHi, c.grid.tdCount);
    for (double x : c.td) {
        const plumegrid::AxisStencil s = plumegrid::axisStencil(x, axis, true);
        out.put(s.node, 4);
        out.put(s.weight, 4);
        out.put(s.slope, 4);
    }
}

using Writer = void (*)(Output&, const Case&);
const Writer kWriters[] = {density,
                           jacobian<std::int32_t>,
                           jacobian<std::int64_t>,
                           stencils,
                           canonical<std::int32_t>,
                           canonical<std::int64_t>,
                           gradient,
                           products};

struct Added {
    const char* name;
    Writer write;
};
#ifndef PLUMEGRID_ENTRY_POINTS_ONLY
const Added kAdded[] = {{"interp", interp}, {"variables", variables}};
#endif

// The release's writers (added == nullptr), or one added writer.
Output allOutputs(const Added* added = nullptr) {
    Output out;
    for (const Case& c : cases()) {
        if (added) {
            added->write(out, c);
            continue;
        }
        for (Writer write : kWriters)
            write(out, c);
    }
    return out;
}

bool writeFile(const char* name, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) {
        std::perror(name);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    // --default-plans: the outputs without comparing every forced path and
    // worker count again (the emulated -O0 builds, for which that costs
    // minutes: the same comparison runs at -O3 on the same processor).
    bool everyPlan = true;
    if (argc > 1 && std::strcmp(argv[argc - 1], "--default-plans") == 0) {
        everyPlan = false;
        --argc;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr,
                     "usage: %s <output file> [<output file, NaNs as one pattern>] "
                     "[--default-plans]\n",
                     argv[0]);
        return 2;
    }
    const Output out = allOutputs();
    if (!writeFile(argv[1], out.raw())) return 1;
    if (argc == 3 && !writeFile(argv[2], out.oneNaN())) return 1;
#ifndef PLUMEGRID_ENTRY_POINTS_ONLY
    std::vector<Output> added;
    for (const Added& a : kAdded) {
        added.push_back(allOutputs(&a));
        const std::string suffix = std::string(".") + a.name;
        if (!writeFile((argv[1] + suffix).c_str(), added.back().raw())) return 1;
        if (argc == 3 && !writeFile((argv[2] + suffix).c_str(), added.back().oneNaN())) return 1;
    }
    namespace dispatch = plumegrid::dispatch;
    std::vector<double> scratch(std::size_t{1} << 18);
    for (dispatch::Path path : dispatch::kPaths) {
        if (!everyPlan) break;
        // A path this processor cannot run falls back to the scalar one,
        // already compared: under emulation each pass is costly.
        if (path != dispatch::Path::scalar && !dispatch::available(path)) continue;
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            plumegrid::planned::forcing() = {
                true, path, threads, threads == 3 ? 32u : 128u, scratch.data(), scratch.size()};
            bool same = allOutputs().raw() == out.raw();
            for (std::size_t a = 0; a < std::size(kAdded); ++a)
                same = same && allOutputs(&kAdded[a]).raw() == added[a].raw();
            plumegrid::planned::forcing() = {false};
            if (!same) {
                std::fprintf(stderr, "%s: path %s with %u workers gives other outputs\n", argv[0],
                             dispatch::pathName(path), threads);
                return 1;
            }
        }
    }
#endif
    return 0;
}
