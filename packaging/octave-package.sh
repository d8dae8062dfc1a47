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
mkdir -p "$pkg/inst" "$pkg/src"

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

# Octave 7.3 is the only version this release is tested with. `pkg describe`
# joins the description's continuation lines into one line, so it is kept to
# two sentences; INDEX (`pkg describe -verbose`) names every module.
cat >"$pkg/DESCRIPTION" <<DESCRIPTION
Name: plumegrid
Version: $version
Date: $date
Author: the plumeGrid developers
Maintainer: the plumeGrid developers
Title: Cubic B-spline density of sample pairs on a regular grid
Description: The density of sample pairs (TD, RD) on a regular grid, with
 uniform cubic B-spline weights, defined to the last bit. Also its Jacobian,
 gradient, products and interpolation; see help plumeGrid.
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
# The sources and headers: those at the top of gateway/; of kernel/, the
# sources at the top and one folder down (kernel/src, say) and the headers up
# to two folders down (kernel/include/plumegrid), leaving out kernel/tests and
# hidden folders. Every name reaches the shell in the package's Makefile, so
# any but letters, digits, _ . - is refused here, naming the file.
mapfile -d '' -t files < <(
  cd "$root" &&
  { find gateway -mindepth 1 -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0
    find kernel -mindepth 1 -maxdepth 3 \( -path kernel/tests -o -name '.*' \) -prune -o -type f \
      \( -name '*.hpp' -o -name '*.h' -o \( -name '*.cpp' -path 'kernel/*' ! -path 'kernel/*/*/*' \) \) -print0
  } | LC_ALL=C sort -z)
sources=() headers=() include_dirs=(gateway kernel)
for file in "${files[@]}"; do
  if [[ ! $file =~ ^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*$ ]]; then
    printf 'octave-package: %q: sources, headers and their folders may only be named with letters, digits, _ . and - (the package'"'"'s Makefile hands the names to a shell); rename or remove it\n' "$file" >&2
    exit 1
  fi
  mkdir -p "$pkg/src/$(dirname "$file")"
  cp "$root/$file" "$pkg/src/$file"
  case $file in
    *.cpp) sources+=("$file") ;;
    *) headers+=("$file") ;;
  esac
  if [[ $file =~ ^(kernel/[^/]+)/ ]] && [[ " ${include_dirs[*]} " != *" ${BASH_REMATCH[1]} "* ]]; then
    include_dirs+=("${BASH_REMATCH[1]}")
  fi
done
module_sources=() shared_sources=()
for file in "${sources[@]}"; do
  if [[ $file =~ ^gateway/plumeGrid[^/]*\.cpp$ ]]; then
    module_sources+=("$file")
  else
    shared_sources+=("$file")
  fi
done
{
  echo "# Written by octave-package.sh: the sources and headers this package holds."
  echo "MODULE_SOURCES := ${module_sources[*]}"
  echo "SHARED_SOURCES := ${shared_sources[*]}"
  echo "HEADERS := ${headers[*]}"
  echo "INCLUDE_DIRS := ${include_dirs[*]}"
} >"$pkg/src/sources.mk"

mkdir -p "$out"
tar --sort=name --mtime="$date 00:00:00Z" --owner=0 --group=0 --numeric-owner \
    --mode='u=rwX,go=rX' -C "$stage" -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz.part"
mv "$out/$name.tar.gz.part" "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
