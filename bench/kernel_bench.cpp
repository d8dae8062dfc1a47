// Kernel benchmarks: both kernels (the dispatched fast path and the plain
// scalar transcription) against the machine floors for the same samples and
// grid, in one run. Prints ns/sample per case and, at the end, a table of
// medians with the ratios that matter. `--self-check-only` just compares the
// fast and scalar paths bit for bit and exits.
#include "bench_inputs.hpp"
#include "dispatch.hpp"
#include "floor_cases.hpp"
#include "plumegrid/density.hpp"
#include "scalar_density.hpp"
#include "summary.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using bench::caseName;
using bench::outputs;
using bench::reportPerSample;
using plumegrid::BasicSparseView;

// The larger count sets the memory needed: 16 doubles for each of 10^7 samples are 1.28 GB of
// values, and 64-bit row numbers take as much again.
const std::size_t kSampleCounts[] = {1000000, 10000000};
// 1000 is the one side that is not a multiple of 32, so the scatter floor keeps its row stride at
// 1000 there, while 1024 gets 1032.
const std::uint64_t kGrids[] = {64, 256, 1000, 1024, 2048, 4096, 8192};
const char* const kOrders[] = {"arrival", "sorted"};

// The self-check stores the fast outputs at index 0 and the scalar ones at index 1.
enum class Path { fast, scalar };

using plumegrid::GridSpec;

GridSpec unitSquare(std::uint64_t g) {
    return {0.0, 1.0, g, 0.0, 1.0, g};
}

// Scratch for a call as the gateway obtains it (warm here: the kernel's time,
// not the page allocator's).
double* scratchFor(const plumegrid::SplineCall& c, plumegrid::dispatch::Kernel k) {
    // The size depends on the call and the kernel, so it is asked for on each run. A size of 0
    // gives a null pointer; otherwise the block is the shared scratch buffer, still holding
    // whatever the last user left in it.
    const std::size_t count = plumegrid::dispatch::scratchSize(c, k);
    return count ? outputs().scratch.get<double>(count) : nullptr;
}

// The fast path through the entry point the gateway calls, the scalar one
// through its own.
// Sample weights for the weighted kernels: the samples' own count of them,
// of either sign (their values do not change the work).
const double* weightsFor(std::size_t n) {
    // Keeps the weights of the last count only. A call with another n rewrites the vector and may
    // move it, so a pointer returned earlier is good only until then. With n = 10^6 the first
    // weight is 1e-6, and the sign changes about every 3142 samples. For n = 0 the loop does not
    // run and data() may be null.
    static std::vector<double> w;
    if (w.size() != n) {
        w.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            w[i] = std::cos(0.001 * static_cast<double>(i)) / static_cast<double>(n);
    }
    return w.data();
}

// Without weighting, mass stays as splineCall set it. With weighting it points into the static
// vector of weightsFor, so finish with one weighted call before making another for a different
// sample count.
plumegrid::SplineCall callOf(const bench::Samples& s, const GridSpec& g, bool weighted) {
    plumegrid::SplineCall c = plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), g);
    if (weighted) c.mass = weightsFor(s.td.size());
    return c;
}

// Both paths get an identical call, so a difference in time or bits comes from the kernel; only
// the fast one takes scratch.
void runDensity(Path path, const bench::Samples& s, const GridSpec& g, double* out,
                bool weighted = false) {
    const plumegrid::SplineCall c = callOf(s, g, weighted);
    if (path == Path::fast)
        plumegrid::splineDensity(c, out, scratchFor(c, plumegrid::dispatch::Kernel::density));
    else
        plumegrid::scalar::splineDensity(c, out);
}

// Index is deduced from the view, so the caller picks the 32-bit or 64-bit kernel through the view
// it passes. The scratch size is asked for the densityJacobian kernel and must not be taken from
// the density one.
template <typename Index>
void runJacobian(Path path, const bench::Samples& s, const GridSpec& g, double* out,
                 BasicSparseView<Index> view, bool weighted = false) {
    const plumegrid::SplineCall c = callOf(s, g, weighted);
    if (path == Path::fast)
        plumegrid::splineDensityJacobian(
            c, out, view, scratchFor(c, plumegrid::dispatch::Kernel::densityJacobian));
    else
        plumegrid::scalar::splineDensityJacobian(c, out, view);
}

