#!/bin/sh
# Removes what `cmake --install BUILD` writes, under DESTDIR when it is set, as the install
# itself honours it. The files are those the build installs now, found by installing it into a
# scratch folder, so whatever was installed last, and wherever, nothing else is touched: not a
# file outside DESTDIR, nor one of another program beside ours. The folders of ringflow's own
# go too once empty; the shared ones (bin, share/applications, ...) stay.
#   [DESTDIR=DIR] cmake/uninstall.sh BUILD
set -eu
[ $# -eq 1 ] || { echo "usage: [DESTDIR=DIR] $0 BUILD" >&2; exit 2; }
build=$1
dest=${DESTDIR:-}
case $dest in "" | /*) ;; *) dest=$(pwd)/$dest ;; esac
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" >/dev/null
cd "$stage"
find . ! -type d | sort | while read -r file; do
    path=$dest${file#.}
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f -- "$path"
        echo "removed $path"
    fi
done
find . -depth -type d -path '*/ringflow*' | while read -r folder; do
    rmdir -- "$dest${folder#.}" 2>/dev/null || true
done
