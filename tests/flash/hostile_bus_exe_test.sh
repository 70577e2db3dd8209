#!/usr/bin/env bash
# kova-flash.exe under Wine against kova-sim's hostile bus behind a Wine COM port: copies
# of every frame at fixed and random delays up to 200 ms, replies just after the time-out,
# floods of the node's own frames after its verdict, and refused blocks, with the line
# and bus in physical time. The tool may fail a case; it may exit 0 only if the node's
# flash holds the image and nothing else. On a quiet bus it must succeed.
# Usage: hostile_bus_exe_test.sh ROOT KOVA_FLASH_EXE COM_NUMBER
# Needs WINEPREFIX (scripts/test-windows) and the Linux build's kova-sim (or $KOVA_SIM).
set -euo pipefail

root=$1 tool=$2 com=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-hostile-exe.XXXXXX")
trap 'rm -rf "$work"' EXIT
image=$work/image.bin
size=8192
flash_size=262144

fail() {
  echo "hostile_bus_exe_test: $*" >&2
  exit 1
}

python3 -c "import random, sys; r = random.Random(20270101); \
sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range($size)))" >"$image"
python3 -c "import sys; sys.stdout.buffer.write(b'\xff' * ($flash_size - $size))" >"$work/blank"
cat "$image" "$work/blank" >"$work/expected.bin"

# name | baud | kova-sim's faults | kova-flash's options
cases=(
  "a quiet bus|921600||"
  "copies 60 ms late, block 2 refused|921600|--copies 2 --copy-delay-ms 60 --fail-block 2|"
  "copies up to 200 ms, block 5 refused|921600|--copies 2 --copy-delay-ms 200 --copy-delay-random --fail-block 5|"
  "copies 0 ms late, block 7 refused|115200|--copies 2 --copy-delay-ms 0 --fail-block 7|"
  "replies just after the time-out|921600|--reply-delay-ms 301:320 --reply-delay-every 4 --fail-block 3|--timeout 300 --erase-timeout 300"
  "flood with ReplyOk after the refused block|921600|--flood-after-fail 100 --flood-with-ok --fail-block 4|"
  "flood after every reply|115200|--flood-after-fail 30 --flood-after-every-reply --fail-block 6|"
  "all of them|921600|--copies 2 --copy-delay-ms 150 --copy-delay-random --reply-delay-ms 301:320 --reply-delay-every 4 --flood-after-fail 100 --flood-with-ok --fail-block 1|--timeout 300 --erase-timeout 300"
)

index=0
for row in "${cases[@]}"; do
  IFS='|' read -r name baud faults options <<<"$row"
  index=$((index + 1))
  dir=$work/case-$index
  mkdir -p "$dir"
  status=0
  # shellcheck disable=SC2086 # the options are words
  KOVA_SIM_ARGS="--node 1 --dump $dir --physical --seed $index $faults" \
    timeout 240 "$root/scripts/with-sim" "$com" -- \
    "$root/scripts/wine-run" "$tool" flash "$image" --address 0x08000000 --port "COM$com" \
    --node 1 --baud "$baud" --progress plain $options >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" -ne 124 ] || fail "$name: kova-flash.exe did not end within 240 s"
  holds=no
  cmp -s "$dir/node-1.bin" "$work/expected.bin" && holds=yes
  echo "hostile_bus_exe_test: $name at $baud: exit $status, flash holds the image: $holds"
  if [ "$status" -eq 0 ] && [ "$holds" != yes ]; then
    fail "$name: exit 0 while the node's flash does not hold the image: $(tail -n 3 "$dir/out")"
  fi
  if [ -z "$faults" ] && [ "$status" -ne 0 ]; then
    fail "$name: a quiet bus failed: $(cat "$dir/err")"
  fi
done
echo "hostile_bus_exe_test: no case exited 0 without the image in the node's flash"
