#!/usr/bin/env bash
# Usage: hostile-source-names-test.sh CMAKE_MODULE_DIR
# Source names are the one thing of a checkout that the in-host build script
# (plumeGridBuild.m) and the Octave package's Makefile hand to a shell. In a
# copy of the tree, with HOME a throw-away folder:
#  1. each source, header or source folder named with what a shell acts on
#     ($(...), backticks, ;, |, &, quotes, $VAR, spaces) is refused by
#     plumeGridBuild with plumeGridBuild:sourceName naming it, before any
#     output folder is made, and by octave-package.sh, naming it;
#  2. with the kernel spread over kernel/src and kernel/include, and hostile
#     names where no source is taken from (kernel/tests, hidden folders, files
#     that are not sources, a folder without sources), plumeGridBuild builds
#     every module from a checkout, into an output folder and through a TMPDIR
#     whose names hold the same, bit for bit as the CMake build, and so does
#     the package's Makefile from the package octave-package.sh makes of it;
#  3. CMake's configure step (under make's targets) refuses such a gateway
#     source by name (kernel sources are listed in kernel/CMakeLists.txt);
#  4. no command in any of these names ran.
set -euo pipefail
reference_dir=$(cd "${1:?usage: hostile-source-names-test.sh CMAKE_MODULE_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(head -n 1 "$root/VERSION")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
export HOME=$tmp/home
# Octave's load path starts with the working folder: not this checkout.
cd "$tmp"

run_octave() {
    octave-cli --no-gui --no-window-system --quiet --norc \
        --eval "addpath('$root/packaging/tests'); $1" 2>&1 |
        { grep -v 'ignoring const execution_exception& while preparing to exit' || true; }
    return "${PIPESTATUS[0]}"
}

# Each leaves a file beside or in $HOME if a shell runs it.
hostile=(
    'kernel/zz$(cd;touch PWNED).cpp'
    'kernel/b`touch ${HOME}PWNED`.hpp'
    'kernel/c;touch ${HOME}PWNED;.cpp'
    'kernel/d|touch ${HOME}PWNED.h'
    'kernel/e&touch ${HOME}PWNED&.cpp'
    "kernel/f'\$(touch \${HOME}PWNED)'.cpp"
    'kernel/g $HOME x.cpp'
    'gateway/plumeGridX$(touch ${HOME}PWNED).cpp'
    'gateway/h`touch ${HOME}PWNED`.hpp'
    'kernel/src $(touch ${HOME}PWNED)/ok.cpp'
    'kernel/include/p`touch ${HOME}PWNED`/ok.hpp'
)

checkout=$tmp/$(printf 'co $(touch ${HOME}PWNED) `touch ${HOME}PWNED` ; $HOME')
mkdir -p "$checkout/gateway" "$checkout/kernel"
cp "$root/plumeGridBuild.m" "$root/VERSION" "$root/COPYING" "$root/CHANGELOG.md" "$checkout/"
mkdir -p "$checkout/packaging"
cp -r "$root/packaging/octave" "$root/packaging/octave-package.sh" "$root/packaging/check-version.sh" \
    "$checkout/packaging/"
find "$root/gateway" -maxdepth 1 -type f -exec cp {} "$checkout/gateway/" \;
cp -r "$root/kernel/include" "$root/kernel/src" "$root/kernel/tests" "$checkout/kernel/"
output=$tmp/$(printf 'out $(touch ${HOME}PWNED) `touch ${HOME}PWNED` [x] *')

echo "== 1. refused, one name at a time"
for name in "${hostile[@]}"; do
    mkdir -p "$(dirname "$checkout/$name")"
    : >"$checkout/$name"
    CHECKOUT=$checkout OUTPUT=$output NAME=$name run_octave "
      addpath(getenv('CHECKOUT'));
      try
        plumeGridBuild(getenv('OUTPUT'));
        error('built with %s present', getenv('NAME'));
      catch err
        assert(strcmp(err.identifier, 'plumeGridBuild:sourceName'), '%s: %s', err.identifier, err.message);
        assert(strncmp(err.message, [getenv('NAME') ': '], numel(getenv('NAME')) + 2), err.message);
      end
      assert(! exist(getenv('OUTPUT'), 'file'), 'the output folder was made before the refusal');"
    if "$checkout/packaging/octave-package.sh" "$tmp/package" 2>"$tmp/package.err" >/dev/null; then
        echo "octave-package.sh made a package with $name present" >&2
        exit 1
    fi
    # Named as it is or as bash quotes it (%q).
    grep -qF -e "$name" -e "$(printf '%q' "$name")" "$tmp/package.err" ||
        { echo "octave-package.sh did not name $name:" >&2; cat "$tmp/package.err" >&2; exit 1; }
    rm -f "$checkout/$name"
    rmdir -p --ignore-fail-on-non-empty "$(dirname "$checkout/$name")"
done

echo "== 2. built, hostile names left aside where the build does not look"
ignored=(
    'kernel/tests/zz$(cd;touch PWNED).cpp'
    'kernel/.old $(cd;touch PWNED)/x.cpp'
    'kernel/notes $(cd;touch PWNED) `touch ${HOME}PWNED`.txt'
    'kernel/empty $(cd;touch PWNED)/README'
    'kernel/src/deep/er $(cd;touch PWNED)/x.cpp'
    'gateway/tests/plumeGrid$(cd;touch PWNED).cpp'
)
for name in "${ignored[@]}"; do
    mkdir -p "$(dirname "$checkout/$name")"
    : >"$checkout/$name"
done
stage=$tmp/$(printf 'tmp $(cd;touch PWNED) `touch ${HOME}PWNED`')
mkdir -p "$stage"
CHECKOUT=$checkout OUTPUT=$output TMPDIR=$stage run_octave "
  addpath(getenv('CHECKOUT')); plumeGridBuild(getenv('OUTPUT'));
  addpath(getenv('OUTPUT'));
  writePlumeGridOutputs('$tmp/inhost.bin', getenv('OUTPUT'), '$version');"
expected=$({
    for source in "$root"/gateway/plumeGrid*.cpp; do echo "$(basename "$source" .cpp).oct"; done
    for file in "$root"/gateway/plumeGrid*.m; do basename "$file"; done
} | LC_ALL=C sort)
found=$(cd "$output" && ls -1 | LC_ALL=C sort)
[[ $found == "$expected" ]] || { echo "$output holds" $found "instead of" $expected >&2; exit 1; }
run_octave "addpath('$reference_dir');
  writePlumeGridOutputs('$tmp/cmake.bin', '$reference_dir', '$version');"
cmp "$tmp/cmake.bin" "$tmp/inhost.bin"
[[ -z $(find "$stage" -mindepth 1) ]] || { echo "the build left files in TMPDIR" >&2; exit 1; }

# The package from the same tree holds the kernel where it is, and its list of
# sources none of the names left aside.
"$checkout/packaging/octave-package.sh" "$tmp/package" >/dev/null
tar -xzf "$tmp/package/plumegrid-$version.tar.gz" -C "$tmp/package"
listed=$tmp/package/plumegrid-$version/src/sources.mk
grep -q '^SHARED_SOURCES := .*kernel/src/density\.cpp' "$listed"
grep -q '^INCLUDE_DIRS := gateway kernel kernel/include kernel/src$' "$listed"
if grep -q 'PWNED' "$listed"; then echo "the package lists a name left aside" >&2; exit 1; fi
# Its Makefile (what pkg install runs) builds the same bits from that layout.
make -C "$tmp/package/plumegrid-$version/src" -j4 >"$tmp/make.log" 2>&1 ||
    { cat "$tmp/make.log" >&2; exit 1; }
run_octave "addpath('$tmp/package/plumegrid-$version/inst');
  writePlumeGridOutputs('$tmp/package.bin', '$tmp/package/plumegrid-$version/inst', '$version');"
cmp "$tmp/cmake.bin" "$tmp/package.bin"

echo "== 3. CMake (and so make) refuses such a gateway source when it configures"
# (CMake takes no ';' or ${VAR} in the source folder's path.)
tree=$tmp/$(printf 'tree $(touch $HOME-PWNED) `touch $HOME-PWNED` $HOME')
mkdir -p "$tree"
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
for name in 'zz$(cd;touch PWNED) `touch ${HOME}PWNED` $HOME.cpp' 'y;touch ${HOME}PWNED;.cpp'; do
    : >"$tree/gateway/$name"
    if cmake -S "$tree" -B "$tmp/configured" -DPLUMEGRID_TESTS=OFF -DPLUMEGRID_BENCH=OFF \
            >"$tmp/cmake.log" 2>&1; then
        echo "CMake configured a build with gateway/$name" >&2
        exit 1
    fi
    grep -q "gateway/ holds a source named with characters other than" "$tmp/cmake.log" ||
        { cat "$tmp/cmake.log" >&2; exit 1; }
    rm -rf "$tree/gateway/$name" "$tmp/configured"
done

echo "== 4. no command ran"
ran=$(find "$tmp" -name '*PWNED' -type f)
if [[ -n $ran ]]; then
    echo "a command in a file name ran:" $ran >&2
    exit 1
fi
echo "hostile source names refused; the known modules built bit for bit as the CMake build; no command ran"
