#!/usr/bin/env bash
# The two ways in that bypass CMake must give a module whose outputs match the
# CMake build's bit for bit: the Octave package (pkg install, pkg load, call,
# pkg uninstall) and the in-host build script under Octave. Every Octave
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
only_mexFunction_exported() {
    local exported
    exported=$(nm -D --defined-only "$1" | awk '$2 == "T" || $2 == "W" { print $3 }')
    if [[ $exported != mexFunction ]]; then
        echo "$1 exports more than mexFunction:" $exported >&2
        return 1
    fi
}

echo "== CMake build: $reference_dir"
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
  writePlumeGridOutputs('$tmp/package.bin', '$installed', '$version');"
only_mexFunction_exported "$installed/plumeGrid.mex"
run_octave "$use_packages
  pkg uninstall -local plumegrid;
  if (! isempty (pkg ('list'))) error ('pkg uninstall left a package listed'); end"
leftover=$(find "$tmp/packages" "$tmp/arch" -name "plumegrid-*" 2>/dev/null || true)
if [[ -n $leftover ]]; then
    echo "pkg uninstall left behind:" $leftover >&2
    exit 1
fi

echo "== In-host build script"
run_octave "cd('$tmp'); addpath('$root'); plumeGridBuild('$tmp/inhost');
  addpath('$tmp/inhost');
  writePlumeGridOutputs('$tmp/inhost.bin', '$tmp/inhost', '$version');"
only_mexFunction_exported "$tmp/inhost/plumeGrid.mex"

cmp "$tmp/cmake.bin" "$tmp/package.bin"
cmp "$tmp/cmake.bin" "$tmp/inhost.bin"
echo "package and in-host build match the CMake build bit for bit ($(stat -c %s "$tmp/cmake.bin") bytes)"
