#!/usr/bin/env bash
# Configures, builds and tests the whole tree for another processor: its
# cross compiler (cmake/toolchains/<processor>-linux-gnu.cmake), GoogleTest
# built for it from Debian's sources (/usr/src/googletest), and the tests run
# under qemu-user. Left out: the GNU Octave module and its tests (no Octave
# for the target here), valgrind, the benchmarks when Google Benchmark is
# missing for the target, and three tests of the emulation rather than the
# code: the death tests re-execute the test program (qemu-user cannot, without
# binfmt_misc), qemu-user does not pass huge-page advice on to the kernel, and
# an address-space limit binds qemu-user's own mappings, not the guest's
# requests (the test of an output the system refuses).
# Usage: tools/cross-build.sh <processor: aarch64> [build directory]
#        (JOBS limits parallel builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
processor=${1:?usage: tools/cross-build.sh <aarch64> [build directory]}
toolchain=$root/cmake/toolchains/$processor-linux-gnu.cmake
[[ -f $toolchain ]] || { echo "cross-build: no toolchain file $toolchain" >&2; exit 2; }
out=$(mkdir -p "${2:-$root/build-cross-$processor}" && cd "${2:-$root/build-cross-$processor}" && pwd)
jobs=${JOBS:-4}
log=$out/cross-build.log
: >"$log"

step() {
  "$@" >>"$log" 2>&1 || { echo "cross-build: $processor: '$*' failed, see $log" >&2; exit 1; }
}

if [[ ! -f $out/googletest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  step cmake -S /usr/src/googletest -B "$out/googletest-build" --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$out/googletest"
  step cmake --build "$out/googletest-build" -j "$jobs"
  step cmake --install "$out/googletest-build"
fi
step cmake -S "$root" -B "$out/tree" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_ROOT_PATH="$out/googletest" -DPLUMEGRID_OCTAVE=OFF -DPLUMEGRID_MEMCHECK=OFF
step cmake --build "$out/tree" -j "$jobs"
GTEST_FILTER='-*DeathTest*:*AdvisedHugePages*:*AnOutputTheSystemRefuses*' step ctest --test-dir "$out/tree" -j "$jobs" --output-on-failure
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
echo "cross-build: $processor: the tree builds, and under qemu-user $summary"
