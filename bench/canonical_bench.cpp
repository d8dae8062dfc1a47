// Benchmarks of canonicalJacobian (dispatched path and scalar reference), with
// and without the density, beside the fixed-layout splineDensityJacobian on
// the same samples and grids, and the machine floors: (a) the grid additions
// at precomputed cells, (b) zero-fill plus one read of the inputs, (c) plain
// stores of 16 entries per sample. Prints medians in ns per sample and the
// ratios at the end. `--self-check-only` compares the dispatched path with the
// scalar reference bit for bit on the benchmark samples and exits.
#include "bench_inputs.hpp"
#include "floor_cases.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "scalar_canonical.hpp"
#include "scalar_density.hpp"
#include "summary.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::outputs;
using plumegrid::BasicSparseView;
using Index = std::int64_t; // GNU Octave's index width

// The floor name "floor_c_stores64/1e6" spells this count out as text, both where it is registered
// and where printSummary looks it up, so a new count needs both strings changed with it.
constexpr std::size_t kSamples = 1000000;
const std::uint64_t kGrids[] = {256, 2048};
// Indexed by the bool sorted: false picks "arrival", true picks "sorted".
const char* const kOrders[] = {"arrival", "sorted"};

std::string caseName(const std::string& what, std::uint64_t grid, const char* order) {
    return bench::caseName(what, kSamples, grid, order);
}

// The sample arrays go in as raw pointers, so s has to outlive the use of the result; the
// references from cachedSamples last for the whole run.
plumegrid::SplineCall call(const bench::Samples& s, std::uint64_t g) {
    return plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(),
                                 plumegrid::GridSpec{0.0, 1.0, g, 0.0, 1.0, g});
}

// The numeric values matter: registerAll casts its counter 0 to 4 to this type, kKernelNames is
// indexed by them, and printSummary tests 0, 1 and 4 for the kernels that write a density.
enum class Kernel {
    canonical,
    canonicalScalar,
    canonicalNoDensity,
    canonicalScalarNoDensity,
    fixed
};
const char* const kKernelNames[] = {"canonical+d/fast", "canonical+d/scalar", "canonical/fast",
                                    "canonical/scalar", "fixed+d/fast"};

void run(Kernel k, const bench::Samples& s, std::uint64_t g, double* density,
         BasicSparseView<Index> v) {
    const plumegrid::SplineCall c = call(s, g);
    switch (k) {
    case Kernel::canonical:
        plumegrid::canonicalJacobian(c, density, v);
        break;
    case Kernel::canonicalScalar:
        // The scalar reference takes two calls here, density and then columns, so its time is the
        // sum of both.
        plumegrid::scalar::splineDensity(c, density);
        plumegrid::scalar::canonicalColumns(c, v);
        break;
    case Kernel::canonicalNoDensity:
        // The cast gives the argument the type double*, as in the case with a density; null asks
        // for the Jacobian alone.
        plumegrid::canonicalJacobian(c, static_cast<double*>(nullptr), v);
        break;
    case Kernel::canonicalScalarNoDensity:
        plumegrid::scalar::canonicalColumns(c, v);
        break;
    case Kernel::fixed:
        // This entry takes the axes as loose arguments; they repeat the bounds and counts that
        // call() puts into its GridSpec, so both layouts work on the same grid.
        plumegrid::splineDensityJacobian(s.td.data(), s.rd.data(), s.td.size(), 0.0, 1.0, g, 0.0,
                                         1.0, g, density, v);
        break;
    }
}