// Registers eight cases for each count, grid and order: density, jacobian32 and jacobian64 on both
// paths, plus two weighted ones on the fast path. That makes 2 * 7 * 2 * 8 = 224.
void registerKernels() {
    for (std::size_t n : kSampleCounts)
        for (std::uint64_t g : kGrids)
            for (bool sorted : {false, true})
                for (Path path : {Path::fast, Path::scalar}) {
                    const char* order = kOrders[sorted];
                    const char* p = path == Path::fast ? "fast" : "scalar";
                    // A factory: density(false) returns the benchmark body. Both lambdas copy what
                    // they capture, because the body runs long after the loop variables and this
                    // outer lambda are gone.
                    auto density = [=](bool weighted) {
                        return [=](benchmark::State& state) {
                            const bench::Samples& s = bench::cachedSamples(n, sorted);
                            double* grid = outputs().density.get<double>(g * g);
                            for (auto _ : state) {
                                // The call is rebuilt in each iteration, so its setup is part of
                                // the time, spread over at least 10^6 samples.
                                runDensity(path, s, unitSquare(g), grid, weighted);
                                benchmark::ClobberMemory();
                            }
                            reportPerSample(state, n);
                        };
                    };
                    benchmark::RegisterBenchmark(
                        caseName(std::string("density/") + p, n, g, order).c_str(), density(false));
                    // The index argument is passed for its type only: std::int32_t{} makes Index
                    // 32 bits wide, and its value is not used.
                    auto jac = [=](auto index, bool weighted) {
                        using Index = decltype(index);
                        return [=](benchmark::State& state) {
                            const bench::Samples& s = bench::cachedSamples(n, sorted);
                            double* grid = outputs().density.get<double>(g * g);
                            // Both index widths view the same untyped buffers, so a 32-bit case
                            // can run in the block that a 64-bit case made larger.
                            const auto view = bench::jacobianView<Index>(n, g);
                            for (auto _ : state) {
                                runJacobian(path, s, unitSquare(g), grid, view, weighted);
                                benchmark::ClobberMemory();
                            }
                            reportPerSample(state, n);
                        };
                    };
                    benchmark::RegisterBenchmark(
                        caseName(std::string("jacobian32/") + p, n, g, order).c_str(),
                        jac(std::int32_t{}, false));
                    benchmark::RegisterBenchmark(
                        caseName(std::string("jacobian64/") + p, n, g, order).c_str(),
                        jac(std::int64_t{}, false));
                    // Weighted: the fast path only, beside the unweighted one.
                    if (path != Path::fast) continue;
                    benchmark::RegisterBenchmark(caseName("density_w/fast", n, g, order).c_str(),
                                                 density(true));
                    benchmark::RegisterBenchmark(caseName("jacobian32_w/fast", n, g, order).c_str(),
                                                 jac(std::int32_t{}, true));
                }
}

void registerFloors() {
    for (std::size_t n : kSampleCounts) {
        for (std::uint64_t g : kGrids) {
            for (bool sorted : {false, true})
                for (bool avx2 : {false, true}) {
                    // On a processor without AVX2 the case is not registered at all; printSummary
                    // then has only the scalar scatter to go by.
                    if (avx2 && !bench::avx2Available()) continue;
                    benchmark::RegisterBenchmark(
                        caseName(avx2 ? "floor_a_scatter/avx2" : "floor_a_scatter/scalar", n, g,
                                 kOrders[sorted])
                            .c_str(),
                        [=](benchmark::State& state) {
                            bench::timeFloorScatter(state, n, g, sorted, avx2);
                        });
                }
            // Neither the fill nor the read depends on the sample order, so the name carries none
            // and both orders share the median.
            benchmark::RegisterBenchmark(
                caseName("floor_b_zero_read", n, g, nullptr).c_str(),
                [=](benchmark::State& state) { bench::timeFloorZeroRead(state, n, g); });
        }
        // Grid 0 and a null order stand for "does not apply"; printSummary must pass the same two
        // values to find this case.
        benchmark::RegisterBenchmark(caseName("floor_c_stores32", n, 0, nullptr).c_str(),
                                     [=](benchmark::State& state) {
                                         bench::timeFloorJacobianStores<std::int32_t>(state, n);
                                     });
        // Kept apart from the 32-bit floor because the traffic differs: 16 * 8 + 16 * 8 + 8 = 264
        // bytes per sample here against 16 * 8 + 16 * 4 + 4 = 196 there.
        benchmark::RegisterBenchmark(caseName("floor_c_stores64", n, 0, nullptr).c_str(),
                                     [=](benchmark::State& state) {
                                         bench::timeFloorJacobianStores<std::int64_t>(state, n);
                                     });
    }
}

// ---- bit-for-bit check of the fast path against the scalar transcription ----

