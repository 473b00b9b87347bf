#!/bin/sh
# Unpacks Debian's source of the libraries behind the named development packages into
# DIR/SOURCE (giflib, libpng1.6, ...), each the very version installed, so that what the page
# builds for WebAssembly is the same code the native build links.
# The source packages come from Debian's archive through apt with a private set of sources and
# lists under DIR: nothing of the machine's apt set-up is touched, and apt checks the archive's
# signatures and the files' checksums as it does for any package.
#   cmake/debian-source.sh DIR PACKAGE...
set -e
dir=$1
shift
[ -n "$dir" ] && [ $# -gt 0 ] || { echo "usage: $0 DIR PACKAGE..." >&2; exit 2; }
mkdir -p "$dir"
wanted=""
for package in "$@"; do
    # One line, where the package is installed for other architectures too (the same version).
    line=$(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$package" 2>/dev/null | head -n 1)
    [ -n "$line" ] ||
        { echo "$0: $package is not installed" >&2; exit 1; }
    source=${line% *} version=${line#* }
    [ -f "$dir/$source/version" ] && [ "$(cat "$dir/$source/version")" = "$version" ] ||
        wanted="$wanted $source=$version"
done
[ -n "$wanted" ] || exit 0

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
apt_dir=$(realpath "$dir")/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
set -- -qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1 \
    -o APT::Sandbox::User="$(id -un)"
apt-get "$@" update
for item in $wanted; do
    source=${item%%=*} installed=${item#*=}
    # The archive keeps only the newest updates of a release; an older one installed here gets
    # the newest source the archive hands out (a version its index lists may not be on the
    # mirror yet), said on the way.
    if ! (cd "$apt_dir/download" && apt-get "$@" source --download-only "$item" 2>/dev/null); then
        got=""
        for v in $(apt-cache "$@" showsrc "$source" | sed -n 's/^Version: //p' | sort -urV); do
            rm -f "$apt_dir/download/"*
            if (cd "$apt_dir/download" && apt-get "$@" source --download-only "$source=$v" \
                2>/dev/null); then
                got=$v
                break
            fi
        done
        [ -n "$got" ] || { echo "$0: no source of $source could be fetched" >&2; exit 1; }
        echo "$0: ${item#*=} of $source is no longer in the archive; taking $got" >&2
        item=$source=$got
    fi
    dsc=$(ls "$apt_dir/download/${source}_"*.dsc)
    rm -rf "${dir:?}/$source"
    mkdir -p "$dir/$source"
    # apt has checked the files against the archive's signed index; the uploader's own
    # signature would need a keyring the machine need not have.
    dpkg-source -q --no-check -x "$dsc" "$dir/$source/src" >/dev/null
    # The version installed, which the next run compares, and the one unpacked.
    echo "$installed" >"$dir/$source/version"
    echo "${item#*=}" >"$dir/$source/unpacked"
    rm -f "$apt_dir/download/"*
done
rm -rf "$apt_dir" "$dir"/*/*.orig.tar.* "$dir"/*/*.debian.tar.*
