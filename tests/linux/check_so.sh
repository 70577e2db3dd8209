#!/bin/sh
# libkova.so defines exactly the dynamic symbols named in kova.def, as kova.dll exports them.
# usage: check_so.sh NM libkova.so kova.def
set -eu
nm=$1 so=$2 def=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sed -n '/^EXPORTS/,$p' "$def" | sed '1d' | awk 'NF {print $1}' | sort >"$work/want"
"$nm" -D --defined-only "$so" | awk '{print $NF}' | sort >"$work/exports"
if ! diff -u "$work/want" "$work/exports"; then
  echo "libkova.so exports differ from kova.def (- wanted, + exported)"
  exit 1
fi
echo "libkova.so: $(wc -l <"$work/exports") exports, as kova.def"
