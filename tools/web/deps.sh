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

# Each library compiled straight from its sources, only the files this project's programs link
# (the PNG writer and reader with the parts of zlib they use, libwebp's lossless encoder), with
# the options its own build gives them. Their own builds (a configure script, CMake) spent most
# of their time probing the compiler (a third of a second an emcc call) and compiling what is
# never linked here: the decoders, the other CPUs' SIMD files.
jobs=${HAT_WEB_JOBS:-$(nproc)}
# compile LIBRARY SOURCES "FLAGS" FILE...: PREFIX/lib/libLIBRARY.a from the files (paths below
# the source folder SOURCES), in ${jobs} emcc calls at once, each compiling its share.
compile() {
  name=$1
  sources=$2
  flags=$3
  shift 3
  rm -rf "obj-${name}"
  pids=""
  share=0
  while [ "${share}" -lt "${jobs}" ]; do
    files=""
    n=0
    for file in "$@"; do
      if [ $((n % jobs)) -eq "${share}" ]; then
        files="${files} ../../${sources}/${file}"
      fi
      n=$((n + 1))
    done
    if [ -n "${files}" ]; then
      mkdir -p "obj-${name}/${share}"
      # shellcheck disable=SC2086
      (cd "obj-${name}/${share}" && emcc ${flags} -I../../${sources} -I"${prefix}/include" \
        -c ${files}) &
      pids="${pids} $!"
    fi
    share=$((share + 1))
  done
  for pid in ${pids}; do
    wait "${pid}"
  done
  rm -f "${prefix}/lib/lib${name}.a"
  emar rcs "${prefix}/lib/lib${name}.a" "obj-${name}"/*/*.o
}
# pc NAME DESCRIPTION REQUIRES: the library's pkg-config file, as its own build writes it.
pc() {
  {
    echo "prefix=${prefix}"
    echo "exec_prefix=\${prefix}"
    echo "libdir=\${prefix}/lib"
    echo "includedir=\${prefix}/include"
    echo
    echo "Name: lib$1"
    echo "Description: $2"
    echo "Version: ${webp_version}"
    [ -z "$3" ] || echo "Requires: $3"
    echo "Cflags: -I\${prefix}/include"
    echo "Libs: -L\${prefix}/lib -l$1"
  } > "${prefix}/lib/pkgconfig/lib$1.pc"
}
rm -rf "${prefix:?}/include" "${prefix:?}/lib"
mkdir -p "${prefix}/include/webp" "${prefix}/lib/pkgconfig"

# zlib, as its configure script sets it up for emcc (with the header's two switches it turns on).
sed -e '/^#ifdef HAVE_UNISTD_H.* may be/s/def HAVE_UNISTD_H\(.*\) may be/ 1\1 was/' \
  -e '/^#ifdef HAVE_STDARG_H.* may be/s/def HAVE_STDARG_H\(.*\) may be/ 1\1 was/' \
  src-zlib/zconf.h > "${prefix}/include/zconf.h"
cp src-zlib/zlib.h "${prefix}/include/"
compile z src-zlib "-O2 -D_LARGEFILE64_SOURCE=1 -DHAVE_HIDDEN" \
  adler32.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c zutil.c

# libpng in its default configuration, as its CMake build writes it (without the other CPUs'
# filter code), naming the zlib it is built with.
zlib_vernum=$(sed -n 's/^#define ZLIB_VERNUM \(0x[0-9a-fA-F]*\).*/\1/p' src-zlib/zlib.h)
sed "s/^#define PNG_ZLIB_VERNUM .*/#define PNG_ZLIB_VERNUM ${zlib_vernum}/" \
  src-libpng1.6/scripts/pnglibconf.h.prebuilt > "${prefix}/include/pnglibconf.h"
cp src-libpng1.6/png.h src-libpng1.6/pngconf.h "${prefix}/include/"
compile png src-libpng1.6 "-O3 -DNDEBUG" \
  png.c pngerror.c pngget.c pngmem.c pngread.c pngrio.c pngrtran.c pngrutil.c pngset.c \
  pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c

# libwebp's encoder as its CMake build sets it up for emcc (no threads, no SIMD), and the
# container library that the project's pkg-config lookup names beside it.
webp_version=$(sed -n 's/^AC_INIT(\[libwebp\], \[\([0-9.]*\)\].*/\1/p' src-libwebp/configure.ac)
cp src-libwebp/src/webp/encode.h src-libwebp/src/webp/types.h src-libwebp/src/webp/mux.h \
  src-libwebp/src/webp/mux_types.h "${prefix}/include/webp/"
webp_flags="-O3 -DNDEBUG -DWEBP_NEAR_LOSSLESS=1"
compile webp src-libwebp "${webp_flags}" \
  src/enc/alpha_enc.c src/enc/analysis_enc.c src/enc/backward_references_cost_enc.c \
  src/enc/backward_references_enc.c src/enc/config_enc.c src/enc/cost_enc.c \
  src/enc/filter_enc.c src/enc/frame_enc.c src/enc/histogram_enc.c src/enc/iterator_enc.c \
  src/enc/near_lossless_enc.c src/enc/picture_csp_enc.c src/enc/picture_enc.c \
  src/enc/picture_rescale_enc.c src/enc/picture_tools_enc.c src/enc/predictor_enc.c \
  src/enc/quant_enc.c src/enc/syntax_enc.c src/enc/token_enc.c src/enc/tree_enc.c \
  src/enc/vp8l_enc.c src/enc/webp_enc.c \
  src/dsp/alpha_processing.c src/dsp/cost.c src/dsp/cpu.c src/dsp/dec.c \
  src/dsp/dec_clip_tables.c src/dsp/enc.c src/dsp/filters.c src/dsp/lossless.c \
  src/dsp/lossless_enc.c src/dsp/rescaler.c src/dsp/ssim.c src/dsp/upsampling.c src/dsp/yuv.c \
  src/utils/bit_writer_utils.c src/utils/color_cache_utils.c src/utils/filters_utils.c \
  src/utils/huffman_encode_utils.c src/utils/quant_levels_utils.c src/utils/random_utils.c \
  src/utils/rescaler_utils.c src/utils/thread_utils.c src/utils/utils.c \
  sharpyuv/sharpyuv.c sharpyuv/sharpyuv_csp.c sharpyuv/sharpyuv_dsp.c sharpyuv/sharpyuv_gamma.c
compile webpmux src-libwebp "${webp_flags}" \
  src/mux/anim_encode.c src/mux/muxedit.c src/mux/muxinternal.c src/mux/muxread.c
pc webp "Library for the WebP graphics format" ""
pc webpmux "Library for manipulating the WebP graphics format container" "libwebp >= 0.2.0"
touch "${prefix}/.complete"
