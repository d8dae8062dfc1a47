// Writes every output of the kernel for one fixed, varied set of inputs to a
// binary file: stencils, densities and both Jacobian index widths. Builds with
// different compilers and flags must write identical files.
// Usage: kernel_outputs <output file>
#include "density.hpp"
#include "products.hpp"
#include "stencil.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();

struct Case {
    double tdLo, tdHi;
    std::uint64_t tdCount;
    double rdLo, rdHi;
    std::uint64_t rdCount;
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
        {-0.37, 2.9, 7, 1.3, 4.1, 9, spread(-0.37, 2.9, 0, 400, 1), spread(1.3, 4.1, 0, 400, 2)});
    // Around the border, partly outside.
    c.push_back({0, 4, 8, 0, 3, 6, spread(0, 4, 1.5, 300, 3), spread(0, 3, 1.5, 300, 4)});
    // Exactly on the bounds, the nodes and half steps.
    c.push_back({0,
                 4,
                 8,
                 0,
                 3,
                 6,
                 {0, 4, -0.5, 4.5, 0.25, 0.5, 3.75, 1.0, 2.0, -0.25},
                 {3, 0, 0.25, 2.75, 0.5, 1.5, -0.25, 3.25, 1.0, 0.0}});
    // NaN, infinities, far away, near the int32 node limits, denormals, signed zeros.
    c.push_back({0,
                 4,
                 4,
                 0,
                 3,
                 3,
                 {kNaN, -kNaN, kInf, -kInf, 1e300, -1e300, kMax, 2147483645.5, 2147483646.7,
                  -2147483648.5, kDenorm, -0.0, 1.0, 2.0},
                 {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, -kDenorm, 0.0, kNaN, -kInf}});
    // t just below 1, and just above 0.
    c.push_back({0,
                 4,
                 8,
                 0,
                 3,
                 6,
                 {1.2499999999999998, 0.7499999999999999, 2.2499999999999996, 1.2500000000000002},
                 {1.2499999999999998, 0.7500000000000001, 0.2499999999999999, 1.7499999999999998}});
    // hi below lo, hi equal to lo, one node per axis.
    c.push_back({4, 0, 8, 3, 0, 6, spread(0, 4, 0.5, 50, 5), spread(0, 3, 0.5, 50, 6)});
    c.push_back({2, 2, 5, 1, 1, 4, {2.0, 1.0, 3.0}, {1.0, 0.5, 2.0}});
    c.push_back(
        {0.1, 1.7, 1, 0.3, 0.9, 1, spread(0.1, 1.7, 0.4, 30, 7), spread(0.3, 0.9, 0.4, 30, 8)});
    // No samples.
    c.push_back({0, 1, 3, 0, 1, 2, {}, {}});
    return c;
}

template <typename T> void put(std::FILE* out, const std::vector<T>& v) {
    if (!v.empty()) std::fwrite(v.data(), sizeof(T), v.size(), out);
}

template <typename Index> void writeJacobian(std::FILE* out, const Case& c) {
    const std::uint64_t n = c.td.size();
    std::vector<double> density(c.tdCount * c.rdCount), values(16 * n);
    std::vector<Index> rows(16 * n), colStart(n + 1);
    const plumegrid::BasicSparseView<Index> view{
        values.data(), rows.data(), colStart.data(), Index(16 * n), Index(c.tdCount * c.rdCount),
        Index(n)};
    plumegrid::splineDensityJacobian(c.td.data(), c.rd.data(), n, c.tdLo, c.tdHi, c.tdCount, c.rdLo,
                                     c.rdHi, c.rdCount, density.data(), view);
    put(out, density);
    put(out, values);
    put(out, rows);
    put(out, colStart);
}

// The products for two columns of fixed operands. A NaN's payload depends on
// which operand of a product carried it, which a compiler may swap, so NaNs
// are written as one pattern: they are compared by position.
void writeProducts(std::FILE* out, const Case& c) {
    const std::uint64_t n = c.td.size(), cells = c.tdCount * c.rdCount, K = 2;
    const plumegrid::SplineCall call = plumegrid::splineCall(
        c.td.data(), c.rd.data(), n, {c.tdLo, c.tdHi, c.tdCount, c.rdLo, c.rdHi, c.rdCount});
    std::vector<double> G(cells * K), Y(n * K);
    for (std::size_t e = 0; e < G.size(); ++e)
        G[e] = (e % 7 == 3 ? kInf : 1.0) * (0.37 - 0.013 * double(e % 101));
    for (std::size_t e = 0; e < Y.size(); ++e)
        Y[e] = 1.9 - 0.021 * double(e % 89);
    std::vector<double> gTD(n * K), gRD(n * K), jy(cells * K), scratch(cells * K), normal(n * K);
    plumegrid::splineGradient(call, G.data(), K, gTD.data(), gRD.data());
    plumegrid::jacobianTimes(call, Y.data(), K, jy.data());
    plumegrid::jacobianNormalTimes(call, Y.data(), K, scratch.data(), normal.data());
    for (std::vector<double>* v : {&gTD, &gRD, &jy, &normal}) {
        for (double& x : *v)
            if (x != x) x = kNaN;
        put(out, *v);
    }
}

void writeCase(std::FILE* out, const Case& c) {
    writeProducts(out, c);
    std::vector<double> density(c.tdCount * c.rdCount);
    plumegrid::splineDensity(c.td.data(), c.rd.data(), c.td.size(), c.tdLo, c.tdHi, c.tdCount,
                             c.rdLo, c.rdHi, c.rdCount, density.data());
    put(out, density);
    writeJacobian<std::int32_t>(out, c);
    writeJacobian<std::int64_t>(out, c);

    // The stencils on their own, as this translation unit inlines them.
    const plumegrid::GridAxis axis = plumegrid::gridAxis(c.tdLo, c.tdHi, c.tdCount);
    for (double x : c.td) {
        const plumegrid::AxisStencil s = plumegrid::axisStencil(x, axis, true);
        std::fwrite(&s.node, sizeof s.node, 1, out);
        std::fwrite(&s.weight, sizeof s.weight, 1, out);
        std::fwrite(&s.slope, sizeof s.slope, 1, out);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    for (const Case& c : cases())
        writeCase(out, c);
    return std::fclose(out) == 0 ? 0 : 1;
}
