#!/usr/bin/env bash
# kova-flash's bash completion, run in bash with the system's bash-completion against the
# built kova-flash: each line of the table is a command line being typed (the cursor at
# its end), the words that must be offered and the words that must not.
# usage: completion_test.sh SOURCE_DIR KOVA_FLASH
set -euo pipefail
source_dir=$(cd "$1" && pwd) flash=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
touch "$work/app.hex" "$work/app.srec"
mkdir "$work/images"

# typed | offered (all of them) | not offered
cases=(
  "kova-flash |list flash monitor send config|--port"
  "kova-flash f|flash|list"
  "kova-flash --|--help --version --help-all|--port"
  "kova-flash flash --|--port --baud --node --simulate --format --progress|--count --filter"
  "kova-flash monitor --|--count --filter --port|--node"
  "kova-flash flash --format |bin hex srec elf|json or"
  "kova-flash flash --progress |bar plain json|srec"
  "kova-flash flash --node 1 $work/app.|$work/app.hex $work/app.srec|"
  "kova-flash config |get set|flash"
  "kova-flash config set --|--help|--node"
  "kova-flash --simulate flash --progress p|plain|bar"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r typed offered refused <<<"$entry"
  got=$(
    cd "$work"
    KOVA_TYPED=$typed KOVA_FLASH=$flash bash --norc -c '
      source /usr/share/bash-completion/bash_completion
      source "$0"
      read -ra COMP_WORDS <<<"$KOVA_TYPED"
      [[ $KOVA_TYPED == *" " ]] && COMP_WORDS+=("")
      COMP_WORDS[0]=$KOVA_FLASH
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE="$KOVA_FLASH ${KOVA_TYPED#* }"
      COMP_POINT=${#COMP_LINE}
      _kova_flash
      printf "%s\n" "${COMPREPLY[@]}"
    ' "$source_dir/tools/flash/completion/kova-flash" 2>&1
  )
  for word in $offered; do
    grep -qxF -- "$word" <<<"$got" || { echo "FAIL: '$typed' does not offer $word; it offers: $(echo $got)"; failed=1; }
  done
  for word in $refused; do
    if grep -qxF -- "$word" <<<"$got"; then echo "FAIL: '$typed' offers $word"; failed=1; fi
  done
done
[ "$failed" -eq 0 ] && echo "completion: ${#cases[@]} command lines complete as they should"
exit "$failed"
