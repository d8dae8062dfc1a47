#!/usr/bin/env bash
# Usage: tools/run-octave-blocks.sh MODULE_DIR FILE.md...
# Runs every code block fenced as ```octave in the given Markdown files, each
# as written, in a fresh octave-cli, from a folder laid out as the top of this
# tree after `make build`: build/octave (the modules in MODULE_DIR) and
# examples/ (PLUMEGRID_EXAMPLES_DIR, default this tree's), with build/octave
# on the path as a user has it after `addpath build/octave`. Figures are drawn
# off screen. Fails when a block raises an error, naming its file and line,
# and when the files hold no block at all.
#
# Every block of every file, and the examples, are copied out before the first
# block runs, so that the run sees one state of them even when an edit or a
# merge changes the checkout while a long test run is under way (ctest hands
# it the copies the build made). A failed block's report says how its Octave
# ended (exit status or signal) and after how long.
set -euo pipefail
module_dir=$(cd "${1:?usage: run-octave-blocks.sh MODULE_DIR FILE.md...}" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"

# blocks/<k>/block_<n>_<line>.m for the k-th file, <line> its first line
# there. A block inside a list item is indented as its fence is; that much goes.
docs=("$@")
for k in "${!docs[@]}"; do
  mkdir -p "$tmp/blocks/$k"
  awk -v out="$tmp/blocks/$k" '
    /^ *```octave *$/ {
      n++; file = sprintf("%s/block_%03d_%d.m", out, n, NR + 1); inside = 1
      indent = match($0, /[^ ]/) - 1; next
    }
    inside && /^ *```/ { inside = 0; close(file); next }
    inside { line = $0; if (substr(line, 1, indent) ~ /^ *$/) line = substr(line, indent + 1); print line > file }
  ' "${docs[k]}"
done
cp -R "${PLUMEGRID_EXAMPLES_DIR:-$root/examples}" "$tmp/examples"

status=0
total=0
for k in "${!docs[@]}"; do
  doc=${docs[k]}
  shopt -s nullglob
  blocks=("$tmp/blocks/$k"/block_*.m)
  shopt -u nullglob
  for block in "${blocks[@]}"; do
    line=${block##*_}
    line=${line%.m}
    work=$tmp/work
    rm -rf "$work" && mkdir -p "$work/build"
    ln -s "$module_dir" "$work/build/octave"
    ln -s "$tmp/examples" "$work/examples"
    start=$SECONDS
    rc=0
    (cd "$work" && HOME=$tmp/home octave-cli --no-gui --no-window-system --no-history --quiet --norc \
          --eval "warning('off', 'Octave:gnuplot-graphics'); graphics_toolkit('gnuplot');
                  set(0, 'defaultfigurevisible', 'off'); addpath(fullfile(pwd, 'build', 'octave'));
                  try, source('$block'); catch err, fprintf(stderr, '%s\n', err.message); exit(1); end" \
          >"$tmp/out" 2>&1) || rc=$?
    if ((rc == 0)); then
      total=$((total + 1))
    else
      how="exit status $rc"
      ((rc > 128)) && how="signal $(kill -l $((rc - 128)) 2>/dev/null || echo $((rc - 128)))"
      echo "FAILED $doc line $line ($how after $((SECONDS - start)) s):" >&2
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
