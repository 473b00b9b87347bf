#!/bin/sh
# cross-sysroot.sh ARCH DIR PACKAGE...: Debian's packages of ARCH named, with everything they
# depend on, unpacked into DIR for a cross build, without installing them.
#
# For the architectures Debian 12's long-term support leaves out (armel, mips64el, mipsel,
# s390x), the security updates that amd64 gets do not exist: a library that both architectures
# must have at the same version (libc6, libpng16-16, ...) cannot be installed for both through
# multiarch once the machine's own is up to date. Their packages are unpacked here instead.
set -e
arch=$1 dir=$2
shift 2
[ -f "$dir/.done" ] && [ "$(cat "$dir/.done")" = "$*" ] && exit 0
dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
# The package lists for ARCH, once.
ls /var/lib/apt/lists/*_binary-"${arch}"_Packages* >/dev/null 2>&1 ||
    apt-get -o DPkg::Lock::Timeout=900 update -qq
rm -rf "$dir"
mkdir -p "$dir/.debs/partial"
: >"$dir/.status"
# As if nothing were installed, so that every dependency is fetched, for ARCH alone.
apt-get install -y -qq --download-only --no-install-recommends \
    -o Dir::State::status="$dir/.status" -o Dir::Cache::archives="$dir/.debs" \
    -o APT::Architecture="$arch" -o APT::Architectures::="$arch" -o Debug::NoLocking=1 \
    "$@" >"$dir/.apt.log"
for deb in "$dir"/.debs/*.deb; do dpkg-deb -x "$deb" "$dir"; done
# Links that name a path from the root point into DIR instead.
find "$dir" -type l -lname '/*' | while read -r link; do
    ln -sfn "$dir$(readlink "$link")" "$link"
done
rm -rf "$dir/.debs"
echo "$*" >"$dir/.done"
