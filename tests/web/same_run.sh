#!/bin/sh
# The same run on the PC and in WebAssembly: the native program and the site's wasm program
# under node, both on the virtual clock with the demo's key script, must give the same standard
# output, exit status, trace and captured frames, byte for byte (and the same standard error
# but for the capture folder's name).
#
# usage: same_run.sh NATIVE_PROGRAM SITE_PROGRAM.js NODE NODE_RUN.js PICTURE WORK_DIR BOARD KEYS
set -eu
native=$1 wasm=$2 node=$3 runner=$4 picture=$5 work=$6 board=$7 keys=$8
rm -rf "${work}"
for side in native wasm; do
  mkdir -p "${work}/${side}"
  cp "${picture}" "${work}/${side}/fruits24.bmp"
done
run() {  # run SIDE COMMAND...
  side=$1
  shift
  status=0
  # The board's lock in a folder of this run's own, not the system's one that any other demo
  # program on this machine takes.
  mkdir -p "${work}/${side}-run"
  (cd "${work}/${side}" && env XDG_RUNTIME_DIR="${work}/${side}-run" HAT_CLOCK=virtual HAT_STOP_AT=12000 HAT_KEYS="${keys}" \
    HAT_BOARD="${board}" HAT_TRACE=trace.txt HAT_CAPTURE=shots "$@" >out.txt 2>err.txt) ||
    status=$?
  echo "${status}" > "${work}/${side}/status.txt"
  sed "s|${work}/${side}/||" "${work}/${side}/err.txt" > "${work}/${side}/err-named.txt"
}
run native "${native}"
run wasm "${node}" "${runner}" "${wasm}"

bad=0
for file in status.txt out.txt err-named.txt trace.txt; do
  if ! cmp "${work}/native/${file}" "${work}/wasm/${file}"; then
    echo "FAIL: ${file} differs between the native and the wasm program"
    diff "${work}/native/${file}" "${work}/wasm/${file}" | head -n 20 || true
    bad=1
  fi
done
# (The capture folder's lock holds the process id, which is each process's own.)
if ! diff -r -x .hat-capture.lock "${work}/native/shots" "${work}/wasm/shots"; then
  echo "FAIL: the captured frames differ"
  bad=1
fi
frames=$(ls "${work}/native/shots" | grep -c '^frame-' || true)
if [ "${frames}" -lt 10 ]; then
  echo "FAIL: only ${frames} frames captured: the key script did not run"
  bad=1
fi
[ "${bad}" -eq 0 ] && echo "same run: ${frames} frames, $(wc -l < "${work}/native/trace.txt") trace lines, exit $(cat "${work}/native/status.txt")"
exit "${bad}"
