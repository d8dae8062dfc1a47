#include "dispatch.hpp"

#include "target.hpp"
#include "tuning.hpp"

#include "bands.hpp"
#include "threads.hpp"
#include "tiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plumegrid::dispatch {

namespace {

using namespace tuning;

bool isScatter(Kernel kernel) {
    return kernel == Kernel::density || kernel == Kernel::densityJacobian ||
           kernel == Kernel::jacobianTimes;
}

// Rows 2^k doubles apart (k >= 5) alias in the processor's store-to-load
// checks (tuning.hpp).
bool rowsAlias(std::uint64_t tdCount) {
    return tdCount % kAliasingRowDoubles == 0;
}

// Whether consecutive samples mostly lie within a few TD steps of each other
// (input sorted along TD, or arriving in runs), judged from evenly spaced
// pairs (tuning.hpp). Such samples meet the aliasing rows one after another; in
// arrival order they rarely do, and binning them costs more than it saves.
bool clusteredAlongTd(const SplineCall& call) {
    const std::uint64_t n = call.sampleCount, pairs = kClusterPairs;
    if (n < 2 * pairs) return false;
    const double near = kClusterSteps * std::fabs(call.tdAxis.step);
    std::uint64_t close = 0;
    for (std::uint64_t p = 0; p < pairs; ++p) {
        const std::uint64_t i = p * ((n - 1) / pairs);
        if (std::fabs(call.TD[i + 1] - call.TD[i]) <= near) ++close;
    }
    return 2 * close >= pairs;
}

// Tiles write every cell out: they pay up to so many cells per sample.
bool tilesPay(const SplineCall& call, Kernel kernel) {
    const std::uint64_t cells = call.cells(), n = call.sampleCount;
    const bool density = kernel != Kernel::jacobianTimes;
    const std::uint64_t perSample =
        density && cells >= kUncachedCells ? kCellsPerUncachedTiledSample : kCellsPerTiledSample;
    return isScatter(kernel) && rowsAlias(call.tdAxis.count) && cells > kTiledCells &&
           cells <= perSample * n && tiles::entriesFit(n) && clusteredAlongTd(call);
}

// The scatters over samples clustered along TD on grids whose rows alias,
// beyond the caches, with as many cells per sample as tiles take: by bands
// if they come in TD order (known only once the call runs), their buffer
// small enough beside the samples.
bool bandsPay(const SplineCall& call, Kernel kernel) {
    if (!isScatter(kernel) || !bands::fits(call)) return false;
    const std::uint64_t bytes = bands::scratchSize(call) * sizeof(double);
    return bytes <= kMostBandBytes &&
           (bytes + kBandBytesPerSample - 1) / kBandBytesPerSample <= call.sampleCount &&
           tilesPay(call, kernel);
}

// Doubles of scratch a path needs; 0 where none, or where the size would
// not fit a size_t in bytes (32-bit processes), so that such calls go
// without.
std::size_t scratchFor(const SplineCall& call, Path path, unsigned threads = 1,
                       std::uint64_t tileNodes = tiles::kTileNodes) {
    std::uint64_t count = 0;
    if (path == Path::padded) count = paddedStride(call.tdAxis.count) * call.rdAxis.count;
    if (path == Path::tiled) count = tiles::scratchSize(call, threads, tileNodes);
    if (path == Path::banded) count = bands::scratchSize(call);
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) return 0;
    return static_cast<std::size_t>(count);
}

// Beyond the caches, samples clustered along TD visit a narrow band of TD
// at a time across every row, whose lines at the padded stride stay in
// cache: padding pays while the padded grid is small beside the samples.
bool paddingPays(const SplineCall& call, Kernel kernel) {
    const std::uint64_t cells = call.cells(), n = call.sampleCount;
    if (!isScatter(kernel) || !rowsAlias(call.tdAxis.count)) return false;
    if (cells <= kPaddedCells) return n >= kSamplesPerPaddedCell * cells;
    // The vector paths number the padded grid's cells in int32 as well.
    const std::uint64_t paddedCells = paddedStride(call.tdAxis.count) * call.rdAxis.count;
    if (paddedCells > 2147483647u) return false;
    const std::uint64_t bytes = paddedCells * sizeof(double);
    return (bytes + kPaddedBytesPerSample - 1) / kPaddedBytesPerSample <= n &&
           clusteredAlongTd(call);
}

