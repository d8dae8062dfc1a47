// Every kernel test runs once on each path the dispatch point can choose
// (scalar, and AVX2 with each memory strategy) and with 1, 2, 3 and 8
// workers (the tiled path also with small tiles, so that workers outnumber
// tiles), the plan forced for every call the test makes (planned.hpp);
// paths this processor cannot run are reported and skipped. Scratch for the
// paths that take it is provided here, large enough for every grid the
// tests use.
#include "planned.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace plumegrid::planned {
Forcing& forcing() {
    static Forcing f;
    return f;
}
} // namespace plumegrid::planned

int main(int argc, char** argv) {
    using plumegrid::dispatch::Path;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing (test discovery) names each test once.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    std::vector<double> scratch(std::size_t{3} << 20);
    struct Workers {
        unsigned threads;
        std::uint64_t tileNodes;
    };
    const Workers workers[] = {{1, 128}, {2, 128}, {3, 32}, {8, 64}};
    int status = 0;
    for (Path path : plumegrid::dispatch::kPaths) {
        const char* name = plumegrid::dispatch::pathName(path);
        if (!plumegrid::dispatch::available(path)) {
            std::printf("[ path %s: not on this processor, skipped ]\n", name);
            continue;
        }
        for (const Workers& w : workers) {
            std::printf("[ path %s, %u worker%s, tiles of %u ]\n", name, w.threads,
                        w.threads == 1 ? "" : "s", static_cast<unsigned>(w.tileNodes));
            plumegrid::planned::forcing() = {true,        path,           w.threads,
                                             w.tileNodes, scratch.data(), scratch.size()};
            if (RUN_ALL_TESTS() != 0) {
                std::printf("[ path %s, %u workers: FAILED ]\n", name, w.threads);
                status = 1;
            }
        }
    }
    return status;
}
