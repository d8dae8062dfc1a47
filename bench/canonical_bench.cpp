// Benchmarks of canonicalJacobian (dispatched path and scalar reference), with
// and without the density, beside the fixed-layout splineDensityJacobian on
// the same samples and grids, and the machine floors: (a) the grid additions
// at precomputed cells, (b) zero-fill plus one read of the inputs, (c) plain
// stores of 16 entries per sample. Prints medians in ns per sample and the
// ratios at the end. `--self-check-only` compares the dispatched path with the
// scalar reference bit for bit on the benchmark samples and exits.
#include "bench_inputs.hpp"
#include "canonical_jacobian.hpp"
#include "density.hpp"
#include "floors.hpp"
#include "scalar_canonical.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::outputs;
using plumegrid::BasicSparseView;
using Index = std::int64_t; // GNU Octave's index width

constexpr std::size_t kSamples = 1000000;
const std::uint64_t kGrids[] = {256, 2048};
const char* const kOrders[] = {"arrival", "sorted"};

std::string caseName(const std::string& what, std::uint64_t grid, const char* order) {
    return what + "/1e6/" + std::to_string(grid) + (order ? std::string("/") + order : "");
}

void perSample(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(kSamples),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BasicSparseView<Index> view(std::uint64_t g) {
    return {outputs().values.get<double>(16 * kSamples),
            outputs().rows.get<Index>(16 * kSamples),
            outputs().colStart.get<Index>(kSamples + 1),
            static_cast<Index>(16 * kSamples),
            static_cast<Index>(g * g),
            static_cast<Index>(kSamples)};
}

plumegrid::SplineCall call(const bench::Samples& s, std::uint64_t g) {
    return plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(),
                                 plumegrid::GridSpec{0.0, 1.0, g, 0.0, 1.0, g});
}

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
        plumegrid::scalar::canonicalJacobian(c, density, v);
        break;
    case Kernel::canonicalNoDensity:
        plumegrid::canonicalJacobian(c, static_cast<double*>(nullptr), v);
        break;
    case Kernel::canonicalScalarNoDensity:
        plumegrid::scalar::canonicalJacobian(c, static_cast<double*>(nullptr), v);
        break;
    case Kernel::fixed:
        plumegrid::splineDensityJacobian(s.td.data(), s.rd.data(), s.td.size(), 0.0, 1.0, g, 0.0,
                                         1.0, g, density, v);
        break;
    }
}

