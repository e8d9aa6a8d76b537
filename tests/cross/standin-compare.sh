#!/usr/bin/env bash
# Runs an ARM demo program under qemu-user over the stand-in cross-built for it
# (tests/cross/qemu-standin) and the x86 build of the same program over this machine's stand-in,
# side by side with the same board, /proc/cpuinfo and key script, and compares them:
#   --compare frames   standard output, the program's standard error, the exit status, the bytes
#                      sent to the panel with their D/C and chip-select levels, the lines the
#                      program claimed and set (the backlight's PWM aside), and every captured
#                      frame, byte for byte
#   --compare outcome  standard output and the exit status (for a program that cannot reach the
#                      stand-in's devices: standard error may then differ with the machine)
#
#   tests/cross/standin-compare.sh --triple TRIPLE --standin ARM_STANDIN --target-libs DIR
#       --reference-standin X86_STANDIN --picture fruits24.bmp --work DIR
#       [--board pi4|pi5] [--gpiochip N] [--cpuinfo pi4|pi5|cm5] [--keys SCRIPT]
#       [--stop-ms MS] [--compare frames|outcome]  ARM_PROGRAM X86_PROGRAM
#
# Both run on the real clock for --stop-ms (default 14000) in directories of their own under
# --work, which keeps their captures (frames/), stand-in logs (log), output (out, err) and status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

board=pi4 gpiochip= cpuinfo= keys= stop_ms=14000 compare=frames
triple= standin= libs= ref_standin= picture= work=
while [ $# -gt 2 ]; do
  case "$1" in
    --triple) triple=$2 ;;
    --standin) standin=$2 ;;
    --target-libs) libs=$2 ;;
    --reference-standin) ref_standin=$2 ;;
    --picture) picture=$2 ;;
    --work) work=$2 ;;
    --board) board=$2 ;;
    --gpiochip) gpiochip=$2 ;;
    --cpuinfo) cpuinfo=$2 ;;
    --keys) keys=$2 ;;
    --stop-ms) stop_ms=$2 ;;
    --compare) compare=$2 ;;
    *)
      echo "$0: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift 2
done
if [ $# -ne 2 ] || [ -z "${triple}" ] || [ -z "${standin}" ] || [ -z "${libs}" ] ||
   [ -z "${ref_standin}" ] || [ -z "${picture}" ] || [ -z "${work}" ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
arm_program=$1 x86_program=$2
cpuinfo=${cpuinfo:-${board}}

# The last lines of /proc/cpuinfo on each board; the programs' board detection reads it through
# `cat`, which is put first on PATH.
case "${cpuinfo}" in
  pi4) cpuinfo_text=$'Hardware\t: BCM2835\nRevision\t: c03112\nModel\t\t: Raspberry Pi 4 Model B Rev 1.2' ;;
  pi5) cpuinfo_text=$'Revision\t: d04170\nModel\t\t: Raspberry Pi 5 Model B Rev 1.0' ;;
  cm5) cpuinfo_text=$'Revision\t: d04180\nModel\t\t: Raspberry Pi Compute Module 5 Rev 1.0' ;;
  *)
    echo "$0: --cpuinfo is pi4, pi5 or cm5" >&2
    exit 2
    ;;
esac

rm -rf "${work}"
mkdir -p "${work}"
work=$(cd "${work}" && pwd)
for side in arm x86; do
  dir=${work}/${side}
  mkdir -p "${dir}/bin"
  printf '%s\n' "${cpuinfo_text}" >"${dir}/cpuinfo"
  printf '#!/bin/sh\nexec /bin/cat %s\n' "${dir}/cpuinfo" >"${dir}/bin/cat"
  chmod +x "${dir}/bin/cat"
  cp "${picture}" "${dir}/fruits24.bmp"
done

