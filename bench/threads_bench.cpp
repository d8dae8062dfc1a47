// Scaling of the threaded kernels: the density, J * Y, J' * G (both
// variables) and the interpolation with 1, 2, 4 and 8 workers, beside the
// single-thread plan every release before threads took ("today"), in one run;
// for the scatters also the tiled path on one worker. The table at the end
// gives ns per sample and each worker count's speed-up over today. Run it
// pinned (taskset -c 0-7) on an otherwise idle machine. `--self-check-only`
// compares every worker count's outputs with today's, bit for bit.
#include "bench_inputs.hpp"
#include "dispatch.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/interp.hpp"
#include "plumegrid/products.hpp"
#include "summary.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using plumegrid::GridSpec;
using plumegrid::SplineCall;
using plumegrid::dispatch::Kernel;
using plumegrid::dispatch::Path;
using plumegrid::dispatch::Plan;

// bench::caseName writes 1000000 as 1e6 and whatever else as 1e7, so a third size here would share
// its case names, and so its medians, with 10^7.
const std::size_t kSampleCounts[] = {1000000, 10000000};
// Nodes along each axis. runsAt draws a line at 8192 and tileNodesFor at 512, so a new size has to
// be weighed against both.
const std::uint64_t kGrids[] = {256, 2048, 4096, 8192};
// Indexed by the bool sorted: false picks "arrival", true picks "sorted", so the two must keep
// this order.
const char* const kOrders[] = {"arrival", "sorted"};
// printSummary prints one column per entry, in this order, under a header that spells out t1, t2,
// t4 and t8; a change here needs the same change there.
const unsigned kWorkers[] = {1, 2, 4, 8};

enum class What { density, jacobianTimes, gradient, interp, twoOutputs, canonical };
const What kWhats[] = {What::density, What::jacobianTimes, What::gradient,
                       What::interp,  What::twoOutputs,    What::canonical};
// The name starts the key under which MedianReporter files a case, so two kinds with one name
// would mix their times.
const char* nameOf(What w) {
    switch (w) {
    case What::density:
        return "density";
    case What::jacobianTimes:
        return "J*Y";
    case What::gradient:
        return "J'*G both";
    case What::interp:
        return "interp";
    case What::twoOutputs:
        return "[d, J]";
    case What::canonical:
        return "canonical J";
    }
    return "?";
}
Kernel kernelOf(What w) {
    switch (w) {
    case What::density:
        return Kernel::density;
    case What::jacobianTimes:
        return Kernel::jacobianTimes;
    case What::gradient:
        return Kernel::gradient;
    case What::interp:
        return Kernel::interp;
    case What::twoOutputs:
        return Kernel::densityJacobian;
    case What::canonical:
        return Kernel::canonicalColumns;
    }
    return Kernel::density;
}
// The kinds timed on the tiled path. This decides the extra tiled1 row, the plan planOf makes and
// the tiled1 column of the table; the canonical Jacobian is not among them, though outputCount
// gives it a grid too.
bool scatter(What w) {
    return w == What::density || w == What::jacobianTimes || w == What::twoOutputs;
}
// The Jacobians' 16 entries per sample (192 MB at 10^6) only at 10^6; on
// 8192^2 (512 MB a grid) the density at 10^7 alone.
bool runsAt(What w, std::size_t n, std::uint64_t g) {
    // For example, 8192 with 10^7 samples runs the density and nothing else, and 8192 with 10^6
    // runs no case.
    if (g >= 8192) return n > 1000000 && w == What::density;
    return n <= 1000000 || (w != What::twoOutputs && w != What::canonical);
}

// Room for a Jacobian of n samples on g x g.
plumegrid::SparseView jacobianOf(std::size_t n, std::uint64_t g) {
    // The storage is shared between calls: run writes through one view and selfCheck asks for
    // another with the same n and g to read the result back. The int32 casts hold for the sizes
    // above: 16 * 10^7 is 1.6e8 and 8192 * 8192 is 67108864.
    return {bench::outputs().values.get<double>(16 * n),
            bench::outputs().rows.get<std::int32_t>(16 * n),
            bench::outputs().colStart.get<std::int32_t>(n + 1),
            static_cast<std::int32_t>(16 * n),
            static_cast<std::int32_t>(g * g),
            static_cast<std::int32_t>(n)};
}

