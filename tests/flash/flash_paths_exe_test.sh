#!/usr/bin/env bash
# kova-flash.exe under Wine on a careless user's paths, against kova-sim behind a Wine COM
# port (scripts/with-sim): the system's reason for a file or port that does not open, a
# board handed a hash its file does not have, and output whose reader has gone.
# Usage: flash_paths_exe_test.sh ROOT KOVA_FLASH_EXE SAMPLE_HEX COM_NUMBER
# Needs WINEPREFIX (scripts/test-windows) and the Linux build's kova-sim (or $KOVA_SIM).
set -euo pipefail

root=$1 tool=$2 sample=$3 com=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-flash-paths-exe.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "flash_paths_exe_test: $*" >&2
  exit 1
}

# A missing image, with the system's reason, and its JSON end line.
status=0
"$root/scripts/wine-run" "$tool" flash "$work/missing.hex" --port "COM$com" --node 1 \
  --progress json >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 3 ] || fail "a missing image gave exit $status"
grep -q "missing.hex: cannot read the file: .*; nothing was sent" "$work/err" ||
  fail "no reason for the missing image: $(cat "$work/err")"
tr -d '\r' <"$work/out" | grep -q '^{"seq":1,"schema":1,"phase":"image",.*"result":"failed","code":0,"exit":3,' ||
  fail "no JSON end line: $(cat "$work/out")"

# A COM number that no device answers to here.
status=0
"$root/scripts/wine-run" "$tool" flash "$sample" --port COM199 --node 1 \
  >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 4 ] || fail "a port with no device gave exit $status"
grep -q "^kova-flash: cannot open COM199 at 115200 baud: COM199 maps to no device here; " \
  "$work/err" || fail "no reason for the port: $(cat "$work/err")"

# A board given a hash its file does not have sends nothing.
status=0
KOVA_SIM_ARGS="--node 1 --dump $work" "$root/scripts/with-sim" "$com" -- \
  "$root/scripts/wine-run" "$tool" flash "$sample" --port "COM$com" --node 1 \
  --image-sha256 "$(printf '0%.0s' $(seq 64))" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 3 ] || fail "a wrong hash gave exit $status: $(cat "$work/err")"
grep -q "the file changed after the gang run began (its SHA-256 differs); nothing was sent" \
  "$work/err" || fail "no line for the wrong hash: $(cat "$work/err")"

# Output whose reader has gone does not stop the flash: the node holds the image.
KOVA_SIM_ARGS="--node 1 --dump $work" "$root/scripts/with-sim" "$com" -- \
  bash -c '"$@" 2>"'"$work"'/err" | head -n 2 >/dev/null; exit ${PIPESTATUS[0]}' - \
  "$root/scripts/wine-run" "$tool" flash "$sample" --port "COM$com" --node 1 \
  --progress plain || fail "a flash into a closed pipe failed: $(cat "$work/err")"
srec_cat "$work/node-1.bin" -binary -offset 0x08000000 -crop -within "$sample" -intel \
  -o "$work/written.hex" -intel
srec_cmp "$sample" -intel "$work/written.hex" -intel || fail "the node's flash differs"
echo "flash_paths_exe_test: reasons for a file and a port, a wrong hash, a closed pipe: all as expected"
