// Benchmarks of the matrix-free products (dispatched path and scalar
// transcription) against their floors, N = 10^6 samples on a 256 x 256 grid,
// K = 1, in one run:
//  - gradient floor: one read of TD and RD plus 16 gathers of G per sample at
//    cells known in advance (the 4 x 4 block the stencil covers);
//  - J * Y floor: zero-fill of W, one read of TD and RD, plus 16 scatters per
//    sample into its block (bench::floorScatter*).
// Prints a table of medians and ratios at the end. `--self-check-only` only
// compares the dispatched and scalar paths on the benchmark samples.
#include "bench_inputs.hpp"
#include "floor_cases.hpp"
#include "floors.hpp"
#include "input_bits.hpp"
#include "products.hpp"
#include "scalar_products.hpp"
#include "summary.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSamples = 1000000;
constexpr std::uint64_t kGrid = 256;
const plumegrid::GridSpec kSpec{0.0, 1.0, kGrid, 0.0, 1.0, kGrid};
const char* const kOrders[] = {"arrival", "sorted"};

enum class Path { fast, scalar };

struct Buffers {
    std::vector<double> G, Y, gTD, gRD, W, scratch;
};

Buffers& buffers() {
    static Buffers b = [] {
        Buffers x;
        x.G.resize(kSpec.cells());
        x.Y.resize(kSamples);
        for (std::size_t c = 0; c < x.G.size(); ++c)
            x.G[c] = std::sin(0.001 * static_cast<double>(c));
        for (std::size_t i = 0; i < x.Y.size(); ++i)
            x.Y[i] = std::cos(0.01 * static_cast<double>(i));
        x.gTD.assign(kSamples, 0.0);
        x.gRD.assign(kSamples, 0.0);
        x.W.assign(kSpec.cells(), 0.0);
        x.scratch.assign(kSpec.cells(), 0.0);
        return x;
    }();
    return b;
}

plumegrid::SplineCall callFor(const bench::Samples& s) {
    return plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), kSpec);
}

void reportPerSample(benchmark::State& state) {
    bench::reportPerSample(state, kSamples);
}

// 16 loads of G per sample, summed per sample (the sums are independent, as
// the gradient's are), one store per sample.
void floorGather(const std::uint32_t* cells, std::size_t n, const double* G, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = G + cells[i];
        double sum = 0.0;
        for (int m = 0; m < 4; ++m, p += kGrid)
            sum += (p[0] + p[1]) + (p[2] + p[3]);
        out[i] = sum;
    }
}

void registerAll() {
    for (bool sorted : {false, true}) {
        const std::string order = kOrders[sorted];
        for (Path path : {Path::fast, Path::scalar}) {
            const std::string p = path == Path::fast ? "fast" : "scalar";
            auto grad = [=](bool withRd) {
                return [=](benchmark::State& state) {
                    const plumegrid::SplineCall call =
                        callFor(bench::cachedSamples(kSamples, sorted));
                    Buffers& b = buffers();
                    double* gRD = withRd ? b.gRD.data() : nullptr;
                    for (auto _ : state) {
                        if (path == Path::fast)
                            plumegrid::splineGradient(call, b.G.data(), 1, b.gTD.data(), gRD);
                        else
                            plumegrid::scalar::splineGradient(call, b.G.data(), 1, b.gTD.data(),
                                                              gRD);
                        benchmark::ClobberMemory();
                    }
                    reportPerSample(state);
                };
            };
            benchmark::RegisterBenchmark(("gradient/" + p + "/" + order).c_str(), grad(false));
            benchmark::RegisterBenchmark(("gradient_rd/" + p + "/" + order).c_str(), grad(true));
            auto multiply = [=](int flag) {
                return [=](benchmark::State& state) {
                    const plumegrid::SplineCall call =
                        callFor(bench::cachedSamples(kSamples, sorted));
                    Buffers& b = buffers();
                    for (auto _ : state) {
                        if (flag > 0 && path == Path::fast)
                            plumegrid::jacobianTimes(call, b.Y.data(), 1, b.W.data());
                        else if (flag > 0)
                            plumegrid::scalar::jacobianTimes(call, b.Y.data(), 1, b.W.data());
                        else if (path == Path::fast)
                            plumegrid::jacobianNormalTimes(call, b.Y.data(), 1, b.scratch.data(),
                                                           b.gTD.data());
                        else
                            plumegrid::scalar::jacobianNormalTimes(call, b.Y.data(), 1,
                                                                   b.scratch.data(), b.gTD.data());
                        benchmark::ClobberMemory();
                    }
                    reportPerSample(state);
                };
            };
            benchmark::RegisterBenchmark(("times/" + p + "/" + order).c_str(), multiply(1));
            benchmark::RegisterBenchmark(("normal/" + p + "/" + order).c_str(), multiply(0));
        }
        benchmark::RegisterBenchmark(
            ("floor_gather/" + order).c_str(), [=](benchmark::State& state) {
                const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
                const std::vector<std::uint32_t>& cells =
                    bench::cachedBlockCells(kSamples, kGrid, sorted);
                Buffers& b = buffers();
                for (auto _ : state) {
                    std::uint64_t bits = bench::xorOfInputBits(s.td.data(), s.rd.data(), kSamples);
                    benchmark::DoNotOptimize(bits);
                    floorGather(cells.data(), kSamples, b.G.data(), b.gTD.data());
                    benchmark::ClobberMemory();
                }
                reportPerSample(state);
            });
        benchmark::RegisterBenchmark(
            ("floor_scatter/" + order).c_str(), [=](benchmark::State& state) {
                const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
                const std::vector<std::uint32_t>& cells =
                    bench::cachedBlockCells(kSamples, kGrid, sorted);
                Buffers& b = buffers();
                double a[4] = {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
                double w[4] = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0.0};
                const auto scatter =
                    bench::avx2Available() ? bench::floorScatterAvx2 : bench::floorScatterScalar;
                for (auto _ : state) {
                    benchmark::DoNotOptimize(a);
                    benchmark::DoNotOptimize(w);
                    std::uint64_t bits = bench::floorZeroFillAndRead(
                        b.W.data(), kSpec.cells(), s.td.data(), s.rd.data(), kSamples);
                    benchmark::DoNotOptimize(bits);
                    scatter(cells.data(), kSamples, kGrid, b.W.data(), a, w);
                    benchmark::ClobberMemory();
                }
                reportPerSample(state);
            });
    }
}

