#!/usr/bin/env bash
# kova.h compiles without a warning in every C and C++ standard a host may use, with gcc
# and clang, for mingw and for the MSVC target.
# usage: header_test.sh SOURCE_DIR
set -euo pipefail
source=$1
here=$(cd "$(dirname "$0")" && pwd)
c_standards="c89 c99 c11 c17"
cxx_standards="c++98 c++03 c++11 c++14 c++17 c++20"
# compiler (words) | language | standards
cases=(
  "gcc|c|$c_standards"
  "clang|c|$c_standards"
  "g++|c++|$cxx_standards"
  "clang++|c++|$cxx_standards"
  "x86_64-w64-mingw32-gcc|c|$c_standards"
  "x86_64-w64-mingw32-g++|c++|$cxx_standards"
  "clang --target=x86_64-pc-windows-msvc|c|$c_standards"
  "clang --target=x86_64-pc-windows-msvc|c++|$cxx_standards"
)
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r compiler language standards <<<"$entry"
  for std in $standards; do
    # shellcheck disable=SC2086  # the compiler's words
    if ! out=$($compiler -x "$language" "-std=$std" -Wall -Wextra -pedantic -Werror -fsyntax-only \
      -I"$source/include" "$here/header_check.c" 2>&1); then
      echo "FAIL: $compiler -std=$std:"
      echo "$out" | head -n 20
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "kova.h: clean in every standard with every compiler"
exit "$failed"
