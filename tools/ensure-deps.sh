#!/usr/bin/env bash
# Usage: tools/ensure-deps.sh GROUP...   (groups: demo build check python test bench fuzz coverage)
# Installs what the named make targets need and is missing: Debian packages via
# apt when run as root; otherwise names them and fails (or, for what a target
# can do without, names them and goes on). Safe to run again.
#   demo      the Octave modules; for its figure, gnuplot and the font Octave
#             lays out text with (without them the demo runs and skips the
#             figure)
#   build     `make build`: the demo's needs and GoogleTest (Google Benchmark
#             when it can be had: without it the kernel benchmarks are skipped)
#   check     `make check`: the build's needs, gnuplot and the font for the
#             plotting tests, and optim for the fitting examples
#   python    the Python package for Debian's /usr/bin/python3 (`make python`):
#             pybind11, NumPy, SciPy, and for its tests, example and pip route
#             pytest, hypothesis, matplotlib, setuptools and pip
#   test      everything `make test` runs: the build's needs, the Python
#             package's, clang and its
#             libFuzzer runtime, valgrind, llvm, Google Benchmark, optim for
#             the fitting examples, and the cross compilers and emulator of
#             the build matrix
#   bench     the Octave module and Google Benchmark
#   fuzz      clang and its libFuzzer runtime
#   coverage  the fuzz build's needs and llvm's coverage tools
set -euo pipefail

# command-or-file to look for, then the Debian package that provides it;
# "dpkg" instead asks dpkg whether the package itself is installed (for what
# has neither a command nor a file at a fixed path, such as Octave packages).
build=("cmake:cmake" "make:make" "g++:g++")
octave=("octave-cli:octave" "mkoctfile:octave-dev")
clang=("clang++:clang")
# Octave's figures need their font even when gnuplot draws them.
figure=("gnuplot:gnuplot-nox" "/usr/share/fonts/opentype/freefont/FreeSans.otf:fonts-freefont-otf")
# Debian's own Python modules, found where Debian installs them.
py=/usr/lib/python3/dist-packages
python=("/usr/bin/python3:python3" "dpkg:python3-dev" "/usr/include/pybind11/pybind11.h:pybind11-dev"
  "$py/pybind11/__init__.py:python3-pybind11" "$py/numpy/__init__.py:python3-numpy"
  "$py/scipy/__init__.py:python3-scipy" "$py/pytest/__init__.py:python3-pytest"
  "$py/hypothesis/__init__.py:python3-hypothesis" "$py/setuptools/__init__.py:python3-setuptools"
  "$py/matplotlib/__init__.py:python3-matplotlib" "$py/pip/__init__.py:python3-pip"
  "dpkg:python3-venv")

needs=()
wants=()
fuzzer_runtime=no
(($# > 0)) || set -- test
for group in "$@"; do
  case $group in
    demo) needs+=("${build[@]}" "${octave[@]}"); wants+=("${figure[@]}") ;;
    build)
      needs+=("${build[@]}" "${octave[@]}" "/usr/include/gtest/gtest.h:libgtest-dev")
      wants+=("/usr/include/benchmark/benchmark.h:libbenchmark-dev") ;;
    check)
      needs+=("${build[@]}" "${octave[@]}" "${figure[@]}" "/usr/include/gtest/gtest.h:libgtest-dev"
        "dpkg:octave-optim")
      wants+=("/usr/include/benchmark/benchmark.h:libbenchmark-dev") ;;
    python) needs+=("${build[@]}" "${python[@]}") ;;
    test)
      needs+=("${build[@]}" "${octave[@]}" "${figure[@]}" "${clang[@]}" "${python[@]}"
        "valgrind:valgrind" "llvm-cov:llvm"
        "/usr/include/gtest/gtest.h:libgtest-dev"
        "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
        "dpkg:octave-optim"
        "i686-linux-gnu-g++:g++-i686-linux-gnu" "aarch64-linux-gnu-g++:g++-aarch64-linux-gnu"
        "qemu-aarch64:qemu-user" "/usr/src/googletest/CMakeLists.txt:googletest")
      fuzzer_runtime=yes ;;
    bench) needs+=("${build[@]}" "${octave[@]}" "/usr/include/benchmark/benchmark.h:libbenchmark-dev") ;;
    fuzz) needs+=("cmake:cmake" "make:make" "${clang[@]}"); fuzzer_runtime=yes ;;
    coverage) needs+=("cmake:cmake" "make:make" "${clang[@]}" "llvm-cov:llvm"); fuzzer_runtime=yes ;;
    *) echo "ensure-deps: unknown group '$group' (demo, build, check, python, test, bench, fuzz, coverage)" >&2; exit 2 ;;
  esac
