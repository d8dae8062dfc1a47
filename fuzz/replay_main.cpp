// Runs the fuzz target once on each input file (or every file of a directory),
// without libFuzzer: for the compilers, sanitizers, valgrind and coverage
// builds that libFuzzer does not serve. A seed named <module>-<case> must
// start with its module's row, so that rows moved in the registry
// (gateway/modules.hpp) show here instead of handing seeds to other modules.
#include "fuzz_module.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s <input file or directory>...\n", argv[0]);
        return 2;
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const std::string name = file.filename().string();
        for (std::size_t row = 0; row < plumegrid::fuzz::moduleCount(); ++row) {
            const std::string prefix = std::string(plumegrid::fuzz::moduleAt(row).name) + "-";
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                (bytes.empty() || bytes[0] % plumegrid::fuzz::moduleCount() != row)) {
                std::fprintf(stderr, "%s: not a seed of row %zu (%s)\n", file.c_str(), row,
                             plumegrid::fuzz::moduleAt(row).name);
                return 1;
            }
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs ran\n", files.size());
    return 0;
}
