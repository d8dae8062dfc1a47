#!/usr/bin/env bash
# The two ways in that bypass CMake must give a module whose outputs match the
# CMake build's bit for bit: the Octave package (pkg install, pkg load, call,
# pkg uninstall) and the in-host build script under Octave, run from a copy of
# the checkout and into an output folder whose names contain spaces. Each must
# hold every module (gateway/plumeGrid*.cpp) with its help file. Every Octave
# process runs in a throw-away home and package prefix, so nothing of the
# user's own Octave set-up is read or changed.
set -euo pipefail
tarball=$(realpath "${1:?usage: octave-install-test.sh TARBALL CMAKE_MODULE_DIR}")
reference_dir=$(cd "${2:?usage: octave-install-test.sh TARBALL CMAKE_MODULE_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(head -n 1 "$root/VERSION")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/packages" "$tmp/arch"

run_octave() {
    HOME=$tmp/home octave-cli --no-gui --no-window-system --quiet --norc \
        --eval "addpath('$root/packaging/tests'); $1" 2>&1 |
        { grep -v 'ignoring const execution_exception& while preparing to exit' || true; }
    return "${PIPESTATUS[0]}"
}
# A native module exports its installer function G<name> and nothing else,
# and carries no debug information (the CMake Release build's flags, not
# mkoctfile's -g -O2).
only_installer_exported() {
    local exported name
    name=$(basename "$1" .oct)
    exported=$(nm -D --defined-only "$1" | awk '$2 == "T" || $2 == "W" { print $3 }')
    if [[ $exported != "G$name" ]]; then
        echo "$1 exports more than G$name:" $exported >&2
        return 1
    fi
    if readelf -S "$1" | grep -q '\.debug_info'; then
        echo "$1 was built with debug information" >&2
        return 1
    fi
}

# The modules every build must hold: <name>.oct and <name>.m for each.
expected=$(for source in "$root"/gateway/plumeGrid*.cpp; do
    name=$(basename "$source" .cpp)
    echo "$name.m"
    echo "$name.oct"
done | LC_ALL=C sort)
same_modules() {
    local found
    found=$(cd "$1" && ls -1 | { grep -E '^plumeGrid[^/]*\.(m|oct|mex)$' || true; } | LC_ALL=C sort)
    if [[ $found != "$expected" ]]; then
        echo "$1 holds" $found "instead of" $expected >&2
        return 1
    fi
}

echo "== CMake build: $reference_dir"
same_modules "$reference_dir"
run_octave "addpath('$reference_dir');
  writePlumeGridOutputs('$tmp/cmake.bin', '$reference_dir', '$version');"

echo "== Octave package: $tarball"
# Separate folders for the architecture-independent and -dependent parts, as
# in a system-wide installation.
installed=$tmp/packages/plumegrid-$version
use_packages="pkg prefix '$tmp/packages' '$tmp/arch';
  pkg local_list '$tmp/packages/octave_packages';
  pkg global_list '$tmp/packages/global_packages';"
run_octave "$use_packages
  pkg install -local '$tarball';
  pkg load plumegrid;
  writePlumeGridOutputs('$tmp/package.bin', '$installed', '$version');
  checkInstalledPackage('$installed', '$version');"
same_modules "$installed"
for module in "$installed"/*.oct; do only_installer_exported "$module"; done
run_octave "$use_packages
  pkg uninstall -local plumegrid;
  if (! isempty (pkg ('list'))) error ('pkg uninstall left a package listed'); end"
leftover=$(find "$tmp/packages" "$tmp/arch" -name "plumegrid-*" 2>/dev/null || true)
if [[ -n $leftover ]]; then
    echo "pkg uninstall left behind:" $leftover >&2
    exit 1
fi

echo "== In-host build script, from and into folders with spaces"
checkout="$tmp/a checkout"
inhost="$tmp/built here/mex files"
mkdir -p "$checkout/gateway" "$checkout/kernel"
cp "$root/plumeGridBuild.m" "$root/VERSION" "$checkout/"
for dir in gateway kernel; do
    find "$root/$dir" -maxdepth 1 -type f -exec cp {} "$checkout/$dir/" \;
done
run_octave "cd('$tmp'); addpath('$checkout'); plumeGridBuild('$inhost');
  addpath('$inhost');
  writePlumeGridOutputs('$tmp/inhost.bin', '$inhost', '$version');"
same_modules "$inhost"
for module in "$inhost"/*.oct; do only_installer_exported "$module"; done

cmp "$tmp/cmake.bin" "$tmp/package.bin"
cmp "$tmp/cmake.bin" "$tmp/inhost.bin"
echo "package and in-host build match the CMake build bit for bit ($(stat -c %s "$tmp/cmake.bin") bytes)"