// today: the single-thread plan; tiled1: the tiled path on one worker (the
// scatters); tN: the plan with N workers.
struct Row {
    std::string label;
    unsigned workers;
    // planOf looks at today but not at tiled, which just keeps the tiled1 row out of the speed-up
    // columns.
    bool today, tiled;
};
// The order is relied on: selfCheck and printSummary take rows[0] as today, and printSummary takes
// rows[1] as tiled1 for a scatter. A scatter has six rows, the other kinds five.
std::vector<Row> rowsOf(What w) {
    std::vector<Row> rows = {{"today", 1, true, false}};
    if (scatter(w)) rows.push_back({"tiled1", 1, false, true});
    for (unsigned t : kWorkers)
        rows.push_back({"t" + std::to_string(t), t, false, false});
    return rows;
}

GridSpec unitSquare(std::uint64_t g) {
    return {0.0, 1.0, g, 0.0, 1.0, g};
}

// Small grids have few 128-node tiles: 64-node tiles keep 8 workers busy.
std::uint64_t tileNodesFor(std::uint64_t g) {
    // On 256 nodes a side, 128-node tiles would make 2 x 2 = 4 tiles, fewer than 8 workers;
    // 64-node tiles make 16. On 2048, 128-node tiles already make 256.
    return g <= 512 ? 64 : 128;
}

// Scratch comes from one buffer shared by all plans, so a plan is run before the next one is made.
Plan planOf(const SplineCall& c, What w, const Row& row) {
    const Kernel k = kernelOf(w);
    double* scratch = nullptr;
    if (row.today) {
        const std::size_t count = plumegrid::dispatch::scratchSize(c, k);
        if (count) scratch = bench::outputs().scratch.get<double>(count);
        // No worker count is passed here, so the default argument is what makes this the
        // single-thread plan.
        return plumegrid::dispatch::plan(c, k, scratch);
    }
    // Kinds that are not scatters get no scratch at any worker count and leave the choice of path
    // to the dispatcher. Scatters below are forced onto the tiled path, even where the dispatcher
    // might choose another.
    if (!scatter(w)) return plumegrid::dispatch::plan(c, k, nullptr, row.workers);
    const std::uint64_t tile = tileNodesFor(c.tdAxis.count);
    // The size depends on the worker count and the tile, so the same two values must go to forced
    // below.
    const std::size_t count =
        plumegrid::dispatch::forcedScratchSize(c, Path::tiled, row.workers, tile);
    scratch = bench::outputs().scratch.get<double>(count);
    return plumegrid::dispatch::forced(c, k, Path::tiled, row.workers, scratch, count, tile);
}

// Grows on demand and never shrinks. An element depends on its index alone, so a longer operand
// starts with the same values and no case's input depends on which cases ran before. Growing can
// move the storage, so a pointer from an earlier call must not be kept.
const std::vector<double>& operandOf(std::size_t count) {
    static std::vector<double> v;
    if (v.size() < count) {
        v.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            v[i] = std::sin(0.37 * static_cast<double>(i));
    }
    return v;
}

// The call's outputs: the grid (density, J * Y) or 2N values (J' * G both)
// or N (interp).
std::size_t outputCount(What w, std::size_t n, std::uint64_t g) {
    // The canonical Jacobian writes nothing to this grid; its result goes to the buffers of
    // jacobianOf.
    if (scatter(w) || w == What::canonical) return g * g;
    return w == What::gradient ? 2 * n : n;
}

