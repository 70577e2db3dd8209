#!/usr/bin/env bash
# scripts/bootstrap's choices, with the system's commands replaced by stand-ins on PATH
# (dpkg-query answers from a list of missing packages, apt-get and sudo write down how they
# were called, id gives a chosen user): what it asks apt-get for, whether through sudo, and
# the one line it fails with where it cannot install.
# usage: bootstrap_test.sh SOURCE_DIR
set -euo pipefail
bootstrap=$1/scripts/bootstrap
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-bootstrap.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_path DIR WITH_SUDO: the stand-ins and the few real programs the script needs.
make_path() {
  local dir=$1 with_sudo=$2
  mkdir -p "$dir"
  for real in bash env grep cat; do ln -s "$(command -v "$real")" "$dir/$real"; done
  printf '#!/bin/bash\n[ "$1" = -u ] && echo "$FAKE_UID"\n' >"$dir/id"
  printf '#!/bin/bash\nfor p in $FAKE_MISSING; do [ "$p" = "${@: -1}" ] && exit 1; done\necho "install ok installed"\n' \
    >"$dir/dpkg-query"
  printf '#!/bin/bash\necho "apt-get $*" >>"$FAKE_LOG"\n[ "$1" != update ] || [ -z "$FAKE_UPDATE_FAILS" ]\n' >"$dir/apt-get"
  if [ "$with_sudo" = yes ]; then
    printf '#!/bin/bash\necho "sudo as $FAKE_UID" >>"$FAKE_LOG"\nFAKE_UID=0 exec "$@"\n' >"$dir/sudo"
  fi
  chmod +x "$dir"/*
}
make_path "$work/with-sudo" yes
make_path "$work/without-sudo" no

# name | scope | uid | sudo | missing | update fails | exit | the log, ; between lines | last output line (regex)
cases=(
  "nothing missing|all|1000|no|||0||^$"
  "root, demo|demo|0|no|cmake libcli11-dev||0|apt-get update -qq;apt-get install -y -qq --no-install-recommends cmake libcli11-dev|with apt-get$"
  "demo leaves out the rest|demo|0|no|wine cmake||0|apt-get update -qq;apt-get install -y -qq --no-install-recommends cmake|with apt-get$"
  "all takes the rest|all|0|no|wine lintian||0|apt-get update -qq;apt-get install -y -qq --no-install-recommends wine lintian|with apt-get$"
  "user with sudo|demo|1000|yes|ninja-build||0|sudo as 1000;apt-get update -qq;sudo as 1000;apt-get install -y -qq --no-install-recommends ninja-build|with sudo apt-get$"
  "user without sudo|demo|1000|no|ninja-build||1||^bootstrap: .*needs root.*no sudo.*as root$"
  "mirror unreachable|demo|0|no|cmake|yes|1|apt-get update -qq|^bootstrap: apt-get update failed"
)
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name scope uid sudo missing update_fails want_rc want_log want_line <<<"$entry"
  dir=$work/without-sudo
  [ "$sudo" = yes ] && dir=$work/with-sudo
  : >"$work/log"
  rc=0
  out=$(PATH=$dir FAKE_UID=$uid FAKE_MISSING=$missing FAKE_UPDATE_FAILS=$update_fails FAKE_LOG=$work/log \
    /usr/bin/env bash "$bootstrap" "$scope" 2>&1) || rc=$?
  log=$(paste -sd ';' "$work/log")
  last=$(tail -n 1 <<<"$out")
  problems=()
  [ "$rc" = "$want_rc" ] || problems+=("exit $rc, not $want_rc")
  # Each package named in the output with what it is for.
  [ "$log" = "$want_log" ] || problems+=("called '$log', not '$want_log'")
  [[ $last =~ $want_line ]] || problems+=("last line '$last' does not match /$want_line/")
  for p in $missing; do
    if [[ $want_log == *" $p"* ]] && ! grep -q "^bootstrap: .*$p.* (for " <<<"$out"; then problems+=("$p named with no reason"); fi
  done
  if [ ${#problems[@]} -gt 0 ]; then
    echo "FAIL: $name: ${problems[*]}"
    echo "$out" | sed 's/^/    /'
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "bootstrap: ${#cases[@]} cases as they should be"
exit "$failed"