// Registers 27 cases: 13 per grid (two orders of five kernels and a scatter floor, plus one
// zero-read floor) and a single stores floor. The bodies run after this returns, so they capture
// the loop variables by value.
void registerAll() {
    for (std::uint64_t g : kGrids) {
        for (bool sorted : {false, true}) {
            for (int k = 0; k < 5; ++k) {
                benchmark::RegisterBenchmark(
                    caseName(kKernelNames[k], g, kOrders[sorted]).c_str(),
                    [=](benchmark::State& state) {
                        const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
                        // The pointers are fetched inside the case and not at registration,
                        // because WarmBuffer::get frees its block when a later case asks for more
                        // room.
                        double* grid = outputs().density.get<double>(g * g);
                        const BasicSparseView<Index> v = bench::jacobianView<Index>(kSamples, g);
                        for (auto _ : state) {
                            run(static_cast<Kernel>(k), s, g, grid, v);
                            benchmark::ClobberMemory();
                        }
                        bench::reportPerSample(state, kSamples);
                    });
            }
            benchmark::RegisterBenchmark(caseName("floor_a_scatter", g, kOrders[sorted]).c_str(),
                                         [=](benchmark::State& state) {
                                             bench::timeFloorScatter(state, kSamples, g, sorted,
                                                                     bench::avx2Available());
                                         });
        }
        // This floor reads the arrays front to back whatever values they hold, so one case per
        // grid serves both orders.
        benchmark::RegisterBenchmark(
            caseName("floor_b_zero_read", g, nullptr).c_str(),
            [=](benchmark::State& state) { bench::timeFloorZeroRead(state, kSamples, g); });
    }
    benchmark::RegisterBenchmark("floor_c_stores64/1e6", [](benchmark::State& state) {
        bench::timeFloorJacobianStores<Index>(state, kSamples);
    });
}

// The dispatched path against the scalar reference on the benchmark samples.
bool selfCheck() {
    for (std::uint64_t g : kGrids) {
        for (bool sorted : {false, true}) {
            const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
            // Built anew for each grid and order, so that results of the preceding pass cannot
            // hide a position left unwritten.
            bench::CheckedOutputs<Index> out[2] = {{g * g, kSamples}, {g * g, kSamples}};
            const plumegrid::SplineCall sc = call(s, g);
            plumegrid::canonicalJacobian(sc, out[0].density.data(), out[0].view());
            plumegrid::scalar::splineDensity(sc, out[1].density.data());
            plumegrid::scalar::canonicalColumns(sc, out[1].view());
            if (!(out[0] == out[1])) return false;
        }
    }
    return true;
}

void printSummary(const bench::MedianReporter& r) {
    std::printf("\nMedians, ns per sample. floor J = (b) read + (c) stores; floor J+d = (a) "
                "scatter + (b) + (c)\n");
    std::printf("%-16s %-20s %8s %8s %10s %12s\n", "case", "kernel", "ns", "floor", "ns/floor",
                "/fixed+d");
    auto m = [&](const std::string& name) { return r.median(name); };
    // Medians are found by name alone, so the names here must be built exactly as in registerAll.
    const double c = m("floor_c_stores64/1e6");
    for (std::uint64_t g : kGrids)
        for (const char* order : kOrders) {
            const double a = m(caseName("floor_a_scatter", g, order));
            const double b = m(caseName("floor_b_zero_read", g, nullptr));
            const double fixed = m(caseName("fixed+d/fast", g, order));
            for (int k = 0; k < 5; ++k) {
                const bool withDensity = k == 0 || k == 1 || k == 4;
                // With a = 3, b = 1 and c = 4 the floor is 8 for a kernel with the density and 5
                // for one without.
                const double floor = (withDensity ? a : 0.0) + b + c;
                const double t = m(caseName(kKernelNames[k], g, order));
                if (std::isnan(t)) continue;
                // The last column divides by fixed+d for the kernels without a density too, so
                // there it sets less work against more.
                std::printf("%-16s %-20s %8.2f %8.2f %10.2f %12.2f\n",
                            caseName("", g, order).substr(1).c_str(), kKernelNames[k], t, floor,
                            t / floor, t / fixed);
            }
        }
}

} // namespace

int main(int argc, char** argv) {
    // runSuite passes its check a flag; the lambda drops it because this check has one size only.
    return bench::runSuite(argc, argv,
                           {[](bool) { return selfCheck(); },
                            "canonicalJacobian's paths differ on the benchmark samples",
                            "canonicalJacobian: dispatched and scalar paths agree bit for bit",
                            registerAll, printSummary});
}
