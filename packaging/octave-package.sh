#!/usr/bin/env bash
# Builds the GNU Octave package OUTPUT_DIR/plumegrid-<version>.tar.gz from this
# tree: DESCRIPTION, COPYING, NEWS, INDEX, inst/ (the help file) and src/ (the
# gateway, every kernel source and header, and the Makefile `pkg install` runs).
# The archive is reproducible: its entries carry the release date, root owner
# and fixed modes, in name order.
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
mkdir -p "$pkg/inst" "$pkg/src/gateway" "$pkg/src/kernel"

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
DESCRIPTION

cp "$root/COPYING" "$pkg/COPYING"
cp "$root/CHANGELOG.md" "$pkg/NEWS"
cp "$root/packaging/octave/INDEX" "$pkg/INDEX"
cp "$root/gateway/plumeGrid.m" "$pkg/inst/plumeGrid.m"
cp "$root/packaging/octave/Makefile" "$pkg/src/Makefile"
cp "$root/gateway/plumeGrid.cpp" "$pkg/src/gateway/"
# Shared gateway code: every other source and header at the top of gateway/.
find "$root/gateway" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' \) ! -name 'plumeGrid*' \
    -exec cp {} "$pkg/src/gateway/" \;
# The kernel is every source and header at the top of kernel/ (its tests live
# below it); the package's Makefile compiles every .cpp it finds there.
find "$root/kernel" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
    -exec cp {} "$pkg/src/kernel/" \;

mkdir -p "$out"
tar --sort=name --mtime="$date 00:00:00Z" --owner=0 --group=0 --numeric-owner \
    --mode='u=rwX,go=rX' -C "$stage" -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz.part"
mv "$out/$name.tar.gz.part" "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
