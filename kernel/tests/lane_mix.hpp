// Samples for the vector paths' tail and lane tests: interior samples on both
// axes with, in every lane position in turn and in whole groups, samples that
// are not interior, each for its own reason.
#pragma once

#include "plumegrid/call.hpp"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace plumegrid::testing {

// A position on one axis that makes a sample not interior.
struct OddSample {
    bool onTd;
    double x;
};

struct SamplePairs {
    std::vector<double> td, rd;
};

// n samples from rng: positions u in [1.25, count - 2.25] (floor(u) in
// [1, count - 3], so nodes k - 1 .. k + 2 all inside), then odd ones in place
// of some, cycling through `odd` from n on.
inline SamplePairs laneMix(const GridSpec& g, std::size_t n, const std::vector<OddSample>& odd,
                           std::mt19937_64& rng) {
    const double tdStep = (g.tdHi - g.tdLo) / static_cast<double>(g.tdCount);
    const double rdStep = (g.rdHi - g.rdLo) / static_cast<double>(g.rdCount);
    std::uniform_real_distribution<double> inside(0.0, 1.0);
    auto interior = [&](double lo, double step, std::uint64_t count) {
        return lo + (0.75 + inside(rng) * (static_cast<double>(count) - 3.5)) * step;
    };
    SamplePairs s{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        s.td[i] = interior(g.tdLo, tdStep, g.tdCount);
        s.rd[i] = interior(g.rdLo, rdStep, g.rdCount);
        if (i % 7 == 3 || (i / 4) % 5 == 2) {
            const OddSample& o = odd[(i + n) % odd.size()];
            (o.onTd ? s.td[i] : s.rd[i]) = o.x;
        }
    }
    return s;
}

} // namespace plumegrid::testing
