#!/usr/bin/env bash
# Usage: octave-install-test.sh TARBALL CMAKE_MODULE_DIR CMAKE_BUILD_DIR INSTALL_SUBDIR
# The other ways in must give modules whose outputs match the CMake build's
# bit for bit: `cmake --install` into a fresh prefix, the Octave package (pkg
# install, pkg load, call, pkg uninstall) and the in-host build script under
# Octave, run from copies of the checkout and into output folders whose names
# hold what a shell acts on. Each must hold every module (gateway/plumeGrid*.cpp)
# with its help file, and every function without a module (the other
# gateway/plumeGrid*.m). Every Octave process runs in a throw-away home and
# package prefix, so nothing of the user's own Octave set-up is read or
# changed.
set -euo pipefail
usage="usage: octave-install-test.sh TARBALL CMAKE_MODULE_DIR CMAKE_BUILD_DIR INSTALL_SUBDIR"
tarball=$(realpath "${1:?$usage}")
reference_dir=$(cd "${2:?$usage}" && pwd)
build_dir=$(cd "${3:?$usage}" && pwd)
install_subdir=${4:?$usage}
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

# What every build must hold: <name>.oct for each module, <name>.m for each
# module and function.
expected=$({
    for source in "$root"/gateway/plumeGrid*.cpp; do
        echo "$(basename "$source" .cpp).oct"
    done
    for file in "$root"/gateway/plumeGrid*.m; do
        basename "$file"
    done
} | LC_ALL=C sort)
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

echo "== cmake --install into a fresh prefix"
cmake --install "$build_dir" --prefix "$tmp/prefix"
installed_cmake=$tmp/prefix/$install_subdir
same_modules "$installed_cmake"
run_octave "addpath('$installed_cmake');
  writePlumeGridOutputs('$tmp/cmake-install.bin', '$installed_cmake', '$version');"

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
  checkInstalledPackage('$installed', '$version');
  desc = pkg('describe', 'plumegrid'){1}.description;
  fid = fopen('$tmp/description.txt', 'w'); fputs(fid, desc); fclose(fid);" | tee "$tmp/install.log"
# pkg install shows one line for each group it compiles (make's standard
# error), the first with how long the build takes.
modules=$(for source in "$root"/gateway/plumeGrid*.cpp; do basename "$source" .cpp; done | LC_ALL=C sort)
kernel_count=$(tar -xzOf "$tarball" "plumegrid-$version/src/sources.mk" |
    sed -n 's/^SHARED_SOURCES := //p' | tr ' ' '\n' | grep -c '^kernel/')
for line in "plumegrid: compiling the kernel ($kernel_count sources; the build takes about 40 s on one core and 20 s on two)" \
        "plumegrid: compiling the shared gateway sources" \
        "plumegrid: compiling and linking the modules $(echo $modules)"; do
    grep -qxF "$line" "$tmp/install.log" || { echo "pkg install did not show: $line" >&2; exit 1; }
done
# DESCRIPTION: lines within 80 columns, the description's continuation lines
# indented, and the text Octave's own parser reads from them (pkg describe)
# the lines' words, in order (it keeps each continuation line's indent).
tar -xzOf "$tarball" "plumegrid-$version/DESCRIPTION" >"$tmp/DESCRIPTION"
if awk 'length > 80' "$tmp/DESCRIPTION" | grep -q .; then
    echo "DESCRIPTION has lines over 80 columns:" >&2; awk 'length > 80' "$tmp/DESCRIPTION" >&2; exit 1
fi
joined=$(sed -n '/^Description:/,/^[^ ]/p' "$tmp/DESCRIPTION" | sed '$d' |
    sed -e 's/^Description: *//' -e 's/^ *//' | paste -sd ' ')
if [[ $(tr -s ' ' <"$tmp/description.txt") != "$joined" ||
      $(sed -n '/^Description:/{n;p}' "$tmp/DESCRIPTION") != " "* ]]; then
    echo "pkg describe reads the description as '$(<"$tmp/description.txt")', not '$joined'" >&2
    exit 1
fi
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

echo "== In-host build script, from and into folders with hostile names"
# Each name holds what a shell would act on: quotes, ;, $VAR, wildcards, and
# commands in $(...) and backticks that would leave a file beside $HOME. Two
# checkouts and two output folders hold every character between them. The
# names reach Octave through the environment, never inside its code.
run=$(printf '$(touch ${HOME}PWNED)')
tick=$(printf '`touch ${HOME}PWNED`')
checkouts=("$tmp/src 'q' ; $run [x]" "$tmp/src2 $tick \$HOME \${VAR} *")
outputs=("$tmp/out $tick \$HOME * [x]/mex files" "$tmp/out2 $run ; 'q' \$VAR")
for i in 0 1; do
    checkout=${checkouts[i]}
    inhost=${outputs[i]}
    mkdir -p "$checkout/gateway" "$checkout/kernel/include/plumegrid" "$checkout/kernel/src"
    cp "$root/plumeGridBuild.m" "$root/VERSION" "$checkout/"
    for dir in gateway kernel/include/plumegrid kernel/src; do
        find "$root/$dir" -maxdepth 1 -type f -exec cp {} "$checkout/$dir/" \;
    done
    CHECKOUT=$checkout INHOST=$inhost run_octave "cd('$tmp');
      addpath(getenv('CHECKOUT')); plumeGridBuild(getenv('INHOST'));
      addpath(getenv('INHOST'));
      writePlumeGridOutputs('$tmp/inhost$i.bin', getenv('INHOST'), '$version');"
    same_modules "$inhost"
    for module in "$inhost"/*.oct; do only_installer_exported "$module"; done
    cmp "$tmp/cmake.bin" "$tmp/inhost$i.bin"
done
# A build that fails half-way (a source that does not compile) raises its
# error, and leaves neither its temporary folder nor another working folder.
broken=${checkouts[0]}
echo '#error this source does not compile' >"$broken/kernel/src/aa_broken.cpp"
mkdir "$tmp/stage"
CHECKOUT=$broken TMPDIR=$tmp/stage run_octave "cd('$tmp');
  addpath(getenv('CHECKOUT'));
  try
    plumeGridBuild(getenv('INHOST'));
    error('a broken source was built');
  catch err
    assert(strcmp(err.identifier, 'plumeGridBuild:compile'), err.message);
  end
  assert(strcmp(pwd(), '$tmp'), 'left in %s', pwd());" >/dev/null
rm "$broken/kernel/src/aa_broken.cpp"
left=$(find "$tmp/stage" -mindepth 1)
if [[ -n $left ]]; then
    echo "a failed build left behind:" $left >&2
    exit 1
fi
ran=$(find "$tmp" -name '*PWNED' -type f)
if [[ -n $ran ]]; then
    echo "a command in a folder name ran:" $ran >&2
    exit 1
fi

cmp "$tmp/cmake.bin" "$tmp/cmake-install.bin"
cmp "$tmp/cmake.bin" "$tmp/package.bin"
echo "cmake --install, package and in-host builds match the CMake build bit for bit ($(stat -c %s "$tmp/cmake.bin") bytes)"
