// Benchmarks of the interpolation S' * F (dispatched path and scalar
// reference) beside the gradient J' * G it shares the gather with, against
// the gather floor (one read of TD and RD plus 16 loads of F per sample at
// cells known in advance), N = 10^6 samples on square grids from 64 x 64 to
// 4096 x 4096, K = 1, in one run. Prints a table of medians and ratios at the
// end. `--self-check-only` only compares the dispatched and scalar paths on
// the benchmark samples.
#include "bench_inputs.hpp"
#include "floor_cases.hpp"
#include "floors.hpp"
#include "input_bits.hpp"
#include "interp_avx2.hpp"
#include "plumegrid/interp.hpp"
#include "plumegrid/products.hpp"
#include "summary.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSamples = 1000000;
const std::uint64_t kGrids[] = {64, 256, 1024, 2048, 4096};
const char* const kOrders[] = {"arrival", "sorted"};

// F at the floor's stride for the floor and at g for the kernels (the same
// values where both have a cell), and the outputs.
struct Buffers {
    std::vector<double> F, out;
};

Buffers& buffers(std::uint64_t g) {
    static std::map<std::uint64_t, std::unique_ptr<Buffers>> all;
    auto& slot = all[g];
    if (!slot) {
        slot = std::make_unique<Buffers>();
        slot->F.resize(bench::floorStride(g) * g);
        for (std::size_t c = 0; c < slot->F.size(); ++c)
            slot->F[c] = std::sin(0.001 * static_cast<double>(c));
        slot->out.assign(kSamples, 0.0);
    }
    return *slot;
}

plumegrid::SplineCall callFor(const bench::Samples& s, std::uint64_t g) {
    return plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), {0.0, 1.0, g, 0.0, 1.0, g});
}

std::string name(const std::string& what, std::uint64_t g, const char* order) {
    return what + "/" + std::to_string(g) + "/" + order;
}

enum class Kind { interp, interpScalar, gradient };

void run(benchmark::State& state, Kind kind, std::uint64_t g, bool sorted) {
    const plumegrid::SplineCall call = callFor(bench::cachedSamples(kSamples, sorted), g);
    Buffers& b = buffers(g);
    for (auto _ : state) {
        if (kind == Kind::interp)
            plumegrid::splineInterp(call, b.F.data(), 1, b.out.data());
        else if (kind == Kind::interpScalar)
            plumegrid::scalar::splineInterp(call, b.F.data(), 1, b.out.data());
        else
            plumegrid::jacobianTransposeTimes(call, b.F.data(), 1, b.out.data(), nullptr);
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state, kSamples);
}

void registerAll() {
    for (std::uint64_t g : kGrids)
        for (bool sorted : {false, true}) {
            const char* order = kOrders[sorted];
            const struct {
                const char* name;
                Kind kind;
            } rows[] = {{"interp/fast", Kind::interp},
                        {"interp/scalar", Kind::interpScalar},
                        {"gradient/fast", Kind::gradient}};
            for (const auto& row : rows)
                benchmark::RegisterBenchmark(
                    name(row.name, g, order).c_str(),
                    [=](benchmark::State& state) { run(state, row.kind, g, sorted); });
            benchmark::RegisterBenchmark(
                name("floor_gather", g, order).c_str(), [=](benchmark::State& state) {
                    const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
                    const std::vector<std::uint32_t>& cells =
                        bench::cachedBlockCells(kSamples, g, sorted);
                    Buffers& b = buffers(g);
                    for (auto _ : state) {
                        std::uint64_t bits =
                            bench::xorOfInputBits(s.td.data(), s.rd.data(), kSamples);
                        benchmark::DoNotOptimize(bits);
                        bench::floorGather(cells.data(), kSamples, bench::floorStride(g),
                                           b.F.data(), b.out.data());
                        benchmark::ClobberMemory();
                    }
                    bench::reportPerSample(state, kSamples);
                });
        }
}

// NaN by position: either operand of a product may carry its payload.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t e = 0; e < a.size(); ++e) {
        if (std::isnan(a[e]) && std::isnan(b[e])) continue;
        if (std::memcmp(&a[e], &b[e], sizeof(double)) != 0) return false;
    }
    return a.size() == b.size();
}

// quick: 1.5 * 10^5 samples on grids on both sides of the prefetch size.
bool selfCheck(bool quick) {
    const std::size_t n = quick ? 150000 : kSamples;
    for (std::uint64_t g : quick ? std::vector<std::uint64_t>{256, 1024}
                                 : std::vector<std::uint64_t>(std::begin(kGrids), std::end(kGrids)))
        for (bool sorted : {false, true}) {
            const plumegrid::SplineCall call = callFor(bench::cachedSamples(n, sorted), g);
            std::vector<double> fast(n, -7.0), scalar(n, -7.0);
            plumegrid::splineInterp(call, buffers(g).F.data(), 1, fast.data());
            plumegrid::scalar::splineInterp(call, buffers(g).F.data(), 1, scalar.data());
            if (!sameValues(fast, scalar)) return false;
        }
    return true;
}

void printSummary(const bench::MedianReporter& r) {
    std::printf("\nMedians, ns per sample, N = 1e6, K = 1; floor at a row stride that does not "
                "alias\n");
    std::printf("%-6s %-8s %8s %8s %9s %8s %11s %13s %11s\n", "grid", "order", "interp", "scalar",
                "gradient", "floor", "interp/floor", "interp/grad", "scalar/fast");
    for (std::uint64_t g : kGrids)
        for (const char* order : kOrders) {
            const double fast = r.median(name("interp/fast", g, order)),
                         scalar = r.median(name("interp/scalar", g, order)),
                         grad = r.median(name("gradient/fast", g, order)),
                         floor = r.median(name("floor_gather", g, order));
            if (std::isnan(fast)) continue;
            std::printf("%-6llu %-8s %8.2f %8.2f %9.2f %8.2f %11.2f %13.2f %11.2f\n",
                        static_cast<unsigned long long>(g), order, fast, scalar, grad, floor,
                        fast / floor, fast / grad, scalar / fast);
        }
}

} // namespace

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv,
                           {selfCheck, "the dispatched interpolation differs from the scalar one",
                            "dispatched and scalar interpolation agree bit for bit", registerAll,
                            printSummary});
}
