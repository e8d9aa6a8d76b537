#!/bin/sh
# Builds zlib, libpng and libwebp for WebAssembly with emcc, from Debian's own source packages
# (the same versions as the PC's libraries, so that the wasm program writes the same PNG bytes),
# into PREFIX. emscripten's own ports of these libraries download their sources from elsewhere,
# which cannot work here; Debian's packages come through apt, the one registry this machine
# reaches. Usage: deps.sh PREFIX WORKDIR
set -eu
prefix=$1
work=$2
mkdir -p "${work}" "${prefix}"
prefix=$(cd "${prefix}" && pwd)
work=$(cd "${work}" && pwd)
cd "${work}"

# The source packages, fetched with apt into this folder alone: the machine's own package
# sources (its mirrors, as apt is set up here), the release's main suite only, turned into
# source lists in a folder of its own, so the machine's apt configuration is left as it is. (The
# update suites may list a newer version than a mirror keeps the sources of.)
if [ ! -f zlib.tar ] || [ ! -f libpng.tar ] || [ ! -f libwebp.tar ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mkdir -p apt/lists/partial apt/cache/archives/partial apt/parts
  rm -f apt/parts/*
  one_line() {  # deb URI SUITE COMPONENTS... as deb-src, for the main suite
    awk -v suite="${codename}" '$1 == "deb" && $3 == suite { $1 = "deb-src"; print }' "$@"
  }
  : > apt/sources.list
  if [ -f /etc/apt/sources.list ]; then
    one_line /etc/apt/sources.list > apt/sources.list
  fi
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "${f}" ] && one_line "${f}" > "apt/parts/$(basename "${f}")"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "${f}" ] || continue
    # deb822 stanzas that carry the main suite, as source stanzas of that suite alone.
    awk -v suite="${codename}" '
      function flush() {
        if (keep) { printf "%s", stanza; print "" }
        stanza = ""; keep = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { stanza = stanza "Types: deb-src\n"; next }
      /^Suites:/ {
        for (i = 2; i <= NF; i++) if ($i == suite) keep = 1
        stanza = stanza "Suites: " suite "\n"; next
      }
      { stanza = stanza $0 "\n" }
      END { flush() }' "${f}" > "apt/parts/$(basename "${f}")"
  done
  opts="-o Dir::Etc::SourceList=${work}/apt/sources.list -o Dir::Etc::SourceParts=${work}/apt/parts
        -o Dir::State::Lists=${work}/apt/lists -o Dir::Cache=${work}/apt/cache
        -o Debug::NoLocking=1 -o APT::Sandbox::User=$(id -un)"
  # shellcheck disable=SC2086
  apt-get -q ${opts} update
  # shellcheck disable=SC2086
  apt-get -q ${opts} source --download-only zlib libpng1.6 libwebp
  for name in zlib libpng1.6 libwebp; do
    rm -rf "src-${name}"
    mkdir "src-${name}"
    tar -xf "$(ls ${name}_*.orig.tar.* | grep -v '\.asc$' | head -n 1)" -C "src-${name}" \
      --strip-components=1
  done
  touch zlib.tar libpng.tar libwebp.tar
fi

jobs=${HAT_WEB_JOBS:-8}
build() {  # build NAME CMAKE-OPTIONS...
  name=$1
  shift
  rm -rf "build-${name}"
  emcmake cmake -S "src-${name}" -B "build-${name}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="${prefix}" -DCMAKE_PREFIX_PATH="${prefix}" \
    -DCMAKE_FIND_ROOT_PATH="${prefix}" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "build-${name}" -j "${jobs}" >/dev/null
  cmake --install "build-${name}" >/dev/null
}
# zlib by its own configure script (Debian's source lacks the files its CMake build lists).
rm -rf build-zlib
cp -r src-zlib build-zlib
(cd build-zlib && CC=emcc AR=emar RANLIB=emranlib CFLAGS=-O2 ./configure --static \
  --prefix="${prefix}" >/dev/null && make -j "${jobs}" libz.a >/dev/null &&
  make install >/dev/null)
build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_ROOT="${prefix}" -DZLIB_LIBRARY="${prefix}/lib/libz.a" \
  -DZLIB_INCLUDE_DIR="${prefix}/include" -DPNG_HARDWARE_OPTIMIZATIONS=OFF
build libwebp -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
  -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
  -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
  -DWEBP_BUILD_WEBP_JS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON -DWEBP_ENABLE_SIMD=OFF \
  -DWEBP_USE_THREAD=OFF
touch "${prefix}/.complete"
