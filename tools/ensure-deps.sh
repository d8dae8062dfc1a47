#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages via
# apt when run as root; otherwise names them and fails. Safe to run again.
set -euo pipefail

# command-or-file to look for, then the Debian package that provides it
needs=(
  "cmake:cmake"
  "g++:g++"
  "clang++:clang"
  "make:make"
  "octave-cli:octave"
  "mkoctfile:octave-dev"
  "valgrind:valgrind"
  "llvm-cov:llvm"
  "/usr/include/gtest/gtest.h:libgtest-dev"
  "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
  "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev"
)

missing=()
for need in "${needs[@]}"; do
  what=${need%%:*}
  package=${need##*:}
  if [[ $what == /* ]]; then
    [[ -e $what ]] || missing+=("$package")
  else
    command -v "$what" >/dev/null 2>&1 || missing+=("$package")
  fi
done

# The clang runtime path depends on the installed version; accept any.
if [[ " ${missing[*]} " == *" libclang-rt-14-dev "* ]] &&
   compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  missing=("${missing[@]/libclang-rt-14-dev/}")
fi
read -r -a missing <<<"${missing[*]}"

if ((${#missing[@]} == 0)); then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "plumeGrid needs these Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
