#include "dispatch.hpp"

#include "target.hpp"
#include "tuning.hpp"

#include "bands.hpp"
#include "tiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plumegrid::dispatch {

namespace {

using namespace tuning;

// Test hooks (dispatch.hpp): the path a test forced, read by plan() and
// withoutBands(), set by force() and unforce() at the end of this file.
struct Forced {
    bool on = false;
    Path path = Path::scalar;
    double* scratch = nullptr;
    std::size_t count = 0;
};
Forced forced;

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
std::size_t scratchFor(const SplineCall& call, Path path) {
    std::uint64_t count = 0;
    if (path == Path::padded) count = paddedStride(call.tdAxis.count) * call.rdAxis.count;
    if (path == Path::tiled) count = tiles::scratchSize(call);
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

Plan planWithoutBands(const SplineCall& call, Kernel kernel, double* scratch) {
    if (scratch && paddingPays(call, kernel) && scratchFor(call, Path::padded) > 0)
        return {Path::padded, scratch};
    if (scratch && tilesPay(call, kernel) && scratchFor(call, Path::tiled) > 0)
        return {Path::tiled, scratch};
    return {pathWithoutScratch(call, kernel), nullptr};
}

} // namespace

std::size_t scratchSize(const SplineCall& call, Kernel kernel) {
    if (!avx2Usable(call)) return 0;
    // Room for bands and for the path taken if the samples are not in order
    // (pages a call does not touch cost nothing).
    const std::size_t without = sectionScratch(call, kernel);
    if (bandsPay(call, kernel)) return std::max(without, scratchFor(call, Path::banded));
    return without;
}

Plan plan(const SplineCall& call, Kernel kernel, double* scratch) {
    if (!avx2Usable(call)) return {Path::scalar, nullptr};
    if (forced.on) {
        const bool withScratch = forced.path == Path::padded || forced.path == Path::tiled ||
                                 forced.path == Path::banded;
        if (!withScratch) return {forced.path, nullptr};
        if (!isScatter(kernel)) return {pathWithoutScratch(call, kernel), nullptr};
        const std::size_t need = scratchFor(call, forced.path);
        if (!scratch && need > 0 && forced.count >= need) scratch = forced.scratch;
        if (scratch) return {forced.path, scratch};
        return {pathWithoutScratch(call, kernel), nullptr};
    }
    return defaultPlan(call, kernel, scratch);
}

Plan defaultPlan(const SplineCall& call, Kernel kernel, double* scratch) {
    if (!avx2Usable(call)) return {Path::scalar, nullptr};
    if (scratch && bandsPay(call, kernel) && scratchFor(call, Path::banded) > 0)
        return {Path::banded, scratch};
    return planWithoutBands(call, kernel, scratch);
}

Plan withoutBands(const SplineCall& call, Kernel kernel, double* scratch) {
    if (!avx2Usable(call)) return {Path::scalar, nullptr};
    if (forced.on) return {pathWithoutScratch(call, kernel), nullptr};
    return planWithoutBands(call, kernel, scratch);
}

// ---- test hooks ----

bool available(Path path) {
    return path == Path::scalar || processorHasAvx2();
}

void force(Path path, double* scratch, std::size_t count) {
    forced = {true, path, scratch, count};
}

void unforce() {
    forced = {};
}

} // namespace plumegrid::dispatch
