#!/usr/bin/env bash
# kova-flash.exe under Wine, against kova-sim behind a Wine COM port (scripts/with-sim):
# a whole update in JSON lines whose result srec_cmp checks in the node's flash dump, then a failed
# block without retries (exit 6) and with them (exit 0), a raw binary from standard input, then
# two boards at once.
# Usage: flash_exe_test.sh ROOT KOVA_FLASH_EXE SAMPLE_HEX COM_NUMBER (and COM_NUMBER + 1)
# Needs WINEPREFIX (scripts/test-windows) and the Linux build's kova-sim (or $KOVA_SIM).
set -euo pipefail

root=$1 tool=$2 sample=$3 com=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-flash-exe.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "flash_exe_test: $*" >&2
  exit 1
}

# Runs kova-flash.exe against a fresh kova-sim given $1 as options; output in $work/out, err.
flash() {
  local sim_args=$1
  shift
  KOVA_SIM_ARGS="--node 1 --dump $work $sim_args" "$root/scripts/with-sim" "$com" -- \
    "$root/scripts/wine-run" "$tool" flash "$sample" --port "COM$com" --node 1 "$@" \
    >"$work/out" 2>"$work/err"
}

flash "" --progress json || fail "the update failed: $(cat "$work/err")"
tail -n 1 "$work/out" | grep -q '^{"seq":[0-9]*,"phase":"done",.*"result":"ok"' ||
  fail "no done line: $(tail -n 3 "$work/out")"
# The library's own lines, printed by the DLL's C runtime, must arrive as JSON too.
# Lines end in CR LF on Windows.
tr -d '\r' <"$work/out" >"$work/lines"
if grep -qv '^{"seq":[0-9]*,.*"phase":".*}$' "$work/lines"; then
  fail "a line that is not JSON: $(grep -v '^{"seq":[0-9]*,.*"phase":".*}$' "$work/lines" | head -n 1)"
fi
grep -q '"phase":"library",.*"message":"Open Success!"' "$work/out" ||
  fail "the library's line was lost"
srec_cat "$work/node-1.bin" -binary -offset 0x08000000 -crop -within "$sample" -intel \
  -o "$work/written.hex" -intel
srec_cmp "$sample" -intel "$work/written.hex" -intel || fail "the node's flash differs from the image"

status=0
flash "--fail-block 3" --retries 0 || status=$?
[ "$status" -eq 6 ] || fail "a failed block without retries gave exit $status"
grep -q "^kova-flash: block 3 of 24 at 0x08000800 failed: KOVA_ERR_NODE (-23)" "$work/err" ||
  fail "no block line on stderr: $(cat "$work/err")"

flash "--fail-block 3" --retries 1 || fail "a retried block failed: $(cat "$work/err")"
grep -q "block 3 of 24 at 0x08000800 failed: KOVA_ERR_NODE (-23): .*; retry 1 of 1" "$work/out" ||
  fail "no retry line: $(cat "$work/out")"
# A raw binary from standard input arrives byte for byte: CR LF stays, 0x1A ends nothing.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 8)' >"$work/bytes.bin"
KOVA_SIM_ARGS="--node 1 --dump $work" "$root/scripts/with-sim" "$com" -- \
  sh -c 'exec "$0" "$1" flash - --address 0x08000000 --port "COM$2" --node 1 <"$3"' \
  "$root/scripts/wine-run" "$tool" "$com" "$work/bytes.bin" >"$work/out" 2>"$work/err" ||
  fail "the update from standard input failed: $(cat "$work/err")"
head -c 2048 "$work/node-1.bin" | cmp -s - "$work/bytes.bin" ||
  fail "a binary image from standard input differs on the node"

# Two boards at once, one child process each: one fails a block, the other is done all the
# same, and the exit is the worse of the two.
mkdir -p "$work/second"
status=0
KOVA_SIM_ARGS="--node 1 --dump $work" "$root/scripts/with-sim" "$com" -- \
  env KOVA_SIM_ARGS="--node 1 --dump $work/second --fail-block 3" \
  "$root/scripts/with-sim" "$((com + 1))" -- \
  "$root/scripts/wine-run" "$tool" flash "$sample" --port "COM$com,COM$((com + 1))" --node 1 \
  --retries 0 --progress plain >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 6 ] || fail "a gang with a failed block gave exit $status: $(cat "$work/err")"
tr -d '\r' <"$work/out" >"$work/lines"
grep -q "^COM$com  *1  *ok  *22884 " "$work/lines" || fail "no ok row: $(tail -n 4 "$work/lines")"
grep -q "^COM$((com + 1))  *1  *exit 6  *2048 " "$work/lines" ||
  fail "no failed row: $(tail -n 4 "$work/lines")"
grep -q "^COM$((com + 1)): block 3 of 24 at 0x08000800 failed" "$work/lines" ||
  fail "the failed board's line is missing: $(tail -n 4 "$work/lines")"
srec_cat "$work/node-1.bin" -binary -offset 0x08000000 -crop -within "$sample" -intel \
  -o "$work/written.hex" -intel
srec_cmp "$sample" -intel "$work/written.hex" -intel || fail "the good board's flash differs"
echo "flash_exe_test: update, failed block, retried block, binary from stdin, two boards at once: all as expected"
