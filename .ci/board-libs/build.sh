#!/usr/bin/env bash
# Builds the two board libraries, liblgpio and libwiringPi, from their unmodified sources in
# ../shared/board-libs and installs their headers and shared libraries under PREFIX, laid out as a
# system would have them (PREFIX/include, PREFIX/lib), so that
#   cmake --preset hardware -DCMAKE_PREFIX_PATH=PREFIX
# builds both programs against them.
#
#   .ci/board-libs/build.sh PREFIX [CC]
#
# CC defaults to gcc; give a cross compiler (arm-linux-gnueabihf-gcc, aarch64-linux-gnu-gcc) for
# an ARM build. The sources are copied to PREFIX/src first: the shared folder may be read-only.
# Environment: HAT_BOARD_LIBS, the sources' folder (default ../shared/board-libs beside the
# repository).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 PREFIX [CC]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
libs=${HAT_BOARD_LIBS:-${src}/../shared/board-libs}
if [ ! -d "${libs}/lg-0.2.2" ] || [ ! -d "${libs}/wiringpi-3.14/wiringPi" ]; then
  echo "$0: the board libraries' sources are not in ${libs} (set HAT_BOARD_LIBS)" >&2
  exit 1
fi
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
cc=${2:-gcc}
if ! command -v "${cc}" >/dev/null; then
  echo "$0: compiler ${cc} not found" >&2
  exit 1
fi
# The binary tools (strip, size) of the same toolchain: arm-linux-gnueabihf-gcc ->
# arm-linux-gnueabihf-.
cross=
case "${cc}" in
  *-gcc) cross=${cc%gcc} ;;
esac
jobs=${HAT_JOBS:-6}

rm -rf "${prefix}/src"
mkdir -p "${prefix}/src" "${prefix}/include" "${prefix}/lib"
cp -R "${libs}/lg-0.2.2" "${libs}/wiringpi-3.14" "${prefix}/src/"

# lgpio: only the library itself (its daemon and docs are not needed).
make -s -C "${prefix}/src/lg-0.2.2" -j "${jobs}" CC="${cc}" CROSS_COMPILE="${cross}" \
  liblgpio.so >/dev/null
install -m 0644 "${prefix}/src/lg-0.2.2/lgpio.h" "${prefix}/include/"
install -m 0755 "${prefix}/src/lg-0.2.2/liblgpio.so.1" "${prefix}/lib/"
ln -sf liblgpio.so.1 "${prefix}/lib/liblgpio.so"

# wiringPi links libcrypt for a remote-pin extension the demo never uses; a cross toolchain may
# have no libcrypt for its target. Then the library is built without it, and the file
# lib/wiringPi-without-libcrypt tells the build that the library's own reference to crypt stays
# open (a program linked against it must allow that; on a Pi the installed library has it).
wpi=${prefix}/src/wiringpi-3.14/wiringPi
wpi_libs="-lm -lpthread -lrt -lcrypt"
rm -f "${prefix}/lib/wiringPi-without-libcrypt"
if ! echo 'int main(void){return 0;}' | "${cc}" -x c - -lcrypt -o "${prefix}/src/crypt-check" \
     2>/dev/null; then
  wpi_libs="-lm -lpthread -lrt"
  echo "${cc} has no libcrypt: libwiringPi built without it" > "${prefix}/lib/wiringPi-without-libcrypt"
fi
make -s -C "${wpi}" -j "${jobs}" CC="${cc}" LIBS="${wpi_libs}" >/dev/null
version=$(cat "${prefix}/src/wiringpi-3.14/VERSION")
install -m 0644 "${wpi}"/*.h "${prefix}/include/"
install -m 0755 "${wpi}/libwiringPi.so.${version}" "${prefix}/lib/"
ln -sf "libwiringPi.so.${version}" "${prefix}/lib/libwiringPi.so"

echo "board libraries (${cc}) in ${prefix}: lib/liblgpio.so lib/libwiringPi.so, include/"
