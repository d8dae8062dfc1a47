#!/usr/bin/env bash
# The release number is written once, in VERSION. Everything else that shows it
# to users must agree: the top CHANGELOG entry (which also dates the release),
# the help text's "plumeGrid <version>" line, and any version the READMEs name.
# The next release's "## <version> (unreleased)" entry may stand above it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

status=0
complain() {
    echo "check-version: $*" >&2
    status=1
}

version=$(head -n 1 VERSION)
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "check-version: VERSION must hold one line <major>.<minor>.<patch>, not '$version'" >&2
    exit 1
fi
pattern=${version//./\\.}

top=$(grep '^## ' CHANGELOG.md | grep -v -m 1 ' (unreleased)$' || true)
if ! [[ $top =~ ^"## $version ("[0-9]{4}-[0-9]{2}-[0-9]{2}")"$ ]]; then
    complain "the top entry of CHANGELOG.md must read '## $version (YYYY-MM-DD)', not '$top'"
fi

help=gateway/plumeGrid.m
if ! grep -Eq "(^|[^[:alnum:]_])plumeGrid $pattern([^.[:alnum:]]|$)" "$help"; then
    complain "$help must show the line 'plumeGrid $version'"
fi

# Any other release number these files name is a stale one.
for file in "$help" README*.md; do
    [[ -f $file ]] || continue
    while read -r hit; do
        complain "$file names '$hit', but VERSION is $version"
    done < <(grep -Eo '(plumeGrid |plumegrid-)[0-9]+\.[0-9]+\.[0-9]+' "$file" |
        grep -Ev "^(plumeGrid |plumegrid-)$pattern$" || true)
done
exit $status
