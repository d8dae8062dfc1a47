#!/usr/bin/env bash
# Builds the kernel's matrix program (kernel/tests/matrix) with g++ and clang++
# at -O0, -O3 and -O3 -march=native, once more under an emulated x86-64 without
# AVX2, and for i686 (SSE2) and aarch64 with g++ and clang++, statically linked
# and run under qemu-user; runs the same fixed
# inputs through each build and requires the output files to be identical
# byte for byte. A build that contracts into fused multiply-add (-march=native
# has FMA on machines that offer it, aarch64 GCC contracts by default), keeps
# wider intermediates (x87) or reorders an expression writes a different file.
# The x86 builds are compared on every byte. Builds for another processor are
# compared with NaNs written as one pattern: the processor, not the kernel,
# chooses the sign and payload of a NaN it produces (x86 gives -NaN for
# inf * 0, ARM +NaN).
# Each program also checks that every path of the dispatch point gives its
# bytes, and the NaNs-as-one-pattern file must have the committed digest
# (kernel/tests/matrix/outputs.sha256): the bits every release gives. Outputs
# added since are files of their own (<file>.<name>), compared the same way,
# each with its digest line "<digest>  <name>".
# Usage: tools/build-matrix.sh [build directory]   (JOBS limits parallel builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-matrix}" && cd "${1:-$root/build-matrix}" && pwd)
jobs=${JOBS:-4}

# name|compiler|flags|processor (empty: this machine's)|emulator
variants=()
for cxx in g++ clang++; do
  for flags in "-O0" "-O3" "-O3 -march=native"; do
    variants+=("$cxx${flags// /}|$cxx|$flags||")
  done
done
# This build again on an emulated x86-64 without AVX2: the scalar path only.
variants+=("g++-O3-noavx2|g++|-O3||qemu-x86_64 -cpu Nehalem")
# Statically linked cross builds; the project's floating-point flags add
# -msse2 -mfpmath=sse for i686. qemu-user's default processor ("max") has
# AVX2, so the i686 build runs its vector path.
for processor in i686 aarch64; do
  emulator=qemu-${processor/i686/i386}
  variants+=("$processor-g++-O0|$processor-linux-gnu-g++|-O0|$processor|$emulator")
  variants+=("$processor-g++-O3|$processor-linux-gnu-g++|-O3|$processor|$emulator")
  variants+=("$processor-clang++-O3|clang++|-O3|$processor|$emulator")
done

build_one() {
  local name compiler flags processor emulator
  IFS='|' read -r name compiler flags processor emulator <<<"$1"
  local dir="$out/$name"
  local cross=()
  # Every forced path and worker count is compared at -O3 on each processor;
  # emulated at -O0 that would take minutes more.
  local plans=()
  [[ -n $emulator && $flags == -O0 ]] && plans=(--default-plans)
  if [[ -n $processor ]]; then
    cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor"
      -DCMAKE_CXX_COMPILER_TARGET="$processor-linux-gnu" -DCMAKE_EXE_LINKER_FLAGS=-static)
  fi
  {
    cmake -S "$root/kernel/tests/matrix" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="$flags" "${cross[@]}" &&
      cmake --build "$dir" &&
      $emulator "$dir/kernel_outputs" "$out/$name.bin" "$out/$name.one-nan.bin" "${plans[@]}"
  } >"$dir.log" 2>&1 || { echo "build-matrix: $name failed, see $dir.log" >&2; return 1; }
}
export -f build_one
export root out

rm -f "$out"/*.bin "$out"/*.bin.*
printf '%s\n' "${variants[@]}" | xargs -P "$jobs" -I{} bash -c 'build_one "{}"'

digests=$root/kernel/tests/matrix/outputs.sha256
added=$(tail -n +2 "$digests" | awk '{ print $2 }')
status=0
reference=
for v in "${variants[@]}"; do
  IFS='|' read -r name _ _ processor _ <<<"$v"
  if [[ -z $reference ]]; then
    reference=$name
    continue
  fi
  for suffix in "" $(printf '.%s ' $added); do
    if [[ -z $processor || $processor == i686 ]]; then
      cmp "$out/$reference.bin$suffix" "$out/$name.bin$suffix" ||
        { echo "build-matrix: $name$suffix differs from $reference" >&2; status=1; }
    else
      cmp "$out/$reference.one-nan.bin$suffix" "$out/$name.one-nan.bin$suffix" ||
        { echo "build-matrix: $name$suffix differs from $reference (NaNs as one pattern)" >&2; status=1; }
    fi
  done
done
committed=$(head -n 1 "$digests" | cut -d' ' -f1)
actual=$(sha256sum "$out/$reference.one-nan.bin" | cut -d' ' -f1)
if [[ $actual != "$committed" ]]; then
  echo "build-matrix: outputs digest $actual, committed $committed" >&2
  status=1
fi
while read -r committed name; do
  actual=$(sha256sum "$out/$reference.one-nan.bin.$name" | cut -d' ' -f1)
  if [[ $actual != "$committed" ]]; then
    echo "build-matrix: outputs digest of $name $actual, committed $committed" >&2
    status=1
  fi
done < <(tail -n +2 "$digests")
((status == 0)) &&
  echo "build-matrix: ${#variants[@]} builds agree bit for bit, x86 on every byte, aarch64 with NaNs as one pattern, digest as committed ($(stat -c %s "$out/$reference.bin") bytes)"
exit $status