std::vector<std::uint32_t> blockCells(const bench::Samples& s, std::uint64_t g) {
    const plumegrid::GridAxis axis = plumegrid::gridAxis(0.0, 1.0, g);
    auto lowNode = [&](double x) {
        const double k = std::floor((x - axis.lo) / axis.step + 0.5) - 1.0;
        return static_cast<std::uint64_t>(std::clamp(k, 0.0, static_cast<double>(g - 4)));
    };
    std::vector<std::uint32_t> cells(s.td.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::uint32_t>(lowNode(s.td[i]) + g * lowNode(s.rd[i]));
    return cells;
}

void registerAll() {
    for (std::uint64_t g : kGrids) {
        for (bool sorted : {false, true}) {
            for (int k = 0; k < 5; ++k) {
                benchmark::RegisterBenchmark(caseName(kKernelNames[k], g, kOrders[sorted]).c_str(),
                                             [=](benchmark::State& state) {
                                                 const bench::Samples& s =
                                                     bench::cachedSamples(kSamples, sorted);
                                                 double* grid =
                                                     outputs().density.get<double>(g * g);
                                                 const BasicSparseView<Index> v = view(g);
                                                 for (auto _ : state) {
                                                     run(static_cast<Kernel>(k), s, g, grid, v);
                                                     benchmark::ClobberMemory();
                                                 }
                                                 perSample(state);
                                             });
            }
            benchmark::RegisterBenchmark(
                caseName("floor_a_scatter", g, kOrders[sorted]).c_str(),
                [=](benchmark::State& state) {
                    static std::map<std::pair<std::uint64_t, bool>, std::vector<std::uint32_t>>
                        cache;
                    std::vector<std::uint32_t>& cells = cache[{g, sorted}];
                    if (cells.empty())
                        cells = blockCells(bench::cachedSamples(kSamples, sorted), g);
                    double* grid = outputs().density.get<double>(g * g);
                    double a[4] = {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
                    double w[4] = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0.0};
                    for (auto _ : state) {
                        benchmark::DoNotOptimize(a);
                        benchmark::DoNotOptimize(w);
                        (bench::avx2Available()
                             ? bench::floorScatterAvx2
                             : bench::floorScatterScalar)(cells.data(), kSamples, g, grid, a, w);
                        benchmark::ClobberMemory();
                    }
                    perSample(state);
                });
        }
        benchmark::RegisterBenchmark(
            caseName("floor_b_zero_read", g, nullptr).c_str(), [=](benchmark::State& state) {
                const bench::Samples& s = bench::cachedSamples(kSamples, false);
                double* grid = outputs().density.get<double>(g * g);
                for (auto _ : state) {
                    std::uint64_t bits = bench::floorZeroFillAndRead(grid, g * g, s.td.data(),
                                                                     s.rd.data(), kSamples);
                    benchmark::DoNotOptimize(bits);
                    benchmark::ClobberMemory();
                }
                perSample(state);
            });
    }
    benchmark::RegisterBenchmark("floor_c_stores64/1e6", [](benchmark::State& state) {
        const BasicSparseView<Index> v = view(2);
        double pattern[16];
        Index rows[16];
        for (int e = 0; e < 16; ++e) {
            pattern[e] = 0.001 * e;
            rows[e] = static_cast<Index>(e * 37);
        }
        for (auto _ : state) {
            benchmark::DoNotOptimize(pattern);
            benchmark::DoNotOptimize(rows);
            bench::floorJacobianStores<Index>(v.values, v.rowIndex, v.colStart, kSamples, pattern,
                                              rows);
            benchmark::ClobberMemory();
        }
        perSample(state);
    });
}

// The dispatched path against the scalar reference on the benchmark samples.
bool selfCheck() {
    for (std::uint64_t g : kGrids) {
        for (bool sorted : {false, true}) {
            const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
            std::vector<double> d[2], v[2];
            std::vector<Index> r[2], c[2];
            for (int p = 0; p < 2; ++p) {
                d[p].assign(g * g, -7.0);
                v[p].assign(16 * kSamples, -7.0);
                r[p].assign(16 * kSamples, -7);
                c[p].assign(kSamples + 1, -7);
                const BasicSparseView<Index> view{v[p].data(),
                                                  r[p].data(),
                                                  c[p].data(),
                                                  static_cast<Index>(16 * kSamples),
                                                  static_cast<Index>(g * g),
                                                  static_cast<Index>(kSamples)};
                const plumegrid::SplineCall sc = call(s, g);
                if (p == 0)
                    plumegrid::canonicalJacobian(sc, d[p].data(), view);
                else
                    plumegrid::scalar::canonicalJacobian(sc, d[p].data(), view);
            }
            if (std::memcmp(d[0].data(), d[1].data(), g * g * sizeof(double)) != 0 ||
                std::memcmp(v[0].data(), v[1].data(), v[0].size() * sizeof(double)) != 0 ||
                r[0] != r[1] || c[0] != c[1])
                return false;
        }
    }
    return true;
}

class Medians : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto c = run.counters.find("per_sample");
            if (c == run.counters.end() || run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.str()] = 1e9 * c->second.value;
            else if (run.run_type != Run::RT_Aggregate)
                single_[run.run_name.str()] = 1e9 * c->second.value;
        }
    }
    double operator()(const std::string& name) const {
        if (auto m = medians_.find(name); m != medians_.end()) return m->second;
        if (auto m = single_.find(name); m != single_.end()) return m->second;
        return std::nan("");
    }

  private:
    std::map<std::string, double> medians_, single_;
};

void printSummary(const Medians& m) {
    std::printf("\nMedians, ns per sample. floor J = (b) read + (c) stores; floor J+d = (a) "
                "scatter + (b) + (c)\n");
    std::printf("%-16s %-20s %8s %8s %10s %12s\n", "case", "kernel", "ns", "floor", "ns/floor",
                "/fixed+d");
    const double c = m("floor_c_stores64/1e6");
    for (std::uint64_t g : kGrids)
        for (const char* order : kOrders) {
            const double a = m(caseName("floor_a_scatter", g, order));
            const double b = m(caseName("floor_b_zero_read", g, nullptr));
            const double fixed = m(caseName("fixed+d/fast", g, order));
            for (int k = 0; k < 5; ++k) {
                const bool withDensity = k == 0 || k == 1 || k == 4;
                const double floor = (withDensity ? a : 0.0) + b + c;
                const double t = m(caseName(kKernelNames[k], g, order));
                if (std::isnan(t)) continue;
                std::printf("%-16s %-20s %8.2f %8.2f %10.2f %12.2f\n",
                            caseName("", g, order).substr(1).c_str(), kKernelNames[k], t, floor,
                            t / floor, t / fixed);
            }
        }
}

} // namespace

int main(int argc, char** argv) {
    bool selfCheckOnly = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--self-check-only") == 0)
            selfCheckOnly = true;
        else
            args.push_back(argv[i]);
    }
    if (!selfCheck()) {
        std::fprintf(stderr,
                     "aborting: canonicalJacobian's paths differ on the benchmark samples\n");
        std::abort();
    }
    if (selfCheckOnly) {
        std::printf("canonicalJacobian: dispatched and scalar paths agree bit for bit\n");
        return 0;
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    registerAll();
    Medians medians;
    benchmark::RunSpecifiedBenchmarks(&medians);
    printSummary(medians);
    benchmark::Shutdown();
    return 0;
}