// The path without scratch: by the grid's size. J * Y on samples clustered
// along TD stays direct: they reuse their neighbours' lines, and its chunk
// records, stored and reloaded between the additions, measured 1.1x slower
// there.
Path pathWithoutScratch(const SplineCall& call, Kernel kernel) {
    const std::uint64_t cells = call.cells();
    if (cells <= kPrefetchCells) return Path::direct;
    if (kernel == Kernel::jacobianTimes && clusteredAlongTd(call)) return Path::direct;
    // The gathers' samples clustered along TD find their cells in L2 while
    // the grid's columns they visit fit it; prefetching them then only costs.
    const bool gather = kernel == Kernel::gradient || kernel == Kernel::interp;
    if (gather && cells <= kClusteredPrefetchCells && clusteredAlongTd(call)) return Path::direct;
    return Path::prefetched;
}

} // namespace

const char* pathName(Path path) {
    switch (path) {
    case Path::scalar:
        return "scalar";
    case Path::direct:
        return "AVX2 direct";
    case Path::prefetched:
        return "AVX2 prefetched";
    case Path::padded:
        return "AVX2 padded";
    case Path::tiled:
        return "AVX2 tiled";
    case Path::banded:
        return "AVX2 banded";
    }
    return "?";
}

bool processorHasAvx2() {
#ifdef PLUMEGRID_AVX2_LANES
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool avx2Usable(const SplineCall& call) {
    const std::uint64_t int32Max = 2147483647u, td = call.tdAxis.count, rd = call.rdAxis.count;
    return processorHasAvx2() && td >= 1 && rd >= 1 && td <= int32Max && rd <= int32Max &&
           td * rd <= int32Max;
}

std::uint64_t paddedStride(std::uint64_t tdCount) {
    return tdCount + kRowPadding;
}

namespace {

// The scratch of the path chosen without bands.
std::size_t sectionScratch(const SplineCall& call, Kernel kernel) {
    if (paddingPays(call, kernel)) return scratchFor(call, Path::padded);
    if (tilesPay(call, kernel)) return scratchFor(call, Path::tiled);
    return 0;
}

Plan single(Path path, double* scratch, Path fallback, Path last) {
    Plan p;
    p.path = path;
    p.scratch = scratch;
    p.fallback = fallback;
    p.last = last;
    return p;
}

Plan planWithoutBands(const SplineCall& call, Kernel kernel, double* scratch) {
    const Path without = pathWithoutScratch(call, kernel);
    if (scratch && paddingPays(call, kernel) && scratchFor(call, Path::padded) > 0)
        return single(Path::padded, scratch, without, without);
    if (scratch && tilesPay(call, kernel) && scratchFor(call, Path::tiled) > 0)
        return single(Path::tiled, scratch, without, without);
    return single(without, nullptr, without, without);
}

// One call on the calling thread, as every release before threads planned it.
Plan singlePlan(const SplineCall& call, Kernel kernel, double* scratch) {
    if (!avx2Usable(call)) return {};
    if (scratch && bandsPay(call, kernel) && scratchFor(call, Path::banded) > 0) {
        const Plan without = planWithoutBands(call, kernel, scratch);
        return single(Path::banded, scratch, without.path, without.fallback);
    }
    return planWithoutBands(call, kernel, scratch);
}

// Workers a call can keep busy (kSamplesPerWorker samples each at least).
unsigned usefulWorkers(const SplineCall& call, unsigned threads) {
    if (threads > kMostThreads) threads = kMostThreads;
    const std::uint64_t byCount = call.sampleCount / kSamplesPerWorker;
    if (byCount <= 1) return 1;
    return byCount < threads ? static_cast<unsigned>(byCount) : threads;
}

// Tiles of a threaded scatter: 128 nodes, or smaller where the grid would
// give fewer than two tiles per worker (on 256^2, 64-node tiles keep 8
// workers busy; 32-node ones cost more entries: 1.18 per sample against
// 1.06).
std::uint64_t threadedTileNodes(const SplineCall& call, unsigned workers) {
    std::uint64_t nodes = tiles::kTileNodes;
    while (nodes > 32 && tiles::layout(call, nodes).tiles() < 2 * std::uint64_t{workers})
        nodes /= 2;
    return nodes;
}

// One worker's density (one output or two) takes the same tiles on grids
// beyond the caches with up to kCellsPerTiledSample cells per sample (the
// measured range), in arrival order: 0.68x the direct time at 10^7 samples
// on 4096^2, 0.62x on 8192^2, 0.84x at 10^6 on 4096^2 (docs/benchmarks.md,
// Threads).
// J * Y's tiles are slower on one worker, and samples clustered along TD
// keep the bands or the padded grid, which are as fast there.
bool singleWorkerTilesPay(const SplineCall& call, Kernel kernel) {
    const std::uint64_t cells = call.cells();
    return (kernel == Kernel::density || kernel == Kernel::densityJacobian) &&
           cells >= kUncachedCells && cells <= kCellsPerTiledSample * call.sampleCount &&
           tiles::entriesFit(call.sampleCount) && !clusteredAlongTd(call);
}

// Threaded scatters go by tiles, which need AVX2, lists that fit and scratch,
// on grids beyond the caches or with many samples per cell
// (kThreadedTiledCells, kThreadedSamplesPerCell); one worker's where
// singleWorkerTilesPay.
bool threadedTiles(const SplineCall& call, Kernel kernel, unsigned workers) {
    const bool pays = workers > 1 ? call.cells() > kThreadedTiledCells ||
                                        call.sampleCount >= kThreadedSamplesPerCell * call.cells()
                                  : singleWorkerTilesPay(call, kernel);
    return isScatter(kernel) && pays && tiles::entriesFit(call.sampleCount) &&
           scratchFor(call, Path::tiled, workers, threadedTileNodes(call, workers)) > 0;
}

unsigned clampedThreads(unsigned threads) {
    return threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads;
}

} // namespace

unsigned defaultThreads() {
    const unsigned available = threads::available();
    return available < kDefaultThreads ? available : kDefaultThreads;
}

std::size_t scratchSize(const SplineCall& call, Kernel kernel, unsigned threads) {
    if (!avx2Usable(call)) return 0;
    const unsigned workers = usefulWorkers(call, threads);
    if (threadedTiles(call, kernel, workers))
        return scratchFor(call, Path::tiled, workers, threadedTileNodes(call, workers));
    // Room for bands and for the path taken if the samples are not in order
    // (pages a call does not touch cost nothing).
    const std::size_t without = sectionScratch(call, kernel);
    if (bandsPay(call, kernel)) return std::max(without, scratchFor(call, Path::banded));
    return without;
}

Plan plan(const SplineCall& call, Kernel kernel, double* scratch, unsigned threads) {
    const unsigned workers = usefulWorkers(call, threads);
    if (!avx2Usable(call)) {
        Plan p;
        if (!isScatter(kernel)) p.threads = workers;
        return p;
    }
    if (isScatter(kernel)) {
        if (scratch && threadedTiles(call, kernel, workers)) {
            const Path without = pathWithoutScratch(call, kernel);
            Plan p = single(Path::tiled, scratch, without, without);
            p.threads = workers;
            p.tileNodes = threadedTileNodes(call, workers);
            return p;
        }
        // The two-output density's columns by sample chunks still, where
        // its density takes a path without sections (and so no scratch that
        // was sized for one worker).
        Plan p = singlePlan(call, kernel, scratch);
        const bool sections =
            p.path == Path::padded || p.path == Path::tiled || p.path == Path::banded;
        if (kernel == Kernel::densityJacobian && !sections) p.threads = workers;
        return p;
    }
    Plan p = singlePlan(call, kernel, nullptr);
    p.threads = workers;
    return p;
}

// ---- test hooks ----

bool available(Path path) {
    return path == Path::scalar || processorHasAvx2();
}

std::size_t forcedScratchSize(const SplineCall& call, Path path, unsigned threads,
                              std::uint64_t tileNodes) {
    if (path == Path::tiled && !tiles::entriesFit(call.sampleCount)) return 0;
    if (path == Path::banded && !bands::fits(call)) return 0;
    return scratchFor(call, path, clampedThreads(threads), tileNodes);
}

Plan forced(const SplineCall& call, Kernel kernel, Path path, unsigned threads, double* scratch,
            std::size_t count, std::uint64_t tileNodes) {
    Plan p;
    p.threads = clampedThreads(threads);
    if (!avx2Usable(call)) return p;
    const Path without = pathWithoutScratch(call, kernel);
    p.fallback = p.last = without;
    const bool withScratch = path == Path::padded || path == Path::tiled || path == Path::banded;
    p.path = path;
    if (!withScratch) return p;
    p.path = without;
    if (!isScatter(kernel) || !tiles::validTileNodes(tileNodes)) return p;
    const std::size_t need = forcedScratchSize(call, path, p.threads, tileNodes);
    if (need == 0 || !scratch || count < need) return p;
    p.path = path;
    p.scratch = scratch;
    p.tileNodes = tileNodes;
    return p;
}

} // namespace plumegrid::dispatch
