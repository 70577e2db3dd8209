#!/usr/bin/env bash
# cmake --install and CPack of the Windows build, then used as a Windows host developer
# uses them: the tree's and the zip's files, an unpacked copy of the zip under Wine, and a
# mingw CMake project with find_package that checks a node of kova-sim through Wine's
# COM<PORT>; a find_package that asks for more than is installed fails. Run by
# scripts/test-windows (it needs the Wine prefix and the Linux build's kova-sim).
# usage: windows_install_test.sh BUILD_DIR SOURCE_DIR VERSION BUILD_TYPE PORT
set -euo pipefail
build=$1 source=$2 version=$3 build_type=$4 port=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-install-win.XXXXXX")
prefix=$work/prefix
trap 'rm -rf "$work"' EXIT
# shellcheck source=common.sh
. "$here/common.sh"

install_tree windows "$build" "$prefix" "$version" "$build_type" "$source"

logged cpack "cpack failed" cpack --config "$build/CPackConfig.cmake" -B "$work/out"
top=kova-$version-win64
[ "$(cd "$work/out" && find . -maxdepth 1 -type f)" = "./$top.zip" ] || fail "cpack wrote other archives"
unzip -Z1 "$work/out/$top.zip" | grep -v '/$' | LC_ALL=C sort >"$work/zip-list"
sed "s|^|$top/|" "$work/want" | diff -u - "$work/zip-list" || fail "the zip's files differ"

# An unpacked copy of the zip as a Windows user has it: kova-flash.exe runs from its folder
# with the files the zip holds and no other, imports only Windows' own DLLs besides
# kova.dll, and says the same version in its output and its version resource.
unzip -q "$work/out/$top.zip" -d "$work/unpacked"
unpacked=$work/unpacked/$top
for binary in bin/kova-flash.exe bin/kova.dll; do
  x86_64-w64-mingw32-objdump -p "$unpacked/$binary" | sed -n 's/^\tDLL Name: //p' >"$work/imports"
  if grep -viE '^(kernel32|msvcrt|advapi32|user32|setupapi|ws2_32|kova)\.dll$' "$work/imports"; then
    fail "$binary needs the DLLs above, which are not Windows' own"
  fi
done
got=$(cd "$unpacked/bin" && "$source/scripts/wine-run" ./kova-flash.exe --version | tr -d '\r')
[ "$got" = "kova-flash $version" ] || fail "the unpacked kova-flash.exe --version says '$got'"
(cd "$unpacked/bin" && "$source/scripts/wine-run" "$build/bin/version_info.exe" kova-flash.exe "$version" APP) \
  >"$work/version.out" 2>&1 || { cat "$work/version.out" >&2; fail "the unpacked kova-flash.exe's version resource"; }
for text in README.txt LICENSE.txt; do
  [ "$(grep -c $'\r$' "$unpacked/$text")" = "$(wc -l <"$unpacked/$text")" ] || fail "$text has lines without CRLF"
done
grep -q "kova $version for 64-bit Windows" "$unpacked/README.txt" || fail "README.txt names another version"
cmp -s <(tr -d '\r' <"$unpacked/LICENSE.txt") "$source/LICENSE" || fail "LICENSE.txt is not the licence"

toolchain=$source/cmake/mingw-w64.cmake
build_consumer cmake "find_package(kova 0.1 REQUIRED) failed" "the mingw consumer did not build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix"
# The DLL goes beside the application, as hosts ship it.
cp "$prefix/bin/kova.dll" "$work/cmake/"
KOVA_SIM_ARGS="--node 1 --boot-version 0x00010203" "$source/scripts/with-sim" "$port" -- \
  "$source/scripts/wine-run" "$work/cmake/node_check.exe" "$port" >"$work/run.out" 2>&1 ||
  { cat "$work/run.out" >&2; fail "the mingw consumer failed"; }
tr -d '\r' <"$work/run.out" >"$work/run.txt"
grep -qx "kova.h $version ($version)" "$work/run.txt" || { cat "$work/run.txt" >&2; fail "another kova.h"; }
grep -qx "node 1: 0x00010203 0x00040000" "$work/run.txt" || { cat "$work/run.txt" >&2; fail "another node reply"; }
echo "mingw find_package consumer: ok"

IFS=. read -r v_major v_minor _ <<<"$version"
for wanted in "$v_major.$((v_minor + 1))" "$((v_major + 1)).0"; do
  if cmake -S "$here/consumer" -B "$work/want-$wanted" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DKOVA_WANTED="$wanted" >"$work/want.log" 2>&1; then
    fail "find_package(kova $wanted) found kova $version"
  fi
done
echo "zip, install tree and find_package: $version"
