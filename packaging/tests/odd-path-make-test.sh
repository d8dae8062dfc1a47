#!/usr/bin/env bash
# `make package` and `make demo` from a copy of the checkout whose path holds
# a space, $VAR, and commands in $(...) and backticks that would leave a file
# beside $HOME: both must work, and no command in the path may run. Left out
# are what CMake itself cannot take in a source path: ';' (a list separator)
# and ${VAR} with braces (a variable reference to CMake).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-2}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/home"
checkout=$tmp/$(printf 'co $(touch $HOME-PWNED) $HOME `touch $HOME-PWNED` x')
mkdir -p "$checkout"
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$checkout" -xf -

HOME=$tmp/home make -C "$checkout" package demo JOBS="$jobs"

version=$(head -n 1 "$root/VERSION")
tarball=$checkout/build/package/plumegrid-$version.tar.gz
[[ -s $tarball ]] || { echo "make package wrote no $tarball" >&2; exit 1; }
[[ -f $checkout/build-demo/octave/plumeGrid.oct ]] ||
    { echo "make demo built no module in $checkout/build-demo" >&2; exit 1; }
ran=$(find "$tmp" -name '*PWNED' -type f)
if [[ -n $ran ]]; then
    echo "a command in the checkout's path ran:" $ran >&2
    exit 1
fi
echo "make package and make demo work in $checkout"
