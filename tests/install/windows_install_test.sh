#!/usr/bin/env bash
# cmake --install and CPack of the Windows build, then used as a Windows host developer
# uses them: the tree's and the zip's files, kova-flash.exe --version under Wine, and a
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
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
"$here/tree.sh" windows "$version" "$build_type" "$source" >"$work/want"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/got"
diff -u "$work/want" "$work/got" || fail "the install tree differs (- wanted, + installed)"

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
top=kova-$version-win64
[ "$(cd "$work/out" && find . -maxdepth 1 -type f)" = "./$top.zip" ] || fail "cpack wrote other archives"
unzip -Z1 "$work/out/$top.zip" | grep -v '/$' | LC_ALL=C sort >"$work/zip-list"
sed "s|^|$top/|" "$work/want" | diff -u - "$work/zip-list" || fail "the zip's files differ"

got=$("$source/scripts/wine-run" "$prefix/bin/kova-flash.exe" --version | tr -d '\r')
[ "$got" = "kova-flash $version" ] || fail "kova-flash.exe --version says '$got'"

toolchain=$source/cmake/mingw-w64.cmake
cmake -S "$here/consumer" -B "$work/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "find_package(kova 0.1 REQUIRED) failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "the mingw consumer did not build"; }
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