settings() {
  local dir=$1
  echo "PATH=${dir}/bin:${PATH}"
  echo "HAT_BOARD=${board}"
  echo "HAT_STOP_AT=${stop_ms}"
  echo "HAT_CAPTURE=${dir}/frames"
  echo "HAT_KERNEL_LOG=${dir}/log"
  # Each side locks the board in its own runtime directory: they model two boards.
  echo "XDG_RUNTIME_DIR=${dir}"
  [ -z "${gpiochip}" ] || echo "HAT_GPIOCHIP=${gpiochip}"
  [ -z "${keys}" ] || echo "HAT_KEYS=${keys}"
}

# Side by side, so that the pair takes the time of one run.
run_side() {
  local side=$1
  shift
  local dir=${work}/${side}
  local -a env
  mapfile -t env < <(settings "${dir}")
  local rc=0
  (cd "${dir}" && env -u LD_PRELOAD "${env[@]}" "$@" >"${dir}/out" 2>"${dir}/err") || rc=$?
  echo "${rc}" >"${dir}/status"
}
run_side arm "${here}/qemu-standin" "${triple}" "${standin}" "${libs}" "${arm_program}" &
arm_pid=$!
run_side x86 env LD_PRELOAD="${ref_standin}" "${x86_program}" &
x86_pid=$!
wait "${arm_pid}" "${x86_pid}"

failed=0
differ() {
  echo "FAIL: $1" >&2
  failed=1
}
same_file() {
  if ! cmp -s "${work}/arm/$1" "${work}/x86/$1"; then
    differ "$2 differs (${work}/arm/$1, ${work}/x86/$1):"
    diff "${work}/arm/$1" "${work}/x86/$1" | head -20 >&2 || true
  fi
}
# The program's own lines on standard error, without the stand-in's.
for side in arm x86; do
  grep -v '^kernel-standin: ' "${work}/${side}/err" >"${work}/${side}/program-err" || true
done
same_file status "the exit status"
same_file out "standard output"
[ "${compare}" != frames ] || same_file program-err "standard error"

what="$(basename "${arm_program}") (${triple}, ${board}${gpiochip:+, header chip ${gpiochip}})"
if [ "${compare}" = frames ]; then
  if [ "$(cat "${work}/x86/status")" != 0 ]; then
    differ "the x86 program did not run to its stop time (status $(cat "${work}/x86/status"))"
  fi
  # What reached the panel and the lines: the log without times and descriptor numbers, and
  # without the backlight's PWM edges, whose number depends on the timing of lgpio's thread.
  for side in arm x86; do
    sed -n -E \
      -e 's/^[0-9]+ (spi_(transfer|mode|bits|speed) .*)$/\1/p' \
      -e 's/^[0-9]+ (frame .*)$/\1/p' \
      -e 's/^[0-9]+ (line_request .*) [0-9]+$/\1 fd/p' \
      -e 's/^[0-9]+ (line_request .* -E[A-Z]+)$/\1/p' \
      -e '/ 24=/!s/^[0-9]+ (set_values .*)$/\1/p' \
      "${work}/${side}/log" >"${work}/${side}/bus"
  done
  same_file bus "the bytes sent to the panel and the lines set"
  arm_frames=$(find "${work}/arm/frames" -name 'frame-*.png' | wc -l)
  x86_frames=$(find "${work}/x86/frames" -name 'frame-*.png' | wc -l)
  if [ "${arm_frames}" -ne "${x86_frames}" ] || [ "${x86_frames}" -eq 0 ]; then
    differ "${arm_frames} frames under qemu, ${x86_frames} on x86"
  else
    for frame in "${work}/x86/frames"/frame-*.png; do
      same_file "frames/$(basename "${frame}")" "$(basename "${frame}")"
    done
  fi
  transfers=$(grep -c '^spi_transfer' "${work}/x86/bus" || true)
  bytes=$(awk '$1 == "spi_transfer" { n += $3 } END { print n + 0 }' "${work}/x86/bus")
  summary="${x86_frames} frames, ${transfers} transfers of ${bytes} bytes in all"
else
  summary="status $(cat "${work}/x86/status")"
fi
if [ "${failed}" -ne 0 ]; then
  echo "${what}: differs from the x86 program (runs in ${work})" >&2
  exit 1
fi
echo "${what}: the same as the x86 program: ${summary}"
