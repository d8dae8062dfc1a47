# Two commands do all the set-up on a fresh Debian machine:
#   make demo   run the Octave demo on built-in data
#   make test   build everything and run every test (release and sanitizer builds)
# Both install missing Debian packages first (as root) and can be run again.
# `make package` writes the GNU Octave package build/package/plumegrid-<version>.tar.gz.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan test test-release test-asan demo package bench clean

all: build

deps:
	@tools/ensure-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build runs the same C++ tests; the host module for Octave is
# left out there, since Octave itself is not built with the sanitizer runtime.
build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPLUMEGRID_SANITIZE=ON \
	  -DPLUMEGRID_OCTAVE=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-release test-asan

# The GNU Octave package $(BUILD)/package/plumegrid-<version>.tar.gz; needs only
# bash, tar and gzip here (the installing Octave compiles it).
package:
	packaging/octave-package.sh $(BUILD)/package

demo: build
	octave-cli --no-gui --no-window-system --no-history --quiet demo/demo.m

# Kernel benchmarks (medians of interleaved repetitions, then a table of
# ratios to the machine floors), then the host-level comparison in Octave.
# Timings are noisy on shared machines: compare ratios from one run.
BENCH_FILTER ?= .
BENCH_REPETITIONS ?= 5
bench: build
	$(BUILD)/bench/kernel_bench --benchmark_filter='$(BENCH_FILTER)' \
	  --benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_min_time=0.2 \
	  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
	BUILD=$(abspath $(BUILD)) octave-cli --no-gui --quiet --no-window-system bench/octave/bench_host.m

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
