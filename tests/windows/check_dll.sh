#!/bin/sh
# kova.dll exports exactly the names of kova.def and imports system DLLs only; the
# import library for MSVC linkers offers the same names.
# usage: check_dll.sh OBJDUMP NM kova.dll kova.lib kova.def
set -eu
objdump=$1 nm=$2 dll=$3 lib=$4 def=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sed -n '/^EXPORTS/,$p' "$def" | sed '1d' | awk 'NF {print $1}' | sort >"$work/want"
"$objdump" -p "$dll" >"$work/dump"
sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/dump" | awk '/\[/ && !/Table/ {print $NF}' | sort >"$work/exports"
if ! diff -u "$work/want" "$work/exports"; then
  echo "kova.dll exports differ from kova.def (- wanted, + exported)"
  exit 1
fi

awk '/DLL Name:/ {print $3}' "$work/dump" | sort -u >"$work/imports"
bad=$(grep -viE '^(kernel32|msvcrt|advapi32|ntdll|user32|api-ms-win-[a-z0-9-]+)\.dll$' "$work/imports" || true)
if [ -n "$bad" ]; then
  echo "kova.dll imports non-system DLLs:" $bad
  exit 1
fi

"$nm" "$lib" | awk '$2 == "I" && sub(/^__imp_/, "", $3) {print $3}' | sort -u >"$work/lib"
if ! diff -u "$work/want" "$work/lib"; then
  echo "kova.lib offers other names than kova.def (- wanted, + offered)"
  exit 1
fi
echo "kova.dll: $(wc -l <"$work/exports") exports; imports $(tr '\n' ' ' <"$work/imports")"
