#!/usr/bin/env bash
# Builds the kernel with g++ and clang++ at -O0, -O3 and -O3 -march=native, runs
# the same fixed inputs through each build and requires all output files to be
# identical byte for byte. A build that contracts into fused multiply-add (the
# last variant has FMA on machines that offer it), keeps wider intermediates or
# reorders an expression writes a different file.
# Usage: tools/build-matrix.sh [build directory]   (JOBS limits parallel builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-matrix}" && cd "${1:-$root/build-matrix}" && pwd)
jobs=${JOBS:-4}

variants=()
for cxx in g++ clang++; do
  for flags in "-O0" "-O3" "-O3 -march=native"; do
    variants+=("$cxx $flags")
  done
done

build_one() {
  local cxx=$1 flags=${*:2}
  local name="$cxx${flags// /}"
  local dir="$out/$name"
  {
    cmake -S "$root/kernel/tests/matrix" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="$flags" &&
      cmake --build "$dir" &&
      "$dir/kernel_outputs" "$out/$name.bin"
  } >"$dir.log" 2>&1 || { echo "build-matrix: $cxx $flags failed, see $dir.log" >&2; return 1; }
}
export -f build_one
export root out

rm -f "$out"/*.bin
printf '%s\n' "${variants[@]}" | xargs -P "$jobs" -I{} bash -c 'build_one {}'

status=0
reference=
for v in "${variants[@]}"; do
  file="$out/${v// /}.bin"
  if [[ -z $reference ]]; then
    reference=$file
  elif ! cmp "$reference" "$file"; then
    echo "build-matrix: $(basename "$file" .bin) differs from $(basename "$reference" .bin)" >&2
    status=1
  fi
done
((status == 0)) &&
  echo "build-matrix: ${#variants[@]} builds agree bit for bit ($(stat -c %s "$reference") bytes)"
exit $status
