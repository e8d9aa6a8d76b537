#!/usr/bin/env bash
# The target's own copies of the libraries the kernel-device stand-in links (libpng and zlib, for
# its captures), for a cross build that runs the ARM programs over it under qemu-user: Debian's
# packages for that architecture, downloaded with apt-get and unpacked under DIR (nothing is
# installed on this machine).
#
#   .ci/cross/target-libs.sh TRIPLE DIR
#
# TRIPLE is aarch64-linux-gnu or arm-linux-gnueabihf. apt must know the architecture's packages:
# once, as root, `dpkg --add-architecture arm64` (or armhf), then `apt-get update`.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 TRIPLE DIR" >&2
  exit 2
fi
triple=$1
case "${triple}" in
  aarch64-linux-gnu) arch=arm64 ;;
  arm-linux-gnueabihf) arch=armhf ;;
  *)
    echo "$0: no Debian architecture for ${triple}" >&2
    exit 2
    ;;
esac
packages="libpng-dev libpng16-16 zlib1g-dev zlib1g"

mkdir -p "$1" "$2"
root=$(cd "$2" && pwd)
debs=${root}/debs
rm -rf "${debs}"
mkdir -p "${debs}"
list=
for p in ${packages}; do
  list="${list} ${p}:${arch}"
done
# apt-get download writes into the working directory.
# shellcheck disable=SC2086
if ! (cd "${debs}" && apt-get download -q ${list}); then
  echo "$0: cannot download${list}: apt needs the ${arch} architecture (as root:" \
    "dpkg --add-architecture ${arch} && apt-get update)" >&2
  exit 1
fi
for deb in "${debs}"/*.deb; do
  dpkg-deb -x "${deb}" "${root}"
done
rm -rf "${debs}" "${root}/usr/share"
# The packages' absolute links (libz.so -> /lib/...) point into this root instead.
find "${root}" -type l | while read -r link; do
  target=$(readlink "${link}")
  case "${target}" in
    /*) ln -sfn "${root}${target}" "${link}" ;;
  esac
done
touch "${root}/.complete"
echo "target libraries for ${arch} in ${root}"
