// Writes the seed corpus: for every module of the fuzz table, one small input
// per argument check and edge case (named <module>-<case>), so that fuzzing
// starts from calls that reach every branch of every module.
// Usage: fuzz_make_corpus <directory>
#include "fuzz_module.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    using namespace plumegrid::fuzz;
    for (std::size_t row = 0; row < moduleCount(); ++row) {
        const FuzzModule& m = moduleAt(row);
        m.seeds(SeedWriter(argv[1], std::uint8_t(row), m.name));
    }
    return 0;
}
