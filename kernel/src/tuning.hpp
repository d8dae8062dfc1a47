// Every tuned constant of the dispatch point (dispatch.cpp), in one table:
// the thresholds that pick a call's memory strategy. Each was chosen by the
// kernel benchmarks on this project's reference machine; the figures quoted
// here, and the runs behind them, are in docs/benchmarks.md ("The dispatch's
// tuned constants" lists which section measured which). Changing one changes
// time only, never a bit: every path gives the scalar path's bits.
#pragma once

#include <cstdint>

namespace plumegrid::dispatch::tuning {

// Grids larger than this miss the caches, so prefetching their cells pays.
inline constexpr std::uint64_t kPrefetchCells = std::uint64_t{1} << 17; // 1 MiB of doubles

// Up to this many cells, gathers over samples clustered along TD measured
// faster without prefetching (1.2x at 1000^2), beyond it faster with (0.8x
// at 2048^2).
inline constexpr std::uint64_t kClusteredPrefetchCells = std::uint64_t{1} << 21;

// Rows this many doubles apart, or a multiple of it (2^k, k >= 5), land on
// the same offsets within 4 KiB pages for many pairs of rows, which the
// processor takes for a dependence between one sample's stores and the next
// one's loads.
inline constexpr std::uint64_t kAliasingRowDoubles = 32;

// Samples are clustered along TD when at least half of kClusterPairs evenly
// spaced consecutive pairs lie within kClusterSteps TD steps of each other.
inline constexpr std::uint64_t kClusterPairs = 256;
inline constexpr double kClusterSteps = 4.0;

// Padding pays while the scratch grid stays in cache and its zero fill and
// compaction are small beside the samples' own work.
inline constexpr std::uint64_t kPaddedCells = std::uint64_t{1} << 17;
inline constexpr std::uint64_t kSamplesPerPaddedCell = 2;

// Extra doubles per padded row: two cache lines, so that rows no longer sit
// a multiple of 4 KiB apart.
inline constexpr std::uint64_t kRowPadding = 8;

// Beyond the caches, samples clustered along TD visit a narrow band of TD
// at a time across every row: at the padded stride the band's lines stay in
// cache. Where the padded grid takes at most 32 bytes per sample (its zero
// fill and compaction go by cells), that beats binning them: 10^6 samples
// sorted on 1024^2, density 5.2 against 14.3 ns tiled, two outputs 18
// against 25, J * Y 8.6 against 16.7; 10^7 on 4096^2, density 12.7 against
// 17.2, J * Y 16.4 against 30.5. At 34 bytes per sample (10^6 on 2048^2)
// the two were even, at 134 (10^6 on 4096^2) tiles were 1.2x faster.
inline constexpr std::uint64_t kPaddedBytesPerSample = 32;

// Beyond this the scatters' cells miss the caches; on grids whose rows alias,
// destination tiles then pay for samples that come clustered along TD.
inline constexpr std::uint64_t kTiledCells = kPaddedCells;

// Tiles write every cell out, which beyond so many cells per sample costs
// more than they save. On grids in cache (below 2^24 cells, 128 MiB) the
// direct path's zeroing stays there: 32. Beyond, the density's direct
// additions miss too: 96, for 0.73-0.87x the direct time at 67 cells per
// sample (8192^2, 10^6 samples sorted), 1.3x at 168; J * Y's tiles, which
// also read Y at scattered places, measured 0.97-1.1x at 67: 32.
inline constexpr std::uint64_t kUncachedCells = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kCellsPerTiledSample = 32;
inline constexpr std::uint64_t kCellsPerUncachedTiledSample = 96;

// The scatters over samples clustered along TD on grids whose rows alias,
// beyond the caches, with as many cells per sample as tiles take: by bands
// if they come in TD order (known only once the call runs), which need
// neither lists nor a padded grid: 10^6 samples sorted, density 0.56x the
// tiles' time on 1024^2, 0.67x on 2048^2 (weighted 0.49x, 0.71x; two
// outputs 0.78x, 0.79x), J * Y 0.64x on 2048^2 (weighted 0.59x) and as
// fast as the padded grid on 1024^2. Their buffer within 32 bytes per
// sample (kBandBytesPerSample) and 12 MiB: at 17 MB (4096 rows) tiles were
// as fast (0.9-1.1x), at 34 MB (8192 rows) 0.75x the time, zeroing and
// writing the buffer out missing the caches.
inline constexpr std::uint64_t kMostBandBytes = std::uint64_t{12} << 20;
inline constexpr std::uint64_t kBandBytesPerSample = 32;

// Workers: a gather's or per-sample output's samples in chunks of at least
// kSamplesPerWorker each, a threaded scatter's too; beyond, starting threads
// and handing over work cost more than they save (a call of fewer than
// 2 * 16384 samples runs on the calling thread).
inline constexpr std::uint64_t kSamplesPerWorker = 16384;

// Threaded scatters by destination tiles beyond this many cells, or with at
// least kThreadedSamplesPerCell samples per cell; on grids in cache with fewer
// the direct path on one worker is as fast (8 pinned workers against it,
// quiet machine: 256^2, 10^6 samples, density 1.3x arrival, 0.9x sorted;
// 10^7: 1.8x and 1.4x, J * Y 1.8x and 1.9x; 2048^2: density 4.4-6.1x
// arrival, 2.4-3.0x sorted).
inline constexpr std::uint64_t kThreadedTiledCells = kTiledCells;
inline constexpr std::uint64_t kThreadedSamplesPerCell = 64;

// The default workers, at most: every processor the process may run on
// paid on this 15-core machine (10^7 samples on 4096^2, quiet machine: the
// density 4.64 ns per sample with 8 workers, 3.27 with 12, 2.76 with 15; the
// interpolation 6.03, 4.94, 3.82; on 2048^2 the density 4.60 and 2.65 with
// 8 and 15); beyond 64 nothing was measured.
inline constexpr unsigned kDefaultThreads = 64;

} // namespace plumegrid::dispatch::tuning
