#!/usr/bin/env bash
# Builds the GNU Octave package OUTPUT_DIR/plumegrid-<version>.tar.gz from this
# tree: DESCRIPTION, COPYING, NEWS (the release entries of CHANGELOG.md), INDEX,
# inst/ (every module's help file and every function without a module) and
# src/ (every gateway and kernel source and header, and the Makefile `pkg
# install` runs). Modules are found as the CMake build finds them: every
# gateway/plumeGrid*.cpp with its help file gateway/<name>.m; every other
# gateway/plumeGrid*.m is a function of its own. The archive is
# reproducible: its entries carry the release date, root owner and fixed
# modes, in name order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: octave-package.sh OUTPUT_DIR}

"$root/packaging/check-version.sh"
version=$(head -n 1 "$root/VERSION")
date=$(sed -En "s/^## ${version//./\\.} \(([0-9-]+)\)$/\1/p" "$root/CHANGELOG.md" | head -n 1)
name=plumegrid-$version

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/$name
mkdir -p "$pkg/inst" "$pkg/src/gateway" "$pkg/src/kernel/include/plumegrid" "$pkg/src/kernel/src"

modules=()
for source in "$root"/gateway/plumeGrid*.cpp; do
  module=$(basename "$source" .cpp)
  if [[ ! -f $root/gateway/$module.m ]]; then
    echo "octave-package: gateway/$module.cpp is a module but has no help file gateway/$module.m" >&2
    exit 1
  fi
  modules+=("$module")
done
# Sorted the same way everywhere, whatever the locale.
mapfile -t modules < <(printf '%s\n' "${modules[@]}" | LC_ALL=C sort)
functions=()
for file in "$root"/gateway/plumeGrid*.m; do
  function=$(basename "$file" .m)
  [[ -f $root/gateway/$function.cpp ]] || functions+=("$function")
done
mapfile -t names < <(printf '%s\n' "${modules[@]}" "${functions[@]}" | LC_ALL=C sort)

# Octave 7.3 is the only version this release is tested with.
cat >"$pkg/DESCRIPTION" <<DESCRIPTION
Name: plumegrid
Version: $version
Date: $date
Author: the plumeGrid developers
Maintainer: the plumeGrid developers
Title: Cubic B-spline density of sample pairs on a regular grid
Description: plumeGrid(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
 spreads each sample pair over the 4 x 4 grid nodes around it with uniform
 cubic B-spline weights and returns the density, defined to the last bit, and
 on request its derivative with respect to every TD sample as a sparse matrix
 with 16 entries per sample.
License: BSD-3-Clause
Depends: octave (>= 7.3.0)
DESCRIPTION

cp "$root/COPYING" "$pkg/COPYING"
# `news plumegrid` shows NEWS: the releases only, from the first release
# heading on (the notes for maintainers above it stay in CHANGELOG.md), and
# of each release what users see: its "### For maintainers" part is left out.
{
  echo "plumegrid: changes by release"
  echo
  sed -n '/^## /,$p' "$root/CHANGELOG.md" |
    awk '/^## / { skip = 0 } /^### For maintainers/ { skip = 1; next } !skip'
} >"$pkg/NEWS"
# INDEX (what `pkg describe -verbose plumegrid` lists): every module and
# function, in one category.
{
  echo "plumegrid >> plumeGrid"
  echo "Spline density"
  printf ' %s\n' "${names[@]}"
} >"$pkg/INDEX"
for entry in "${names[@]}"; do
  cp "$root/gateway/$entry.m" "$pkg/inst/"
done
cp "$root/packaging/octave/Makefile" "$pkg/src/Makefile"
# Every source and header at the top of gateway/, kernel/include/plumegrid/ and
# kernel/src/ (tests live elsewhere); the package's Makefile applies the same
# globs as the CMake build.
for dir in gateway kernel/include/plumegrid kernel/src; do
  find "$root/$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
      -exec cp {} "$pkg/src/$dir/" \;
done

mkdir -p "$out"
tar --sort=name --mtime="$date 00:00:00Z" --owner=0 --group=0 --numeric-owner \
    --mode='u=rwX,go=rX' -C "$stage" -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz.part"
mv "$out/$name.tar.gz.part" "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
