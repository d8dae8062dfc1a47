#include "dispatch.hpp"

namespace plumegrid::dispatch {

namespace {

// Grids larger than this miss the caches, so prefetching their cells pays.
constexpr std::uint64_t kPrefetchCells = std::uint64_t{1} << 17; // 1 MiB of doubles

// Padding pays while the scratch grid stays in cache and its zero fill and
// compaction are small beside the samples' own work.
constexpr std::uint64_t kPaddedCells = std::uint64_t{1} << 17;
constexpr std::uint64_t kSamplesPerPaddedCell = 2;

// Extra doubles per padded row: two cache lines, so that rows no longer sit
// a multiple of 4 KiB apart.
constexpr std::uint64_t kRowPadding = 8;

bool isScatter(Kernel kernel) {
    return kernel == Kernel::density || kernel == Kernel::densityJacobian ||
           kernel == Kernel::jacobianTimes;
}

// Rows 2^k doubles apart (k >= 5) land on the same offsets within 4 KiB
// pages for many pairs of rows, which the processor takes for a dependence
// between one sample's stores and the next one's loads.
bool rowsAlias(std::uint64_t tdCount) {
    return tdCount % 32 == 0;
}

bool paddingPays(const SplineCall& call, Kernel kernel) {
    const std::uint64_t cells = call.cells();
    return isScatter(kernel) && rowsAlias(call.tdAxis.count) && cells <= kPaddedCells &&
           call.sampleCount >= kSamplesPerPaddedCell * cells;
}

struct Forced {
    bool on = false;
    Path path = Path::scalar;
    double* scratch = nullptr;
    std::size_t count = 0;
};
Forced forced;

bool processorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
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
    }
    return "?";
}

bool avx2Usable(const SplineCall& call) {
    const std::uint64_t int32Max = 2147483647u, td = call.tdAxis.count, rd = call.rdAxis.count;
    return processorHasAvx2() && td >= 1 && rd >= 1 && td <= int32Max && rd <= int32Max &&
           td * rd <= int32Max;
}

bool available(Path path) {
    return path == Path::scalar || processorHasAvx2();
}

std::uint64_t paddedStride(std::uint64_t tdCount) {
    return tdCount + kRowPadding;
}

std::size_t scratchSize(const SplineCall& call, Kernel kernel) {
    if (!avx2Usable(call) || !paddingPays(call, kernel)) return 0;
    return static_cast<std::size_t>(paddedStride(call.tdAxis.count) * call.rdAxis.count);
}

Plan plan(const SplineCall& call, Kernel kernel, double* scratch) {
    if (!avx2Usable(call)) return {Path::scalar, nullptr};
    const std::uint64_t cells = call.cells();
    const Path unpadded = cells > kPrefetchCells ? Path::prefetched : Path::direct;
    if (forced.on) {
        const std::size_t need =
            isScatter(kernel)
                ? static_cast<std::size_t>(paddedStride(call.tdAxis.count) * call.rdAxis.count)
                : 0;
        if (!scratch && forced.count >= need) scratch = forced.scratch;
        if (forced.path != Path::padded) return {forced.path, nullptr};
        if (isScatter(kernel) && scratch) return {Path::padded, scratch};
        return {unpadded, nullptr};
    }
    return defaultPlan(call, kernel, scratch);
}

Plan defaultPlan(const SplineCall& call, Kernel kernel, double* scratch) {
    if (!avx2Usable(call)) return {Path::scalar, nullptr};
    if (scratch && paddingPays(call, kernel)) return {Path::padded, scratch};
    return {call.cells() > kPrefetchCells ? Path::prefetched : Path::direct, nullptr};
}

void force(Path path, double* scratch, std::size_t count) {
    forced = {true, path, scratch, count};
}

void unforce() {
    forced = {};
}

} // namespace plumegrid::dispatch
