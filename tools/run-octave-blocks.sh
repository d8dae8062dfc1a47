#!/usr/bin/env bash
# Usage: tools/run-octave-blocks.sh MODULE_DIR FILE.md...
# Runs every code block fenced as ```octave in the given Markdown files, each
# as written, in a fresh octave-cli, from a folder laid out as the top of this
# tree after `make build`: build/octave (the modules in MODULE_DIR) and
# examples/, with build/octave on the path as a user has it after
# `addpath build/octave`. Figures are drawn off screen. Fails when a block raises an
# error, naming its file and line, and when the files hold no block at all.
set -euo pipefail
module_dir=$(cd "${1:?usage: run-octave-blocks.sh MODULE_DIR FILE.md...}" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"

status=0
total=0
for doc in "$@"; do
  rm -rf "$tmp/blocks" && mkdir -p "$tmp/blocks"
  # block_<n>_<line>.m for each block, <line> its first line in the file.
  # A block inside a list item is indented as its fence is; that much goes.
  awk -v out="$tmp/blocks" '
    /^ *```octave *$/ {
      n++; file = sprintf("%s/block_%03d_%d.m", out, n, NR + 1); inside = 1
      indent = match($0, /[^ ]/) - 1; next
    }
    inside && /^ *```/ { inside = 0; close(file); next }
    inside { line = $0; if (substr(line, 1, indent) ~ /^ *$/) line = substr(line, indent + 1); print line > file }
  ' "$doc"
  shopt -s nullglob
  blocks=("$tmp/blocks"/block_*.m)
  shopt -u nullglob
  for block in "${blocks[@]}"; do
    line=${block##*_}
    line=${line%.m}
    work=$tmp/work
    rm -rf "$work" && mkdir -p "$work/build"
    ln -s "$module_dir" "$work/build/octave"
    ln -s "$root/examples" "$work/examples"
    if (cd "$work" && HOME=$tmp/home octave-cli --no-gui --no-window-system --no-history --quiet --norc \
          --eval "warning('off', 'Octave:gnuplot-graphics'); graphics_toolkit('gnuplot');
                  set(0, 'defaultfigurevisible', 'off'); addpath(fullfile(pwd, 'build', 'octave'));
                  try, source('$block'); catch err, fprintf(stderr, '%s\n', err.message); exit(1); end" \
          >"$tmp/out" 2>&1); then
      total=$((total + 1))
    else
      echo "FAILED $doc line $line:" >&2
      sed 's/^/  /' "$tmp/out" >&2
      status=1
    fi
  done
done
if ((status == 0 && total == 0)); then
  echo "FAILED: no code block fenced as octave in $*" >&2
  status=1
fi
((status == 0)) && echo "$total octave blocks ran"
exit $status
