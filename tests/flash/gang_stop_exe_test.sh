#!/usr/bin/env bash
# kova-flash.exe flashing three boards at once under Wine, stopped in the middle. Wine
# gives a SIGINT to the program as Ctrl-C, but the console's events reach none of its
# children: Ctrl-C must still stop every board, and the table say so ("interrupted", exit 130).
# SIGTERM ends the parent under Wine at once; its boards must stop all the same rather
# than run on unwatched.
# Usage: gang_stop_exe_test.sh ROOT KOVA_FLASH_EXE SAMPLE_HEX COM_NUMBER (and the two after it)
# Needs WINEPREFIX (scripts/test-windows) and the Linux build's kova-sim (or $KOVA_SIM).
set -euo pipefail

root=$1 tool=$2 sample=$3 com=$4
ports=("$com" "$((com + 1))" "$((com + 2))")
if [ "${5:-}" = "--stop" ]; then
  work=$7
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/kova-gang-stop.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

fail() {
  echo "gang_stop_exe_test: $*" >&2
  exit 1
}

# Inside the three sims (below), in $work of the outer run: starts the gang, and once
# every board writes sends it $6; the gang's status goes to $work/status, the seconds it took after the signal to
# $work/seconds. Then waits up to 10 s for the boards' processes to be gone.
if [ "${5:-}" = "--stop" ]; then
  signal=$6
  "$root/scripts/wine-run" "$tool" flash "$sample" --node 1 --baud 115200 --progress plain \
    --port "COM${ports[0]},COM${ports[1]},COM${ports[2]}" >"$work/out" 2>"$work/err" &
  gang=$!
  for _ in $(seq 300); do
    writing=0
    for p in "${ports[@]}"; do grep -q "^COM$p: write:" "$work/out" && writing=$((writing + 1)); done
    [ "$writing" -eq 3 ] && break
    sleep 0.1
  done
  [ "$writing" -eq 3 ] || fail "not every board began to write: $(cat "$work/out" "$work/err")"
  signalled=$(date +%s.%N)
  kill -"$signal" "$gang"
  status=0
  wait "$gang" || status=$?
  echo "$status" >"$work/status"
  echo "$(date +%s.%N) - $signalled" | bc >"$work/seconds"
  for _ in $(seq 100); do
    left=0
    for p in "${ports[@]}"; do pgrep -f -- "--port COM$p --progress json" >/dev/null && left=1; done
    [ "$left" -eq 0 ] && exit 0
    sleep 0.1
  done
  fail "a board still runs 10 s after the gang ended"
fi

# Runs this script with --stop SIGNAL while a physically timed kova-sim, slow enough for
# the update to take some seconds, serves behind each port; their counters go to $work/sims.
stop_gang() {
  local sim="--node 1 --physical --line-baud 115200 --dump"
  mkdir -p "$work/a" "$work/b" "$work/c"
  KOVA_SIM_ARGS="$sim $work/a" "$root/scripts/with-sim" "${ports[0]}" -- \
    env KOVA_SIM_ARGS="$sim $work/b" "$root/scripts/with-sim" "${ports[1]}" -- \
    env KOVA_SIM_ARGS="$sim $work/c" "$root/scripts/with-sim" "${ports[2]}" -- \
    "$0" "$root" "$tool" "$sample" "$com" --stop "$1" "$work" 2>"$work/sims" ||
    fail "stopping with SIG$1 went wrong: $(cat "$work/sims")"
  tr -d '\r' <"$work/out" >"$work/lines"
  # Each node took some of the 24 blocks, not all: its board stopped, it did not run to the end.
  [ "$(grep -o "blocks ok [0-9]*" "$work/sims" | awk '$3 < 24' | wc -l)" -eq 3 ] ||
    fail "after SIG$1 not every board stopped early: $(grep "blocks ok" "$work/sims")"
}

stop_gang INT
[ "$(cat "$work/status")" -eq 130 ] || fail "Ctrl-C gave exit $(cat "$work/status"): $(cat "$work/lines")"
[ "$(echo "$(cat "$work/seconds") < 10" | bc)" -eq 1 ] ||
  fail "Ctrl-C took $(cat "$work/seconds") s to end the gang"
for p in "${ports[@]}"; do
  grep -q "^COM$p  *1  *interrupted " "$work/lines" || fail "no interrupted row for COM$p: $(cat "$work/lines")"
  grep -q "^COM$p: interrupted after .* the node's flash is partly written: flash again$" "$work/lines" ||
    fail "COM$p does not say what it left behind: $(cat "$work/lines")"
done

stop_gang TERM
echo "gang_stop_exe_test: Ctrl-C and SIGTERM stop all three boards: as expected"
