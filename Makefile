# Two commands do all the set-up on a fresh Debian machine:
#   make demo   run the Octave demo on built-in data
#   make test   build everything and run every test (release and sanitizer builds,
#               valgrind, a short fuzz run and the compiler/flags build matrix)
# `make check` is the quick one: the release build's own tests.
# Each target installs the missing Debian packages it needs first (as root;
# otherwise it names them): the demo only CMake, g++, make, GNU Octave, and
# gnuplot with a font for its figure; see tools/ensure-deps.sh. All can be
# run again.
# `make package` writes the GNU Octave package build/package/plumegrid-<version>.tar.gz.
# `make python` builds the Python package into build/python (PYTHONPATH=build/python),
# for Debian's /usr/bin/python3; `pip install --no-build-isolation .` is the other route.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
DEMO_BUILD ?= build-demo
BENCH_BUILD ?= build-bench
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
COVERAGE_BUILD ?= build-coverage
MATRIX_BUILD ?= build-matrix
CMAKE_FLAGS ?=
FUZZ_TIME ?= 1800
FUZZ_JOBS ?= 4
FUZZ_CORPUS ?= fuzz/corpus
LLVM_BIN ?= $(shell dirname "$$(readlink -f "$$(command -v clang++)")")

FUZZER = $(call quote,$(FUZZ_BUILD)/fuzz/plumegrid_fuzzer)
FUZZ_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_FLAGS = -timeout=10 -print_final_stats=1 -artifact_prefix=$(call quote,$(FUZZ_BUILD)/)

# Every path a recipe hands to the shell is one quoted word: a checkout or
# build folder may be named with spaces, quotes, $, backticks or wildcards.
# (A ';' in the checkout's path breaks CMake itself, which reads it as a list
# separator.) FUZZ_CORPUS alone is a list of folders, split at spaces.
quote = '$(subst ','\'',$(1))'

# The test logs feed the one-line verdict at the end of `make test`.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

# Builds for users only: no tests, no benchmarks, so neither GoogleTest nor
# Google Benchmark is needed.
USER_BUILD_FLAGS = -DPLUMEGRID_TESTS=OFF -DPLUMEGRID_BENCH=OFF

.PHONY: all deps deps-build deps-check python build check build-asan build-tsan build-fuzz test test-release \
	test-asan test-tsan test-fuzz test-matrix \
	fuzz fuzz-coverage demo package bench clean

all: build

deps:
	@tools/ensure-deps.sh test

deps-build:
	@tools/ensure-deps.sh build

deps-check:
	@tools/ensure-deps.sh check

# `make test` adds valgrind's memcheck of the stand-in host tests to this build.
build: deps-build
	cmake -S . -B $(call quote,$(BUILD)) -DCMAKE_BUILD_TYPE=Release $(BUILD_CONFIG) $(CMAKE_FLAGS)
	cmake --build $(call quote,$(BUILD)) -j $(JOBS)

# The Python package in $(BUILD)/python, in the build tree `make test` uses
# (which then runs its pytest suite through ctest).
python:
	@tools/ensure-deps.sh build python
	cmake -S . -B $(call quote,$(BUILD)) -DCMAKE_BUILD_TYPE=Release -DPLUMEGRID_PYTHON=ON $(CMAKE_FLAGS)
	cmake --build $(call quote,$(BUILD)) -j $(JOBS) --target python_package