done

missing_packages() {
  local need what package
  for need in "$@"; do
    what=${need%%:*}
    package=${need##*:}
    if [[ $what == dpkg ]]; then
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' || echo "$package"
    elif [[ $what == /* ]]; then
      [[ -e $what ]] || echo "$package"
    else
      command -v "$what" >/dev/null 2>&1 || echo "$package"
    fi
  done | awk '!seen[$0]++'
}

# libFuzzer's runtime, where the installed clang itself looks for it: newer
# releases keep one folder per target (libclang_rt.fuzzer.a), older ones one
# folder with the architecture in the file name (libclang_rt.fuzzer-x86_64.a,
# -i386, -aarch64). Prints the Debian package to install when it is missing.
missing_fuzzer_runtime() {
  command -v clang++ >/dev/null 2>&1 || return 0  # asked again once clang is in
  local dir arch major file
  dir=$(clang++ -print-runtime-dir)
  arch=$(clang++ -dumpmachine)
  arch=${arch%%-*}
  [[ $arch == i[3-6]86 ]] && arch=i386
  for file in "$dir/libclang_rt.fuzzer.a" "$dir/libclang_rt.fuzzer-$arch.a" \
              "$(clang++ -print-file-name="libclang_rt.fuzzer-$arch.a")"; do
    [[ $file == /* && -e $file ]] && return 0
  done
  major=$(clang++ -dumpversion)
  major=${major%%.*}
  # Debian moved the runtime out of libclang-common-<N>-dev with clang 14.
  if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
    echo "libclang-rt-$major-dev"
  else
    echo "libclang-common-$major-dev"
  fi
}

# install REQUIRED... [-- OPTIONAL...]
install() {
  local required=() optional=() seen_separator=no package
  for package in "$@"; do
    if [[ $package == -- ]]; then
      seen_separator=yes
    elif [[ $seen_separator == yes ]]; then
      optional+=("$package")
    else
      required+=("$package")
    fi
  done
  local all=("${required[@]}" "${optional[@]}")
  ((${#all[@]} > 0)) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    if ((${#required[@]} > 0)); then
      echo "plumeGrid needs these Debian packages: ${all[*]}" >&2
      echo "Install them with: sudo apt-get install ${all[*]}" >&2
      exit 1
    fi
    echo "plumeGrid would also use these Debian packages: ${optional[*]}" >&2
    echo "(sudo apt-get install ${optional[*]}); going on without them." >&2
    return 0
  fi
  echo "Installing: ${all[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${all[@]}"
}

mapfile -t missing < <(missing_packages "${needs[@]}")
if [[ $fuzzer_runtime == yes ]]; then
  mapfile -t -O "${#missing[@]}" missing < <(missing_fuzzer_runtime)
fi
mapfile -t optional < <(missing_packages "${wants[@]}")
install "${missing[@]}" -- "${optional[@]}"
# Only an installed clang can say where its runtime goes.
if [[ $fuzzer_runtime == yes ]]; then
  mapfile -t missing < <(missing_fuzzer_runtime)
  install "${missing[@]}"
fi