template <typename Index>
bool jacobianAgrees(const bench::Samples& s, const GridSpec& g, bool densityOnly,
                    bool weighted = false) {
    // Runs both paths on the same samples into separate outputs. With densityOnly the Jacobian
    // arrays keep their fill on both sides and compare equal, so the density alone decides.
    const std::size_t n = s.td.size();
    bench::CheckedOutputs<Index> out[2] = {{g.tdCount * g.rdCount, n}, {g.tdCount * g.rdCount, n}};
    for (int p = 0; p < 2; ++p) {
        const Path path = p == 0 ? Path::fast : Path::scalar;
        if (densityOnly)
            runDensity(path, s, g, out[p].density.data(), weighted);
        else
            runJacobian(path, s, g, out[p].density.data(), out[p].view(), weighted);
    }
    // The comparison is on bits: 0.0 against -0.0, or two NaNs with different payloads, count as a
    // difference.
    return out[0] == out[1];
}

// The density has no index type, so it is checked once unweighted and once weighted. The weighted
// Jacobian is checked with 32-bit indices only, the width that registerKernels times. The first
// failure ends the chain.
bool allAgree(const bench::Samples& s, const GridSpec& g) {
    return jacobianAgrees<std::int32_t>(s, g, true) && jacobianAgrees<std::int32_t>(s, g, false) &&
           jacobianAgrees<std::int64_t>(s, g, false) &&
           jacobianAgrees<std::int32_t>(s, g, true, true) &&
           jacobianAgrees<std::int32_t>(s, g, false, true);
}

// Samples on and around the borders, non-finite and far away, mixed with
// ordinary ones so that they fall into every position of a vector block.
bench::Samples edgeSamples(const GridSpec& g, std::size_t n) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The step is negative for a reversed axis (1 to 0 in 37 cells gives -1/37) and 0 for an axis
    // of no width, where the node positions below collapse onto tdLo.
    const double tdStep = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
    const double rdStep = (g.rdHi - g.rdLo) / static_cast<double>(g.rdCount);
    // Besides the non-finite values these are finite ones far outside the grids; 3e9 is already
    // beyond the range of a 32-bit signed integer.
    std::vector<double> specials = {nan, inf, -inf, 1e300, -1e300, 3e9, -3e9, 0.0, -0.0};
    bench::Samples base = bench::mixtureSamples(n, false, 7);
    // A fixed seed of its own, so the same grid and count give the same samples on each run and a
    // failure can be repeated.
    std::mt19937_64 rng(11);
    bench::Samples s;
    for (std::size_t i = 0; i < n; ++i) {
        // Maps the unit-square mixture onto the grid's own range, so that the ordinary samples
        // fall mostly inside whatever its bounds are.
        double td = g.tdLo + (g.tdHi - g.tdLo) * base.td[i];
        double rd = g.rdLo + (g.rdHi - g.rdLo) * base.rd[i];
        // About one sample in eight goes to each of the three special cases; the other five in
        // eight stay ordinary.
        switch (rng() % 8) {
        case 0: // on a node, half-node or border, plus or minus a little
            // Picks a multiple of half a step, starting 1.5 steps before the lower bound. With
            // tdCount = 4 the draw is 0 to 9, which gives -1.5 to 3.0 steps.
            td = g.tdLo + tdStep * (static_cast<double>(rng() % (g.tdCount + 6)) * 0.5 - 1.5);
            rd = g.rdLo + rdStep * (static_cast<double>(rng() % (g.rdCount + 6)) * 0.5 - 1.5);
            // Moves td to the neighbouring double above or below, where rounding to a cell is most
            // delicate; rd keeps the position just computed.
            td = std::nextafter(td, (rng() & 1) ? inf : -inf);
            break;
        case 1:
            // One coordinate only is replaced, so the other still looks ordinary and the kernel
            // has to judge the two separately.
            td = specials[rng() % specials.size()];
            break;
        case 2:
            rd = specials[rng() % specials.size()];
            break;
        default:
            break;
        }
        s.td.push_back(td);
        s.rd.push_back(rd);
    }
    return s;
}

