#!/usr/bin/env bash
# Usage: tools/test-summary.sh RELEASE_CTEST_LOG SANITIZER_CTEST_LOG FUZZ_LOG MATRIX_LOG [TSAN_CTEST_LOG]
# The last line of `make test`: what passed, read from the logs of its steps
# (each step has already failed the run if anything in it failed).
set -euo pipefail
release=${1:?} sanitizer=${2:?} fuzz=${3:?} matrix=${4:?} tsan=${5:-}

ctest_count() {
  local line
  line=$(grep -E '[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$1" | tail -n 1) ||
    { echo "test-summary: no passing ctest verdict in $1" >&2; exit 1; }
  echo "${line##* }"
}
runs=$(grep -Eo '^Done [0-9]+ runs in [0-9]+ second' "$fuzz" | tail -n 1 | awk '{print $2 " runs in " $5 " s"}') ||
  { echo "test-summary: no finished fuzz run in $fuzz" >&2; exit 1; }
builds=$(grep -E '^build-matrix: .*agree' "$matrix" | tail -n 1) ||
  { echo "test-summary: no agreeing build matrix in $matrix" >&2; exit 1; }

threads=
[[ -n $tsan ]] && threads=", $(ctest_count "$tsan") (thread sanitizer build)"
echo "make test passed: $(ctest_count "$release") ctest tests (release build)," \
     "$(ctest_count "$sanitizer") (sanitizer build)$threads; fuzzing $runs, no failure;" \
     "${builds#build-matrix: }"