// Runs one kernel once. out must hold outputCount values; the two Jacobian kinds put their columns
// in the shared buffers instead, where a later run overwrites them.
void run(What w, const SplineCall& c, const Plan& plan, double* out) {
    const bool withOperand = w == What::jacobianTimes || w == What::gradient || w == What::interp;
    // Long enough for an operand per sample or per grid cell, whichever is larger: 10^6 samples on
    // 2048 x 2048 ask for 4194304 values.
    const double* operand =
        withOperand ? operandOf(std::max<std::size_t>(c.sampleCount, c.cells())).data() : nullptr;
    switch (w) {
    case What::density:
        return plumegrid::splineDensity(c, out, plan);
    case What::jacobianTimes:
        return plumegrid::jacobianTimes(c, plumegrid::Variables::td, operand, 1, out, plan);
    case What::gradient:
        return plumegrid::jacobianTransposeTimes(c, plumegrid::Variables::both, operand, 1, out,
                                                 plan);
    case What::interp:
        return plumegrid::splineInterp(c, operand, 1, out, plan);
    case What::twoOutputs:
        return plumegrid::splineDensityJacobian(c, out, jacobianOf(c.sampleCount, c.tdAxis.count),
                                                plan);
    case What::canonical: {
        // The columns alone, as plumeGridJacobian with one output.
        const Plan none = plumegrid::dispatch::plan(c, Kernel::density, nullptr);
        plumegrid::canonicalJacobian(c, static_cast<double*>(nullptr),
                                     jacobianOf(c.sampleCount, c.tdAxis.count), none, plan);
        return;
    }
    }
}

SplineCall callOf(const bench::Samples& s, std::uint64_t g) {
    return plumegrid::splineCall(s.td.data(), s.rd.data(), s.td.size(), unitSquare(g));
}

// Registration, the check's messages and the table's lookups all build names here, so they agree:
// "density/t4/1e6/256/sorted".
std::string caseOf(What w, const Row& row, std::size_t n, std::uint64_t g, const char* order) {
    return bench::caseName(std::string(nameOf(w)) + "/" + row.label, n, g, order);
}

// As the reporter names a case timed in real time.
std::string timedOf(What w, const Row& row, std::size_t n, std::uint64_t g, const char* order) {
    // UseRealTime makes the library add this suffix; without it each lookup would miss and give
    // NaN. Wall-clock time is the one that shows a speed-up, as CPU time does not fall when work
    // is spread over threads.
    return caseOf(w, row, n, g, order) + "/real_time";
}

// Interleaved: every row of a case one after another, so that the machine's
// state drifts alike for all of them.
void registerCases() {
    for (std::size_t n : kSampleCounts)
        for (std::uint64_t g : kGrids)
            for (bool sorted : {false, true})
                for (What w : kWhats)
                    for (const Row& row : rowsOf(w))
                        if (runsAt(w, n, g))
                            benchmark::RegisterBenchmark(
                                caseOf(w, row, n, g, kOrders[sorted]).c_str(),
                                [=](benchmark::State& state) {
                                    // This body runs long after the loops have ended, hence the
                                    // capture by value. Samples, buffers and plan are made before
                                    // the timing loop, so their cost is not counted.
                                    const bench::Samples& s = bench::cachedSamples(n, sorted);
                                    const SplineCall c = callOf(s, g);
                                    double* out =
                                        bench::outputs().density.get<double>(outputCount(w, n, g));
                                    const Plan plan = planOf(c, w, row);
                                    for (auto _ : state) {
                                        run(w, c, plan, out);
                                        // Makes the compiler treat the outputs as read, so that
                                        // the stores of an iteration are not dropped.
                                        benchmark::ClobberMemory();
                                    }
                                    bench::reportPerSample(state, n);
                                })
                                ->Unit(benchmark::kMillisecond)
                                ->UseRealTime();
}

