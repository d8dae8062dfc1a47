// Inputs shared by the kernel benchmarks: fixed-seed samples on the unit square
// and output buffers that are allocated and touched once, so that timings are
// the kernel's and not the page allocator's.
#pragma once

// Also built against an older release's flat kernel/ (tools/bench-vs-release.sh).
#if __has_include("plumegrid/sparse_view.hpp")
#include "plumegrid/sparse_view.hpp"
#else
#include "density.hpp"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace bench {

struct Samples {
    std::vector<double> td, rd;
};

// A mixture of Gaussians over [0, 1]^2, a little of it outside, in arrival
// (random) order; sortedAlongTd reorders the same pairs by TD.
inline Samples mixtureSamples(std::size_t n, bool sortedAlongTd, std::uint64_t seed = 20261222) {
    struct Component {
        double td, rd, sigmaTd, sigmaRd, share;
    };
    const Component mixture[] = {{0.30, 0.40, 0.08, 0.05, 0.30},
                                 {0.65, 0.70, 0.05, 0.10, 0.25},
                                 {0.50, 0.20, 0.15, 0.04, 0.20},
                                 {0.80, 0.35, 0.03, 0.03, 0.15},
                                 {0.20, 0.80, 0.12, 0.12, 0.10}};
    std::mt19937_64 rng(seed);
    std::discrete_distribution<int> pick({0.30, 0.25, 0.20, 0.15, 0.10});
    std::normal_distribution<double> normal(0.0, 1.0);
    Samples s;
    s.td.resize(n);
    s.rd.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Component& c = mixture[pick(rng)];
        s.td[i] = c.td + c.sigmaTd * normal(rng);
        s.rd[i] = c.rd + c.sigmaRd * normal(rng);
    }
    if (sortedAlongTd) {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return s.td[a] < s.td[b]; });
        Samples sorted;
        sorted.td.resize(n);
        sorted.rd.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            sorted.td[i] = s.td[order[i]];
            sorted.rd[i] = s.rd[order[i]];
        }
        return sorted;
    }
    return s;
}

// Generated once per (count, order) and kept for the whole run.
inline const Samples& cachedSamples(std::size_t n, bool sortedAlongTd) {
    static std::map<std::pair<std::size_t, bool>, std::unique_ptr<Samples>> cache;
    auto& slot = cache[{n, sortedAlongTd}];
    if (!slot) slot = std::make_unique<Samples>(mixtureSamples(n, sortedAlongTd));
    return *slot;
}

// Raw storage that only grows, written once when it does so that its pages
// exist before any timing. Untyped, so the row numbers can be viewed in
// either index width.
class WarmBuffer {
  public:
    template <typename T> T* get(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes > bytes_) {
            std::free(data_);
            bytes_ = (bytes + 63) / 64 * 64;
            data_ = std::aligned_alloc(64, bytes_);
            if (!data_) std::abort();
            std::memset(data_, 0, bytes_);
        }
        return static_cast<T*>(data_);
    }

  private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

struct OutputBuffers {
    WarmBuffer density, values, rows, colStart, scratch;
};

inline OutputBuffers& outputs() {
    static OutputBuffers buffers;
    return buffers;
}

// One path's outputs for the self-checks, filled with a pattern so that an
// unwritten position shows too: the density and room for 16 entries per sample.
template <typename Index> struct CheckedOutputs {
    std::vector<double> density, values;
    std::vector<Index> rows, colStart;

    CheckedOutputs(std::size_t cells, std::size_t n)
        : density(cells, -7.0), values(16 * n, -7.0), rows(16 * n, -7), colStart(n + 1, -7) {}

    plumegrid::BasicSparseView<Index> view() {
        return {values.data(),
                rows.data(),
                colStart.data(),
                static_cast<Index>(values.size()),
                static_cast<Index>(density.size()),
                static_cast<Index>(colStart.size() - 1)};
    }

    // Every bit of every output the same.
    bool operator==(const CheckedOutputs& o) const {
        return sameBits(density, o.density) && sameBits(values, o.values) &&
               sameBits(rows, o.rows) && sameBits(colStart, o.colStart);
    }

  private:
    template <typename T> static bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
        // memcmp must not see the null data() of an empty vector
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
    }
};

} // namespace bench
