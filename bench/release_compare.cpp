// Times the kernels through the entry points every release has, so that the
// same source built against an older release's kernel and against this one
// gives a before/after comparison (tools/bench-vs-release.sh runs the two
// builds interleaved, pinned to one core, and prints medians side by side).
// Calls take scratch of the size the gateway obtains where the kernel offers
// it (PLUMEGRID_HAS_DISPATCH), and there the weighted kernels (_w) run too.
// Usage: release_compare [N] [filter]: one line "case ns/sample" per case
// whose name contains filter, the best of three calls.
#include "bench_inputs.hpp"
#if __has_include("plumegrid/call.hpp") // 1.3.0 on: the public headers
#include "plumegrid/call.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/plan.hpp"
#include "plumegrid/products.hpp"
#define PLUMEGRID_TRANSPOSE_TIMES plumegrid::jacobianTransposeTimes
#else // a flat kernel/ of an older release, where J' * G was splineGradient
#include "call.hpp"
#include "density.hpp"
#include "products.hpp"
#ifdef PLUMEGRID_HAS_DISPATCH
#include "dispatch.hpp"
#endif
#define PLUMEGRID_TRANSPOSE_TIMES plumegrid::splineGradient
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Grid {
    std::uint64_t td, rd;
    const char* name;
};
const Grid kGrids[] = {{64, 64, "64"},       {256, 256, "256"},    {1000, 1000, "1000"},
                       {1024, 1024, "1024"}, {2048, 2048, "2048"}, {4096, 4096, "4096"},
                       {8192, 8192, "8192"}};
#ifdef PLUMEGRID_HAS_DISPATCH
// With sample weights (_w) where the kernel has them.
const char* const kKernels[] = {"density",   "jacobian",   "times",   "gradient",
                                "density_w", "jacobian_w", "times_w", "gradient_w"};
#else
const char* const kKernels[] = {"density", "jacobian", "times", "gradient"};
#endif

// Scratch of the size the gateway obtains, in memory touched before (the
// kernel's time, not the page allocator's).
struct Scratch {
    double* data = nullptr;
#ifdef PLUMEGRID_HAS_DISPATCH
    Scratch(const plumegrid::SplineCall& c, plumegrid::dispatch::Kernel k) {
        static bench::WarmBuffer buffer;
        const std::size_t count = plumegrid::dispatch::scratchSize(c, k);
        if (count) data = buffer.get<double>(count);
    }
#endif
};

void run(const char* kernel, const bench::Samples& s, const plumegrid::GridSpec& g,
         std::vector<double>& big, std::vector<double>& operand, std::vector<double>& values,
         std::vector<std::int32_t>& rows, std::vector<std::int32_t>& colStart) {
    const std::size_t n = s.td.size();
    plumegrid::SplineCall c = plumegrid::splineCall(s.td.data(), s.rd.data(), n, g);
    std::string k = kernel;
#ifdef PLUMEGRID_HAS_DISPATCH
    if (k.size() > 2 && k.compare(k.size() - 2, 2, "_w") == 0) {
        // Weights of either sign; their values do not change the work.
        static std::vector<double> w;
        if (w.size() != n) {
            w.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                w[i] = std::cos(0.001 * static_cast<double>(i)) / static_cast<double>(n);
        }
        c.mass = w.data();
        k.resize(k.size() - 2);
    }
    using plumegrid::dispatch::Kernel;
    if (k == "density") {
        plumegrid::splineDensity(c, big.data(), Scratch(c, Kernel::density).data);
    } else if (k == "jacobian") {
        const plumegrid::SparseView v{values.data(),           rows.data(),
                                      colStart.data(),         static_cast<std::int32_t>(16 * n),
                                      std::int32_t(g.cells()), static_cast<std::int32_t>(n)};
        plumegrid::splineDensityJacobian(c, big.data(), v,
                                         Scratch(c, Kernel::densityJacobian).data);
    } else if (k == "times") {
        plumegrid::jacobianTimes(c, operand.data(), 1, big.data(),
                                 Scratch(c, Kernel::jacobianTimes).data);
    }
#else
    if (k == "density") {
        plumegrid::splineDensity(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount, g.rdLo,
                                 g.rdHi, g.rdCount, big.data());
    } else if (k == "jacobian") {
        const plumegrid::SparseView v{values.data(),           rows.data(),
                                      colStart.data(),         static_cast<std::int32_t>(16 * n),
                                      std::int32_t(g.cells()), static_cast<std::int32_t>(n)};
        plumegrid::splineDensityJacobian(s.td.data(), s.rd.data(), n, g.tdLo, g.tdHi, g.tdCount,
                                         g.rdLo, g.rdHi, g.rdCount, big.data(), v);
    } else if (k == "times") {
        plumegrid::jacobianTimes(c, operand.data(), 1, big.data());
    }
#endif
    if (k == "gradient") PLUMEGRID_TRANSPOSE_TIMES(c, big.data(), 1, operand.data(), nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const std::string filter = argc > 2 ? argv[2] : "";
    std::vector<double> big, operand(n), values(16 * n, 0.0);
    std::vector<std::int32_t> rows(16 * n, 0), colStart(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        operand[i] = std::cos(0.01 * static_cast<double>(i));
    for (const Grid& grid : kGrids) {
        const plumegrid::GridSpec g{0.0, 1.0, grid.td, 0.0, 1.0, grid.rd};
        bool wanted = false;
        for (const char* kernel : kKernels)
            for (const char* order : {"/arrival", "/sorted"})
                wanted = wanted || (std::string(kernel) + "/" + grid.name + order).find(filter) !=
                                       std::string::npos;
        if (!wanted) continue;
        big.assign(g.cells(), 0.0);
        for (std::size_t c = 0; c < big.size(); ++c)
            big[c] = std::sin(0.001 * static_cast<double>(c));
        for (bool sorted : {false, true}) {
            const bench::Samples& s = bench::cachedSamples(n, sorted);
            for (const char* kernel : kKernels) {
                const std::string name =
                    std::string(kernel) + "/" + grid.name + "/" + (sorted ? "sorted" : "arrival");
                if (name.find(filter) == std::string::npos) continue;
                if (std::string(kernel).rfind("gradient", 0) == 0)
                    for (std::size_t c = 0; c < big.size(); ++c)
                        big[c] = std::sin(0.001 * static_cast<double>(c));
                double best = 1e300;
                for (int rep = 0; rep < 3; ++rep) {
                    const auto t0 = std::chrono::steady_clock::now();
                    run(kernel, s, g, big, operand, values, rows, colStart);
                    const auto t1 = std::chrono::steady_clock::now();
                    best =
                        std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
                }
                std::printf("%s %.2f\n", name.c_str(), best / static_cast<double>(n));
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