bool selfCheck(bool quick) {
    const std::size_t n = quick ? 200000 : 1000000;
    // One grid on each side of the limit in tileNodesFor, so both tile sizes are checked.
    for (std::uint64_t g : {std::uint64_t{256}, std::uint64_t{2048}})
        for (bool sorted : {false, true}) {
            const bench::Samples& s = bench::cachedSamples(n, sorted);
            const SplineCall c = callOf(s, g);
            for (What w : kWhats) {
                const std::size_t count = outputCount(w, n, g);
                // Both start from the same filler, so a cell that just one of the two plans writes
                // shows up as a difference.
                std::vector<double> want(count, -7.0), got(count, -7.0);
                const std::vector<Row> rows = rowsOf(w);
                const bool withJacobian = w == What::twoOutputs || w == What::canonical;
                // The Jacobian's bytes: 16 values and rows per sample, the starts.
                const std::size_t bytes = withJacobian ? 16 * n * 12 + 4 * (n + 1) : 0;
                // Copies the Jacobian out, since the next run writes to the same buffers. For the
                // other kinds it returns an empty vector, which compares equal.
                auto jacobianBytes = [&] {
                    const plumegrid::SparseView j = jacobianOf(n, g);
                    std::vector<unsigned char> b(bytes);
                    if (!withJacobian) return b;
                    std::memcpy(b.data(), j.values, 16 * n * 8);
                    std::memcpy(b.data() + 16 * n * 8, j.rowIndex, 16 * n * 4);
                    std::memcpy(b.data() + 16 * n * 12, j.colStart, 4 * (n + 1));
                    return b;
                };
                run(w, c, planOf(c, w, rows[0]), want.data());
                const std::vector<unsigned char> wantJacobian = jacobianBytes();
                // Starts with today again, so the reference plan must also repeat its own bits.
                for (const Row& row : rows) {
                    std::fill(got.begin(), got.end(), -7.0);
                    run(w, c, planOf(c, w, row), got.data());
                    // memcmp compares bits, not values: 0.0 and -0.0 differ, while a NaN matches
                    // one with the same bits.
                    if (std::memcmp(want.data(), got.data(), count * sizeof(double)) != 0 ||
                        jacobianBytes() != wantJacobian) {
                        std::fprintf(stderr, "%s differs\n",
                                     caseOf(w, row, n, g, kOrders[sorted]).c_str());
                        return false;
                    }
                }
            }
        }
    return true;
}

void printSummary(const bench::MedianReporter& r) {
    std::printf("\nns per sample (speed-up over today)\n");
    std::printf("%-34s %8s %8s %14s %14s %14s %14s\n", "case", "today", "tiled1", "t1", "t2", "t4",
                "t8");
    for (std::size_t n : kSampleCounts)
        for (std::uint64_t g : kGrids)
            for (bool sorted : {false, true})
                for (What w : kWhats) {
                    const char* order = kOrders[sorted];
                    const std::vector<Row> rows = rowsOf(w);
                    const double today = r.median(timedOf(w, rows[0], n, g, order));
                    // No today, no line: this drops the combinations runsAt excludes and those
                    // filtered out on the command line.
                    if (std::isnan(today)) continue;
                    std::printf("%-34s %8.2f", bench::caseName(nameOf(w), n, g, order).c_str(),
                                today);
                    if (scatter(w))
                        std::printf(" %8.2f", r.median(timedOf(w, rows[1], n, g, order)));
                    else
                        std::printf(" %8s", "-");
                    for (const Row& row : rows) {
                        if (row.today || row.tiled) continue;
                        const double t = r.median(timedOf(w, row, n, g, order));
                        // Above 1 is faster than today: 12 ns against 3 ns prints 4.0x. A row that
                        // was filtered out prints nan. The format is as wide as the header's
                        // 14-character columns.
                        std::printf(" %6.2f (%4.1fx)", t, today / t);
                    }
                    std::printf("\n");
                }
}

} // namespace

int main(int argc, char** argv) {
    // The fields are filled by position: the message for a failed check comes before the one for a
    // passed check, and swapping them would still compile.
    return bench::runSuite(argc, argv,
                           {selfCheck, "a worker count gives other bits than today's plan",
                            "every worker count gives today's bits", registerCases, printSummary});
}