// NaN by position: either operand of a product may carry its payload.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t e = 0; e < a.size(); ++e) {
        if (std::isnan(a[e]) && std::isnan(b[e])) continue;
        if (std::memcmp(&a[e], &b[e], sizeof(double)) != 0) return false;
    }
    return true;
}

bool selfCheck() {
    for (bool sorted : {false, true}) {
        const plumegrid::SplineCall call = callFor(bench::cachedSamples(kSamples, sorted));
        const Buffers& b = buffers();
        std::vector<double> out[2][4];
        for (int p = 0; p < 2; ++p) {
            out[p][0].assign(kSamples, -7.0);
            out[p][1].assign(kSamples, -7.0);
            out[p][2].assign(kSpec.cells(), -7.0);
            out[p][3].assign(kSamples, -7.0);
            std::vector<double> scratch(kSpec.cells());
            if (p == 0) {
                plumegrid::splineGradient(call, b.G.data(), 1, out[p][0].data(), out[p][1].data());
                plumegrid::jacobianTimes(call, b.Y.data(), 1, out[p][2].data());
                plumegrid::jacobianNormalTimes(call, b.Y.data(), 1, scratch.data(),
                                               out[p][3].data());
            } else {
                plumegrid::scalar::splineGradient(call, b.G.data(), 1, out[p][0].data(),
                                                  out[p][1].data());
                plumegrid::scalar::jacobianTimes(call, b.Y.data(), 1, out[p][2].data());
                plumegrid::scalar::jacobianNormalTimes(call, b.Y.data(), 1, scratch.data(),
                                                       out[p][3].data());
            }
        }
        for (int q = 0; q < 4; ++q)
            if (!sameValues(out[0][q], out[1][q])) return false;
    }
    return true;
}

void printSummary(const bench::MedianReporter& r) {
    std::printf("\nMedians, ns per sample, N = 1e6, 256 x 256, K = 1\n");
    std::printf("%-14s %-8s %8s %8s %8s %10s %11s\n", "product", "order", "fast", "scalar", "floor",
                "fast/floor", "scalar/fast");
    for (const char* order : kOrders) {
        const std::string o = order;
        const double gather = r.median("floor_gather/" + o);
        const double scatter = r.median("floor_scatter/" + o);
        const struct {
            const char* name;
            double floor;
        } rows[] = {{"gradient", gather},
                    {"gradient_rd", gather},
                    {"times", scatter},
                    {"normal", gather + scatter}};
        for (const auto& row : rows) {
            const std::string n = row.name;
            const double fast = r.median(n + "/fast/" + o), scalar = r.median(n + "/scalar/" + o);
            std::printf("%-14s %-8s %8.2f %8.2f %8.2f %10.2f %11.2f\n", row.name, order, fast,
                        scalar, row.floor, fast / row.floor, scalar / fast);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return bench::runSuite(
        argc, argv,
        {[](bool) { return selfCheck(); }, "the dispatched products differ from the scalar ones",
         "dispatched and scalar products agree bit for bit", registerAll, printSummary});
}
