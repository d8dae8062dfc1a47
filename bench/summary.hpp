// What every kernel benchmark does around its own cases: the per-sample
// counter and the case names, the medians its closing table of ratios is made
// of, and the command line (`--self-check-only` runs only the bit-for-bit
// check of the fast path against the scalar one and exits).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

// "what/1e6/256/order" (no "/order" when order is null).
inline std::string caseName(const std::string& what, std::size_t n, std::uint64_t grid,
                            const char* order) {
    return what + "/" + (n == 1000000 ? "1e6" : "1e7") + "/" + std::to_string(grid) +
           (order ? std::string("/") + order : std::string());
}

inline void reportPerSample(benchmark::State& state, std::size_t n) {
    // Inverted rate: seconds per sample (shown with its SI prefix, "ns").
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// The usual console output, plus every case's ns per sample: the median
// aggregate where there are repetitions, else the median of its runs.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto c = run.counters.find("per_sample");
            if (c == run.counters.end() || run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = 1e9 * c->second.value;
            } else {
                samples_[name].push_back(1e9 * c->second.value);
            }
        }
    }

    // NaN for a case that did not run (filtered out, or not on this machine).
    double median(const std::string& name) const {
        if (auto m = medians_.find(name); m != medians_.end()) return m->second;
        auto s = samples_.find(name);
        if (s == samples_.end()) return std::nan("");
        std::vector<double> v = s->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    }

  private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> samples_;
};

struct Suite {
    bool (*selfCheck)(bool quick); // quick: the shorter check of --self-check-only
    const char* differ;            // why the run aborts when the check fails
    const char* agree;             // what --self-check-only prints when it passes
    void (*registerCases)();
    void (*printSummary)(const MedianReporter&);
};

// The whole program: the self-check first (a fast path that gives other bits
// is not worth timing), then the cases and the table.
inline int runSuite(int argc, char** argv, const Suite& suite) {
    bool selfCheckOnly = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--self-check-only") == 0)
            selfCheckOnly = true;
        else
            args.push_back(argv[i]);
    }
    if (!suite.selfCheck(selfCheckOnly)) {
        std::fprintf(stderr, "aborting: %s\n", suite.differ);
        std::abort();
    }
    if (selfCheckOnly) {
        std::printf("%s\n", suite.agree);
        return 0;
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    suite.registerCases();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    suite.printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