bool selfCheck(bool quick) {
    // After an ordinary grid come sides shorter than the 4-cell stencil, one of exactly 4, a
    // reversed axis, axes of zero width, and long narrow grids in both directions.
    const std::vector<GridSpec> grids = {
        {0.0, 1.0, 256, 0.0, 1.0, 256}, {0.0, 1.0, 1, 0.0, 1.0, 1}, {0.0, 1.0, 2, 0.0, 1.0, 3},
        {0.0, 1.0, 3, -1.0, 2.0, 5},    {0.0, 1.0, 4, 0.0, 1.0, 4}, {1.0, 0.0, 37, 0.0, 1.0, 11},
        {0.0, 0.0, 9, 0.0, 1.0, 9},     {0.0, 1.0, 9, 2.0, 2.0, 9}, {-3.0, 5.0, 1000, 0.0, 1.0, 7},
        {0.0, 1.0, 7, 0.0, 1.0, 1000},
    };
    for (const GridSpec& g : grids) {
        // No samples at all, then counts just below, at and above a 4-wide vector, and longer runs
        // that leave a remainder: 63 leaves 3 and 1001 leaves 1.
        for (std::size_t n : {0, 1, 3, 4, 5, 63, 1001}) {
            if (!allAgree(edgeSamples(g, n), g)) {
                std::fprintf(stderr,
                             "fast and scalar paths differ: grid %llu x %llu, %zu samples\n",
                             static_cast<unsigned long long>(g.tdCount),
                             static_cast<unsigned long long>(g.rdCount), n);
                return false;
            }
        }
    }
    // Quick: grids on both sides of the padding and tiling sizes, with enough
    // samples for either to be chosen.
    const std::size_t n = quick ? 150000 : 1000000;
    for (bool sorted : {false, true}) {
        // Both arms are built as vectors because the conditional operator needs one common type.
        // Quick runs 2 grids in 2 orders, the full check 7 grids in 2 orders.
        for (std::uint64_t g :
             quick ? std::vector<std::uint64_t>{256, 1024}
                   : std::vector<std::uint64_t>(std::begin(kGrids), std::end(kGrids))) {
            // These samples are generated for the one comparison and dropped afterwards, unlike
            // cachedSamples, which would keep them in memory. At g = 8192 the two density grids
            // alone take 1 GiB.
            if (!allAgree(bench::mixtureSamples(n, sorted), unitSquare(g))) {
                std::fprintf(stderr, "fast and scalar paths differ on the benchmark samples\n");
                return false;
            }
        }
    }
    return true;
}

// ---- summary: medians and ratios ----

void printSummary(const bench::MedianReporter& r) {
    std::printf("\nMedians, ns per sample. floor = (a) scatter [faster of scalar, avx2] + (b) "
                "zero-fill and read [+ (c) Jacobian stores]\n");
    std::printf("_w rows: weighted; their last column is weighted / unweighted fast\n");
    std::printf("%-22s %-12s %8s %8s %8s %10s %10s\n", "case", "kernel", "fast", "scalar", "floor",
                "fast/floor", "scalar/fast");
    for (std::size_t n : kSampleCounts)
        for (std::uint64_t g : kGrids)
            for (const char* order : kOrders) {
                // fmin returns the other operand when one is NaN, so a missing AVX2 median leaves
                // the scalar one as the floor.
                const double a =
                    std::fmin(r.median(caseName("floor_a_scatter/scalar", n, g, order)),
                              r.median(caseName("floor_a_scatter/avx2", n, g, order)));
                const double b = r.median(caseName("floor_b_zero_read", n, g, nullptr));
                const std::string where = caseName("", n, g, order).substr(1);
                for (const char* kernel :
                     {"density", "density_w", "jacobian32", "jacobian32_w", "jacobian64"}) {
                    double floor = a + b;
                    // Matching on the prefix lets the _w kernels share the floor of their
                    // unweighted form: density_w gets a + b, and jacobian32_w adds the 32-bit
                    // stores.
                    if (std::strncmp(kernel, "density", 7) != 0)
                        floor += r.median(caseName(std::strncmp(kernel, "jacobian32", 10) == 0
                                                       ? "floor_c_stores32"
                                                       : "floor_c_stores64",
                                                   n, 0, nullptr));
                    const double fast =
                        r.median(caseName(std::string(kernel) + "/fast", n, g, order));
                    // Weighted rows compare with the unweighted fast path instead.
                    const std::string k = kernel;
                    // The length test comes first because size() - 2 is unsigned and would wrap
                    // for a shorter name.
                    const bool weighted = k.size() > 2 && k.compare(k.size() - 2, 2, "_w") == 0;
                    // For density_w the suffix is cut off and density/fast is looked up; for
                    // density it is density/scalar.
                    const double other =
                        weighted
                            ? r.median(caseName(k.substr(0, k.size() - 2) + "/fast", n, g, order))
                            : r.median(caseName(k + "/scalar", n, g, order));
                    // A row is left out only when both medians are missing; with one of them
                    // present it is printed, with nan in the columns that need the other.
                    if (std::isnan(fast) && std::isnan(other)) continue;
                    // The last ratio turns round with the kind of row: unweighted, fast 2.5 and
                    // scalar 10 print 4.00; weighted, 3.0 against an unweighted 2.5 prints 1.20,
                    // with nan in the scalar column.
                    std::printf("%-22s %-12s %8.2f %8.2f %8.2f %10.2f %10.2f\n", where.c_str(),
                                kernel, fast, weighted ? NAN : other, floor, fast / floor,
                                weighted ? fast / other : other / fast);
                }
            }
}

} // namespace

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv,
                           {selfCheck, "the fast path does not give the scalar path's bits",
                            "fast and scalar paths agree bit for bit",
                            [] {
                                registerKernels();
                                registerFloors();
                            },
                            printSummary});
}
