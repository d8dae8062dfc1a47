// Benchmarks of the matrix-free products (dispatched path, with the scratch
// the gateway would pass, and scalar transcription) against their floors,
// N = 10^6 samples on square grids from 64 x 64 to 8192 x 8192 and 1000 x
// 1000, K = 1, in one run:
//  - gradient floor: one read of TD and RD plus 16 gathers of G per sample at
//    cells known in advance (the 4 x 4 block the stencil covers);
//  - J * Y floor: zero-fill of W, one read of TD and RD, plus 16 scatters per
//    sample into its block (bench::floorScatter*).
// The same for J_RD (jrd), [J_TD, J_RD] (both, floors doubled) and with
// sample weights (_w), the dispatched path only.
// Prints a table of medians and ratios at the end. `--self-check-only` only
// compares the dispatched and scalar paths on the benchmark samples.
#include "bench_inputs.hpp"
#include "dispatch.hpp"
#include "floor_cases.hpp"
#include "floors.hpp"
#include "input_bits.hpp"
#include "normal_products.hpp"
#include "plumegrid/products.hpp"
#include "scalar_products.hpp"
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

// Also the length of the operand and result vectors in Buffers, so a caller may use fewer samples
// than this with them but never more; the quick self check uses 150000.
constexpr std::size_t kSamples = 1000000;
// registerAll and printSummary both walk this list and build the case names from it, so a grid
// added here is both measured and tabulated. The full self check walks it too.
const std::uint64_t kGrids[] = {64, 256, 1000, 1024, 2048, 4096, 8192};
// Indexed by the bool sorted, so the order matters: false gives "arrival" and true gives "sorted".
const char* const kOrders[] = {"arrival", "sorted"};

enum class Path { fast, scalar };

// A square grid of g by g cells over the unit interval in both directions.
plumegrid::GridSpec gridOf(std::uint64_t g) {
    return {0.0, 1.0, g, 0.0, 1.0, g};
}

// Operands and outputs of one grid, kept for the run; G is laid out at the
// floors' stride for the floors and at g for the kernels (the same values
// where both have a cell).
struct Buffers {
    // G and W are allocated with floorStride(g) * g elements and shared by floors and kernels. gTD
    // and gRD take one value per sample; gTD also receives the result of J' * (J * Y), whose
    // intermediate density goes to scratch.
    std::vector<double> G, Y, gTD, gRD, W, scratch;
    // Y2 and out2 are sized for the case with both variables, so the single-variable cases can use
    // the same vectors.
    std::vector<double> Y2, out2, weights; // 2N operand and result, N weights
};

// Builds the set for a grid on first request and hands out the same one afterwards. Nothing is
// released before exit, and the large grids dominate: at g = 8192 scratch alone is 8192 * 8192 * 8
// bytes, or 512 MiB. The map has no lock, so it must be used from one thread.
Buffers& buffers(std::uint64_t g) {
    static std::map<std::uint64_t, std::unique_ptr<Buffers>> all;
    auto& slot = all[g];
    // Operands are filled only here and the benchmarks share them. The output vectors keep
    // whatever the last case wrote, so no case may rely on their contents.
    if (!slot) {
        slot = std::make_unique<Buffers>();
        Buffers& x = *slot;
        x.G.resize(bench::floorStride(g) * g);
        x.Y.resize(kSamples);
        for (std::size_t c = 0; c < x.G.size(); ++c)
            x.G[c] = std::sin(0.001 * static_cast<double>(c));
        for (std::size_t i = 0; i < x.Y.size(); ++i)
            x.Y[i] = std::cos(0.01 * static_cast<double>(i));
        // Writing the outputs once here also makes the system map their pages, so the first timed
        // iteration does not pay for page faults.
        x.gTD.assign(kSamples, 0.0);
        x.gRD.assign(kSamples, 0.0);
        x.W.assign(bench::floorStride(g) * g, 0.0);
        x.scratch.assign(g * g, 0.0);
        x.Y2.resize(2 * kSamples);
        for (std::size_t i = 0; i < x.Y2.size(); ++i)
            x.Y2[i] = std::cos(0.01 * static_cast<double>(i));
        x.out2.assign(2 * kSamples, 0.0);
        // Weights of both signs, scaled by 1 / kSamples. The self check takes a prefix of them and
        // keeps this scale even when it runs fewer samples.
        x.weights.resize(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i)
            x.weights[i] = std::sin(0.003 * static_cast<double>(i)) / kSamples;
    }
    return *slot;
}

