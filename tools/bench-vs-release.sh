#!/usr/bin/env bash
# Before/after kernel timings: bench/release_compare.cpp built against a
# release's kernel (a checkout of it, its own build directory there) and
# against this tree's, run alternately case by case, REPS times each, pinned
# to one core; prints the median ns/sample of each case for both and their
# ratio. Against a release with sample weights (1.2.0 on) the weighted
# kernels (_w) run too.
# Usage: tools/bench-vs-release.sh <release checkout> [N] [filter]
#        (CORE=13 REPS=5 BUILD=build-release-compare)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=$(cd "$1" && pwd)
n=${2:-1000000}
filter=${3:-}
core=${CORE:-13}
reps=${REPS:-5}
build=${BUILD:-build-release-compare}

build_against() { # <kernel tree> <build dir> <has dispatch>
  mkdir -p "$2"
  cat >"$2/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.18)
project(releaseCompare LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
include($1/cmake/FloatingPoint.cmake)
add_subdirectory($1/kernel kernel)
add_executable(release_compare $root/bench/release_compare.cpp)
target_include_directories(release_compare PRIVATE $root/bench)
if($3)
  target_compile_definitions(release_compare PRIVATE PLUMEGRID_HAS_DISPATCH)
endif()
target_link_libraries(release_compare PRIVATE plumegrid_kernel)
CMAKE
  cmake -S "$2" -B "$2/b" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$2/b" -j "${JOBS:-4}" >/dev/null
}
# Releases from 1.2.0 on have the dispatch point (scratch, weights).
hasDispatch() { if [ -f "$1/kernel/dispatch.hpp" ] || [ -f "$1/kernel/src/dispatch.hpp" ]; then echo ON; else echo OFF; fi; }
build_against "$release" "$release/$build" "$(hasDispatch "$release")"
build_against "$root" "$root/$build" ON

out=$(mktemp -d)
# The case names, from a run over no samples.
mapfile -t cases < <("$root/$build/b/release_compare" 8 "$filter" | cut -d' ' -f1)
for c in "${cases[@]}"; do
  for ((r = 0; r < reps; ++r)); do
    taskset -c "$core" "$release/$build/b/release_compare" "$n" "$c" >>"$out/before"
    taskset -c "$core" "$root/$build/b/release_compare" "$n" "$c" >>"$out/after"
  done
done
python3 - "$out/before" "$out/after" <<'PY'
import sys, statistics, collections
def medians(path):
    runs = collections.OrderedDict()
    for line in open(path):
        name, ns = line.split()
        runs.setdefault(name, []).append(float(ns))
    return {k: statistics.median(v) for k, v in runs.items()}, list(runs)
before, order = medians(sys.argv[1])
after, _ = medians(sys.argv[2])
print(f"{'case':24} {'release':>8} {'this':>8} {'ratio':>6}")
for k in order:
    if k not in before:  # a case the older kernel cannot run
        print(f"{k:24} {'-':>8} {after[k]:8.2f} {'-':>6}")
        continue
    print(f"{k:24} {before[k]:8.2f} {after[k]:8.2f} {after[k] / before[k]:6.2f}")
PY
rm -rf "$out"