# The sanitizer build runs the same C++ tests; the host module for Octave is
# left out there, since Octave itself is not built with the sanitizer runtime.
build-asan: deps
	cmake -S . -B $(call quote,$(ASAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DPLUMEGRID_SANITIZE=ON \
	  -DPLUMEGRID_OCTAVE=OFF $(CMAKE_FLAGS)
	cmake --build $(call quote,$(ASAN_BUILD)) -j $(JOBS)

# The release build's kernel, gateway and Octave tests, the examples and the
# docs' Octave blocks: what `make test` runs there without the tests labelled
# memcheck (valgrind), bench (the benchmarks' self-checks) and install (the
# package and in-host routes, which compile everything again); no sanitizer
# build, fuzzing or build matrix. About 20 s on 2 cores once built.
CHECK_SKIP_LABELS = memcheck|bench|install
check: deps-check build
	ctest --test-dir $(call quote,$(BUILD)) --output-on-failure -j $(JOBS) \
	  --label-exclude '^($(CHECK_SKIP_LABELS))$$'

test-release: BUILD_CONFIG = -DPLUMEGRID_MEMCHECK=ON -DPLUMEGRID_PYTHON=ON
test-release: deps build
	ctest --test-dir $(call quote,$(BUILD)) --output-on-failure -j $(JOBS) 2>&1 | \
	  tee $(call quote,$(BUILD)/ctest.log)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(call quote,$(ASAN_BUILD)) --output-on-failure -j $(JOBS) 2>&1 | \
	  tee $(call quote,$(ASAN_BUILD)/ctest.log)

# The kernel tests, which run every path with 1, 2, 3 and 8 workers, under
# ThreadSanitizer: a data race between workers fails the run (2 cores are
# enough, the workers then take turns).
build-tsan: deps
	cmake -S . -B $(call quote,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMEGRID_TSAN=ON \
	  -DPLUMEGRID_OCTAVE=OFF -DPLUMEGRID_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(call quote,$(TSAN_BUILD)) -j $(JOBS) --target kernel_tests

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(call quote,$(TSAN_BUILD)) --output-on-failure -j $(JOBS) -R '^kernel\.' 2>&1 | \
	  tee $(call quote,$(TSAN_BUILD)/ctest.log)

# libFuzzer needs clang; the sanitizers stay on, so a stray access ends the run.
build-fuzz:
	@tools/ensure-deps.sh fuzz
	cmake -S . -B $(call quote,$(FUZZ_BUILD)) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPLUMEGRID_FUZZ=ON -DPLUMEGRID_SANITIZE=ON -DPLUMEGRID_OCTAVE=OFF $(USER_BUILD_FLAGS) \
	  $(CMAKE_FLAGS)
	cmake --build $(call quote,$(FUZZ_BUILD)) -j $(JOBS) --target plumegrid_fuzzer

# 30 s from the committed corpus with a fixed seed, on a copy, so that a test
# run never changes the tree.
test-fuzz: build-fuzz
	rm -rf $(call quote,$(FUZZ_BUILD)/test-corpus) && cp -r fuzz/corpus $(call quote,$(FUZZ_BUILD)/test-corpus)
	$(FUZZ_ENV) $(FUZZER) -seed=1 -max_total_time=30 $(FUZZ_FLAGS) $(call quote,$(FUZZ_BUILD)/test-corpus) \
	  2>&1 | tee $(call quote,$(FUZZ_BUILD)/fuzz.log)

# Long runs: make fuzz FUZZ_TIME=<seconds> [FUZZ_JOBS=<processes>] [FUZZ_SEED=<n>].
# Each run takes a fresh random seed (printed first; FUZZ_SEED=<n> repeats a
# run), so that runs reach what the fixed seed of test-fuzz does not. The
# grown corpus stays in $(FUZZ_BUILD)/corpus for the next run; a failing
# input is written to $(FUZZ_BUILD)/crash-*.
fuzz: build-fuzz
	mkdir -p $(call quote,$(FUZZ_BUILD)/corpus)
	seed=$${FUZZ_SEED:-$$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')} && echo "fuzz seed $$seed" && \
	$(FUZZ_ENV) $(FUZZER) -seed=$$seed -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_TIME) $(FUZZ_FLAGS) \
	  $(call quote,$(FUZZ_BUILD)/corpus) fuzz/corpus

# Lines of the gateway and the kernel that a corpus reaches:
# make fuzz-coverage [FUZZ_CORPUS="fuzz/corpus build-fuzz/corpus"]
fuzz-coverage:
	@tools/ensure-deps.sh coverage
	cmake -S . -B $(call quote,$(COVERAGE_BUILD)) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DPLUMEGRID_COVERAGE=ON -DPLUMEGRID_OCTAVE=OFF $(USER_BUILD_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(call quote,$(COVERAGE_BUILD)) -j $(JOBS) --target fuzz_replay
	rm -rf $(call quote,$(COVERAGE_BUILD)/profiles)
	LLVM_PROFILE_FILE=$(call quote,$(COVERAGE_BUILD)/profiles/%m-%p.profraw) \
	  $(call quote,$(COVERAGE_BUILD)/fuzz/fuzz_replay) $(FUZZ_CORPUS)
	$(call quote,$(LLVM_BIN)/llvm-profdata) merge -o $(call quote,$(COVERAGE_BUILD)/corpus.profdata) \
	  $(call quote,$(COVERAGE_BUILD)/profiles)/*.profraw
	$(call quote,$(LLVM_BIN)/llvm-cov) report $$(ls $(call quote,$(COVERAGE_BUILD)/matlab-standin)/*.mexa64 | sed '2,$$s/^/-object=/') \
	  -instr-profile=$(call quote,$(COVERAGE_BUILD)/corpus.profdata) \
	  $$(ls gateway/*.cpp gateway/*.hpp kernel/src/*.cpp kernel/src/*.hpp kernel/include/plumegrid/*.hpp 2>/dev/null)

# The kernel from g++ and clang++ at -O0, -O3 and -O3 -march=native, without
# AVX2, and for i686 and aarch64 under qemu-user must give the same bits (NaNs
# as one pattern across processors); then the whole tree built for aarch64,
# its tests run under qemu-user.
test-matrix: deps
	mkdir -p $(call quote,$(MATRIX_BUILD))
	JOBS=$(JOBS) tools/build-matrix.sh $(call quote,$(MATRIX_BUILD)) 2>&1 | \
	  tee $(call quote,$(MATRIX_BUILD)/matrix.log)
	JOBS=$(JOBS) tools/cross-build.sh aarch64 $(call quote,$(MATRIX_BUILD)/cross-aarch64) 2>&1 | \
	  tee -a $(call quote,$(MATRIX_BUILD)/matrix.log)

test: test-release test-asan test-tsan test-fuzz test-matrix
	@tools/test-summary.sh $(call quote,$(BUILD)/ctest.log) $(call quote,$(ASAN_BUILD)/ctest.log) \
	  $(call quote,$(FUZZ_BUILD)/fuzz.log) $(call quote,$(MATRIX_BUILD)/matrix.log) \
	  $(call quote,$(TSAN_BUILD)/ctest.log)

# The GNU Octave package $(BUILD)/package/plumegrid-<version>.tar.gz; needs only
# bash, tar and gzip here (the installing Octave compiles it).
package:
	packaging/octave-package.sh $(call quote,$(BUILD)/package)

# Its own build tree, configured without tests and benchmarks.
demo:
	@tools/ensure-deps.sh demo
	cmake -S . -B $(call quote,$(DEMO_BUILD)) -DCMAKE_BUILD_TYPE=Release $(USER_BUILD_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(call quote,$(DEMO_BUILD)) -j $(JOBS) --target octave_modules
	PLUMEGRID_BUILD=$(call quote,$(abspath $(DEMO_BUILD))) octave-cli --no-gui --no-window-system --no-history --quiet \
	  demo/demo.m

# Kernel benchmarks (every bench/*_bench.cpp: medians of interleaved
# repetitions, then a table of ratios to the machine floors), then the
# host-level comparison in Octave, the Gauss-Newton fit with products against
# the same with J formed, and the Python package's call against its kernel
# and against NumPy.
# Timings are noisy on shared machines: compare ratios from one run.
BENCH_FILTER ?= .
BENCH_REPETITIONS ?= 5
bench:
	@tools/ensure-deps.sh bench python
	cmake -S . -B $(call quote,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release -DPLUMEGRID_TESTS=OFF \
	  -DPLUMEGRID_BENCH=ON -DPLUMEGRID_PYTHON=ON $(CMAKE_FLAGS)
	cmake --build $(call quote,$(BENCH_BUILD)) -j $(JOBS)
	for bench in $(call quote,$(BENCH_BUILD))/bench/*_bench; do \
	  "$$bench" --benchmark_filter='$(BENCH_FILTER)' --benchmark_repetitions=$(BENCH_REPETITIONS) \
	    --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true || exit 1; \
	done
	BUILD=$(call quote,$(abspath $(BENCH_BUILD))) octave-cli --no-gui --no-window-system --no-history --quiet \
	  bench/octave/bench_host.m
	octave-cli --no-gui --no-window-system --no-history --quiet --path examples \
	  --path $(call quote,$(abspath $(BENCH_BUILD))/octave) --eval "N = 1e6; repeats = 5; fit_gauss_newton"
	PYTHONPATH=$(call quote,$(abspath $(BENCH_BUILD))/python) /usr/bin/python3 python/bench/bench_python.py

clean:
	rm -rf $(foreach dir,$(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(COVERAGE_BUILD) $(MATRIX_BUILD) \
	  $(DEMO_BUILD) $(BENCH_BUILD),$(call quote,$(dir)))
