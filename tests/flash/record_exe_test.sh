#!/usr/bin/env bash
# kova-flash.exe's records under Wine: two boards flashed at once append to one file
# through LockFileEx, each with its own serial number, in its node's flash and in its
# record; a record file that is no file is refused before anything is sent.
# Usage: record_exe_test.sh ROOT KOVA_FLASH_EXE SAMPLE_HEX COM_NUMBER (and the one after it)
# Needs WINEPREFIX (scripts/test-windows) and the Linux build's kova-sim (or $KOVA_SIM).
set -euo pipefail

root=$1 tool=$2 sample=$3 com=$4
next=$((com + 1))
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-record-exe.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "record_exe_test: $*" >&2
  exit 1
}

mkdir -p "$work/a" "$work/b"
KOVA_SIM_ARGS="--node 1 --dump $work/a" "$root/scripts/with-sim" "$com" -- \
  env KOVA_SIM_ARGS="--node 1 --dump $work/b" "$root/scripts/with-sim" "$next" -- \
  "$root/scripts/wine-run" "$tool" flash "$sample" --node 1 --port "COM$com,COM$next" \
  --progress plain --record "$work/records.jsonl" --station wine --serial-at 0x0803F000 \
  --serial 7 --serial-format ascii:4 >"$work/out" 2>"$work/err" ||
  fail "the gang failed: $(cat "$work/out" "$work/err")"

# Python's json module reads every line; each board's port with its number.
/usr/bin/python3 - "$work/records.jsonl" "$com" "$next" <<'PY' || fail "records: $(cat "$work/records.jsonl")"
import json, sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
assert lines[-1] == '', 'the file does not end in a whole line'
records = [json.loads(line) for line in lines[:-1]]
assert len(records) == 2, records
got = {r['port']: r['serial']['number'] for r in records}
assert got == {'COM' + sys.argv[2]: 7, 'COM' + sys.argv[3]: 8}, got
for r in records:
    assert (r['record'], r['station'], r['result'], r['exit'], r['phase']) == (1, 'wine', 'ok', 0, None), r
    assert (r['device'], r['usb'], r['path']) == (None, None, None), r
    assert r['end'].endswith('Z') and r['start'] <= r['end'], r
PY
for board in a:0007 b:0008; do
  dump=$work/${board%%:*}/node-1.bin
  [ "$(dd if="$dump" bs=1 skip=$((0x3F000)) count=4 2>/dev/null)" = "${board##*:}" ] ||
    fail "node ${board%%:*} does not hold ${board##*:}"
done

status=0
"$root/scripts/wine-run" "$tool" flash "$sample" --port "COM$com" --node 1 \
  --record "$work" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "a directory as the record file gave exit $status"
grep -q "^kova-flash: --record .*: not a regular file: records go into a file of their own; nothing was sent" \
  "$work/err" || fail "no reason for the record file: $(cat "$work/err")"
echo "record_exe_test: two boards' records through one lock, their numbers in flash, a directory refused"
