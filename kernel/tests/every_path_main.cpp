// Every kernel test runs once on each path the dispatch point can choose
// (dispatch::kPaths: scalar, and AVX2 direct, prefetched, padded, tiled and
// banded), the path forced for every call the test makes; paths this
// processor cannot run are reported and skipped. Scratch for the paths that
// take it (padded, tiled, banded) is provided here, large enough for every
// grid the tests use.
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing (test discovery) names each test once.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    std::vector<double> scratch(std::size_t{3} << 20);
    int status = 0;
    for (plumegrid::dispatch::Path path : plumegrid::dispatch::kPaths) {
        const char* name = plumegrid::dispatch::pathName(path);
        if (!plumegrid::dispatch::available(path)) {
            std::printf("[ path %s: not on this processor, skipped ]\n", name);
            continue;
        }
        std::printf("[ path %s ]\n", name);
        plumegrid::dispatch::force(path, scratch.data(), scratch.size());
        if (RUN_ALL_TESTS() != 0) {
            std::printf("[ path %s: FAILED ]\n", name);
            status = 1;
        }
    }
    plumegrid::dispatch::unforce();
    return status;
}