// The sample count comes from s rather than kSamples, so the self check can pass its shorter sets.
// The call is unweighted until the caller points mass at a weight vector.
plumegrid::SplineCall callFor(const bench::Samples& s, std::uint64_t g) {
    return plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), gridOf(g));
}

// J * Y's scratch as the gateway obtains it (warm here).
double* timesScratch(const plumegrid::SplineCall& c) {
    // The size depends on the call, so the scratch has to be requested for the same call that is
    // then run, not for another grid.
    const std::size_t count =
        plumegrid::dispatch::scratchSize(c, plumegrid::dispatch::Kernel::jacobianTimes);
    // A count of zero means the kernel wants no scratch, and a null pointer is passed on.
    return count ? bench::outputs().scratch.get<double>(count) : nullptr;
}

// Each benchmark here runs the full kSamples, so the divisor is fixed; a case with another count
// would need its own.
void reportPerSample(benchmark::State& state) {
    bench::reportPerSample(state, kSamples);
}

// Gives for example "gradient/fast/1024/sorted". printSummary finds medians by rebuilding the same
// string, so a prefix changed in registerAll has to change there as well.
std::string name(const std::string& what, std::uint64_t g, const char* order) {
    return what + "/" + std::to_string(g) + "/" + order;
}

// Registers 22 cases for each grid and order: four products on two paths, three products in four
// configurations, and two floors. With 7 grids and 2 orders that makes 308. Samples and buffers
// are fetched inside the benchmark bodies, so registering costs no large allocation and a filtered
// run builds only what it uses.
void registerAll() {
    for (std::uint64_t g : kGrids)
        for (bool sorted : {false, true}) {
            const char* order = kOrders[sorted];
            for (Path path : {Path::fast, Path::scalar}) {
                const std::string p = path == Path::fast ? "fast" : "scalar";
                // The outer lambda fixes the variant and returns the body to register. Both
                // capture by value because the bodies run after registerAll has returned, when g,
                // sorted and path no longer exist.
                auto grad = [=](bool withRd) {
                    return [=](benchmark::State& state) {
                        // Samples, call and buffers are prepared before the state loop and so stay
                        // out of the measured time.
                        const plumegrid::SplineCall call =
                            callFor(bench::cachedSamples(kSamples, sorted), g);
                        Buffers& b = buffers(g);
                        // The only difference between gradient (null) and gradient_rd (a real
                        // output).
                        double* gRD = withRd ? b.gRD.data() : nullptr;
                        for (auto _ : state) {
                            if (path == Path::fast)
                                plumegrid::jacobianTransposeTimes(call, b.G.data(), 1, b.gTD.data(),
                                                                  gRD);
                            else
                                plumegrid::scalar::jacobianTransposeTimes(call, b.G.data(), 1,
                                                                          b.gTD.data(), gRD);
                            // Makes the compiler assume that all memory is read here, so the
                            // stores of the product cannot be dropped or moved out of the
                            // iteration.
                            benchmark::ClobberMemory();
                        }
                        reportPerSample(state);
                    };
                };
                benchmark::RegisterBenchmark(name("gradient/" + p, g, order).c_str(), grad(false));
                benchmark::RegisterBenchmark(name("gradient_rd/" + p, g, order).c_str(),
                                             grad(true));
                // A positive flag selects J * Y; otherwise the body runs J' * (J * Y), which needs
                // b.scratch for the density in between.
                auto multiply = [=](int flag) {
                    return [=](benchmark::State& state) {
                        const plumegrid::SplineCall call =
                            callFor(bench::cachedSamples(kSamples, sorted), g);
                        Buffers& b = buffers(g);
                        for (auto _ : state) {
                            // timesScratch is evaluated in every iteration, so obtaining the
                            // scratch is part of the measured time.
                            if (flag > 0 && path == Path::fast)
                                plumegrid::jacobianTimes(call, b.Y.data(), 1, b.W.data(),
                                                         timesScratch(call));
                            else if (flag > 0)
                                plumegrid::scalar::jacobianTimes(call, b.Y.data(), 1, b.W.data());
                            else if (path == Path::fast)
                                plumegrid::jacobianNormalTimes(call, b.Y.data(), 1,
                                                               b.scratch.data(), b.gTD.data());
                            else
                                plumegrid::scalar::jacobianNormalTimes(
                                    call, b.Y.data(), 1, b.scratch.data(), b.gTD.data());
                            benchmark::ClobberMemory();
                        }
                        reportPerSample(state);
                    };
                };
                benchmark::RegisterBenchmark(name("times/" + p, g, order).c_str(), multiply(1));
                benchmark::RegisterBenchmark(name("normal/" + p, g, order).c_str(), multiply(0));
            }
            // Products with J_RD and [J_TD, J_RD], and weighted ones, on the
            // dispatched path (flag 1: J * Y, -1: J' * G, 0: J' * (J * Y)).
            auto variable = [=](plumegrid::Variables v, bool weighted, int flag) {
                return [=](benchmark::State& state) {
                    plumegrid::SplineCall call = callFor(bench::cachedSamples(kSamples, sorted), g);
                    Buffers& b = buffers(g);
                    // Setting mass is all that separates the _w cases from the unweighted ones;
                    // the call is a local copy, so other cases are not affected.
                    if (weighted) call.mass = b.weights.data();
                    for (auto _ : state) {
                        if (flag > 0)
                            plumegrid::jacobianTimes(call, v, b.Y2.data(), 1, b.W.data(),
                                                     timesScratch(call));
                        else if (flag < 0)
                            plumegrid::jacobianTransposeTimes(call, v, b.G.data(), 1,
                                                              b.out2.data());
                        else
                            plumegrid::jacobianNormalTimes(call, v, b.Y2.data(), 1,
                                                           b.scratch.data(), b.out2.data(),
                                                           timesScratch(call));
                        benchmark::ClobberMemory();
                    }
                    reportPerSample(state);
                };
            };
            using plumegrid::Variables;
            // These names become part of the case names and have to match the rows in
            // printSummary. The table may be local because variable() takes its fields by value.
            const struct {
                const char* name;
                Variables v;
                bool weighted;
            } configurations[] = {{"jrd", Variables::rd, false},
                                  {"both", Variables::both, false},
                                  {"jtd_w", Variables::td, true},
                                  {"jrd_w", Variables::rd, true}};
            for (const auto& c : configurations) {
                const std::string n = c.name;
                benchmark::RegisterBenchmark(name("gradient_" + n + "/fast", g, order).c_str(),
                                             variable(c.v, c.weighted, -1));
                benchmark::RegisterBenchmark(name("times_" + n + "/fast", g, order).c_str(),
                                             variable(c.v, c.weighted, 1));
                benchmark::RegisterBenchmark(name("normal_" + n + "/fast", g, order).c_str(),
                                             variable(c.v, c.weighted, 0));
            }
            benchmark::RegisterBenchmark(
                name("floor_gather", g, order).c_str(), [=](benchmark::State& state) {
                    const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
                    // The cell indices are looked up before the loop, so the floor does not pay
                    // for locating a sample in the grid.
                    const std::vector<std::uint32_t>& cells =
                        bench::cachedBlockCells(kSamples, g, sorted);
                    Buffers& b = buffers(g);
                    for (auto _ : state) {
                        std::uint64_t bits =
                            bench::xorOfInputBits(s.td.data(), s.rd.data(), kSamples);
                        // Without a use of bits the compiler could remove the read of TD and RD,
                        // and the floor would come out too low.
                        benchmark::DoNotOptimize(bits);
                        bench::floorGather(cells.data(), kSamples, bench::floorStride(g),
                                           b.G.data(), b.gTD.data());
                        benchmark::ClobberMemory();
                    }
                    reportPerSample(state);
                });
            benchmark::RegisterBenchmark(
                name("floor_scatter", g, order).c_str(), [=](benchmark::State& state) {
                    const bench::Samples& s = bench::cachedSamples(kSamples, sorted);
                    const std::vector<std::uint32_t>& cells =
                        bench::cachedBlockCells(kSamples, g, sorted);
                    Buffers& b = buffers(g);
                    // One set of factors serves all samples, so no spline evaluation is counted.
                    // Each array sums to 1 (1 + 23 + 23 + 1 = 48), hence the 16 products a[i] *
                    // w[j] do too. The arrays are not const because DoNotOptimize has to treat
                    // them as modifiable.
                    double a[4] = {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
                    double w[4] = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0.0};
                    // Chosen once, outside the loop. The AVX2 version must not be called on a
                    // processor without those instructions.
                    const auto scatter = bench::avx2Available() ? bench::floorScatterAvx2
                                                                : bench::floorScatterScalar;
                    for (auto _ : state) {
                        // Hides the constants from the compiler in each iteration; otherwise it
                        // could fold them into the scatter and measure less work than the kernels
                        // face.
                        benchmark::DoNotOptimize(a);
                        benchmark::DoNotOptimize(w);
                        std::uint64_t bits = bench::floorZeroFillAndRead(
                            b.W.data(), g * g, s.td.data(), s.rd.data(), kSamples);
                        benchmark::DoNotOptimize(bits);
                        scatter(cells.data(), kSamples, bench::floorStride(g), b.W.data(), a, w);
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
        // Only a pair of NaNs is accepted here. A NaN against a number falls through to the byte
        // comparison and fails.
        if (std::isnan(a[e]) && std::isnan(b[e])) continue;
        // Compares bits rather than using ==, so 0.0 against -0.0 counts as a difference, as does
        // a deviation in the last place.
        if (std::memcmp(&a[e], &b[e], sizeof(double)) != 0) return false;
    }
    return true;
}

// The dispatched products against the scalar ones on the benchmark samples;
// quick: 1.5 * 10^5 of them on grids on both sides of the padding and tiling
// sizes.
bool selfCheck(bool quick) {
    const std::size_t n = quick ? 150000 : kSamples;
    for (std::uint64_t g : quick ? std::vector<std::uint64_t>{256, 1024}
                                 : std::vector<std::uint64_t>(std::begin(kGrids), std::end(kGrids)))
        for (bool sorted : {false, true}) {
            // The cache is asked for n samples, so the quick check works on a set of its own size,
            // while the operands come from the first n elements of the larger buffers.
            const bench::Samples& s = bench::cachedSamples(n, sorted);
            const plumegrid::SplineCall call = callFor(s, g);
            const Buffers& b = buffers(g);
            // First index: 0 dispatched, 1 scalar. Second index: 0 the TD gradient, 1 the RD
            // gradient, 2 the density J * Y, 3 the normal product.
            std::vector<double> out[2][4];
            for (int p = 0; p < 2; ++p) {
                // The fill value exposes elements that just one path writes. With zeros, a cell
                // that a path forgot would look right wherever the correct result is 0.
                out[p][0].assign(n, -7.0);
                out[p][1].assign(n, -7.0);
                out[p][2].assign(g * g, -7.0);
                out[p][3].assign(n, -7.0);
                // Fresh for each path, so the scalar run cannot pick up an intermediate density
                // left by the dispatched one.
                std::vector<double> scratch(g * g);
                if (p == 0) {
                    plumegrid::jacobianTransposeTimes(call, b.G.data(), 1, out[p][0].data(),
                                                      out[p][1].data());
                    plumegrid::jacobianTimes(call, b.Y.data(), 1, out[p][2].data(),
                                             timesScratch(call));
                    plumegrid::jacobianNormalTimes(call, b.Y.data(), 1, scratch.data(),
                                                   out[p][3].data());
                } else {
                    plumegrid::scalar::jacobianTransposeTimes(call, b.G.data(), 1, out[p][0].data(),
                                                              out[p][1].data());
                    plumegrid::scalar::jacobianTimes(call, b.Y.data(), 1, out[p][2].data());
                    plumegrid::scalar::jacobianNormalTimes(call, b.Y.data(), 1, scratch.data(),
                                                           out[p][3].data());
                }
            }
            for (int q = 0; q < 4; ++q)
                if (!sameValues(out[0][q], out[1][q])) return false;
            // J_RD, [J_TD, J_RD], and weighted.
            std::vector<double> weights(n);
            for (std::size_t i = 0; i < n; ++i)
                weights[i] = b.weights[i];
            for (bool weighted : {false, true})
                for (plumegrid::Variables v : {plumegrid::Variables::td, plumegrid::Variables::rd,
                                               plumegrid::Variables::both}) {
                    // A copy, so that mass set for a weighted round does not carry over to other
                    // rounds.
                    plumegrid::SplineCall c = call;
                    if (weighted) c.mass = weights.data();
                    // The length of the transpose result depends on v, so the result vectors are
                    // sized from it rather than from n.
                    const std::size_t rows = plumegrid::variableRows(c, v);
                    std::vector<double> fastW(g * g), refW(g * g), fastT(rows), refT(rows);
                    plumegrid::jacobianTimes(c, v, b.Y2.data(), 1, fastW.data(), timesScratch(c));
                    plumegrid::scalar::jacobianTimes(c, v, b.Y2.data(), 1, refW.data());
                    plumegrid::jacobianTransposeTimes(c, v, b.G.data(), 1, fastT.data());
                    plumegrid::scalar::jacobianTransposeTimes(c, v, b.G.data(), 1, refT.data());
                    if (!sameValues(fastW, refW) || !sameValues(fastT, refT)) return false;
                }
        }
    return true;
}

void printSummary(const bench::MedianReporter& r) {
    std::printf("\nMedians, ns per sample, N = 1e6, K = 1; floors at a row stride that does not "
                "alias\n");
    std::printf("%-14s %-6s %-8s %8s %8s %8s %10s %11s\n", "product", "grid", "order", "fast",
                "scalar", "floor", "fast/floor", "scalar/fast");
    for (std::uint64_t g : kGrids)
        for (const char* order : kOrders) {
            // The two measured floors are looked up once per grid and order; the floor of every
            // row below is composed from them.
            const double gather = r.median(name("floor_gather", g, order));
            const double scatter = r.median(name("floor_scatter", g, order));
            // A normal product is J * Y followed by J', so its floor is the sum of both, and two
            // variables double it. With a gather of 2 ns and a scatter of 3 ns, normal is held
            // against 5 ns and normal_both against 10 ns.
            const struct {
                const char* name;
                double floor;
            } rows[] = {{"gradient", gather},
                        {"gradient_rd", gather},
                        {"times", scatter},
                        {"normal", gather + scatter},
                        {"gradient_jrd", gather},
                        {"times_jrd", scatter},
                        {"normal_jrd", gather + scatter},
                        {"gradient_both", 2 * gather},
                        {"times_both", 2 * scatter},
                        {"normal_both", 2 * (gather + scatter)},
                        {"gradient_jtd_w", gather},
                        {"times_jtd_w", scatter},
                        {"normal_jtd_w", gather + scatter},
                        {"gradient_jrd_w", gather},
                        {"times_jrd_w", scatter},
                        {"normal_jrd_w", gather + scatter}};
            for (const auto& row : rows) {
                const std::string n = row.name;
                // Only the first four products have a scalar case registered; the other rows are
                // there for their fast median.
                const double fast = r.median(name(n + "/fast", g, order)),
                             scalar = r.median(name(n + "/scalar", g, order));
                // Drops a row only if neither path was measured. With one of them present the row
                // is printed, and a NaN on the other side carries through to the ratio.
                if (std::isnan(fast) && std::isnan(scalar)) continue;
                // Fast 6, scalar 18 and floor 2 print as 3.00 for fast/floor and 9 / 3 = 3.00 for
                // scalar/fast. The cast is needed because uint64_t need not be the type that %llu
                // expects.
                std::printf("%-14s %-6llu %-8s %8.2f %8.2f %8.2f %10.2f %11.2f\n", row.name,
                            static_cast<unsigned long long>(g), order, fast, scalar, row.floor,
                            fast / row.floor, scalar / fast);
            }
        }
}

} // namespace

int main(int argc, char** argv) {
    // Only the self check, its two messages, the registration and the summary are specific to this
    // program; runSuite receives them together with the command line.
    return bench::runSuite(argc, argv,
                           {selfCheck, "the dispatched products differ from the scalar ones",
                            "dispatched and scalar products agree bit for bit", registerAll,
                            printSummary});
}
