#!/usr/bin/env bash
# cmake --install of the Linux build into a fresh prefix, then used as its users use it:
# the tree's files, the SONAME and its links, the tools' --version; a CMake project with
# find_package (on the install tree and on the build tree), a Makefile with pkg-config and
# a CMake project that adds kova's sources, each checking a node of the installed kova-sim; a find_package that asks for more
# than is installed.
# usage: linux_install_test.sh BUILD_DIR SOURCE_DIR VERSION BUILD_TYPE
set -euo pipefail
build=$1 source=$2 version=$3 build_type=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-install.XXXXXX")
prefix=$work/prefix
lib=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=common.sh
. "$here/common.sh"

install_tree linux "$build" "$prefix" "$version" "$build_type" "$source"

major=${version%%.*}
soname=$(readelf -d "$prefix/$lib/libkova.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libkova.so.$major" ] || fail "SONAME is '$soname', not libkova.so.$major"
[ "$(readlink "$prefix/$lib/libkova.so")" = "libkova.so.$major" ] || fail "libkova.so links elsewhere"
[ "$(readlink "$prefix/$lib/libkova.so.$major")" = "libkova.so.$version" ] ||
  fail "libkova.so.$major links elsewhere"
for tool in kova-flash kova-bridge kova-sim; do
  got=$("$prefix/bin/$tool" --version) || fail "$tool --version failed"
  [ "$got" = "$tool $version" ] || fail "$tool --version says '$got'"
done
# The sim's old spelling of --boot-version must fail, not print the version and exit 0.
if "$prefix/bin/kova-sim" --version 0x00010203 --node 1 >"$work/old.out" 2>&1; then
  fail "kova-sim --version 0x00010203 succeeded: $(cat "$work/old.out")"
fi
grep -q -- "--boot-version 0x00010203" "$work/old.out" || fail "kova-sim did not name --boot-version: $(cat "$work/old.out")"

# Serves node 1 on a pseudo-terminal until the script ends; sets $port to its COM number.
start_sim() {
  "$prefix/bin/kova-sim" --node 1 --boot-version 0x00010203 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n '1s/^kova-sim: COM\([0-9]*\) .*/\1/p' "$work/sim.log")
    [ -z "$port" ] || return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/sim.log" >&2
  fail "kova-sim named no port"
}

# check_consumer NAME PROGRAM: the program prints the header's version and checks the node.
check_consumer() {
  local name=$1 program=$2
  "$program" "$port" >"$work/$name.out" 2>&1 || { cat "$work/$name.out" >&2; fail "$name failed"; }
  grep -qx "kova.h $version ($version)" "$work/$name.out" ||
    { cat "$work/$name.out" >&2; fail "$name compiled against another kova.h"; }
  grep -qx "node 1: 0x00010203 0x00040000" "$work/$name.out" ||
    { cat "$work/$name.out" >&2; fail "$name got another node reply"; }
  echo "$name: ok"
}

start_sim
build_consumer cmake "find_package(kova 0.1 REQUIRED) failed" "the CMake consumer did not build" \
  -DCMAKE_PREFIX_PATH="$prefix"
check_consumer find_package "$work/cmake/node_check"

cp "$here/consumer/Makefile" "$here/consumer/node_check.c" "$work/"
PKG_CONFIG_PATH=$prefix/$lib/pkgconfig logged make "the pkg-config consumer did not build" \
  make -s -C "$work" node_check
[ "$(PKG_CONFIG_PATH=$prefix/$lib/pkgconfig pkg-config --modversion kova)" = "$version" ] ||
  fail "kova.pc carries another version"
LD_LIBRARY_PATH=$prefix/$lib check_consumer pkg-config "$work/node_check"

# The build tree as a package too (kova_DIR=BUILD_DIR): the header from the sources.
build_consumer buildtree "the build-tree consumer did not build" "the build-tree consumer did not build" \
  -Dkova_DIR="$build"
check_consumer build-tree "$work/buildtree/node_check"

# kova's sources in a host's tree: the same kova::kova, the library alone.
build_consumer subdir "the add_subdirectory consumer did not build" "the add_subdirectory consumer did not build" \
  -DKOVA_SOURCE_DIR="$source"
[ ! -e "$work/subdir/bin/kova-flash" ] || fail "add_subdirectory built the tools too"
check_consumer add_subdirectory "$work/subdir/node_check"

# Above the installed version in any part fails; the installed one itself is found.
IFS=. read -r v_major v_minor v_patch <<<"$version"
for wanted in "$v_major.$((v_minor + 1))" "$((v_major + 1)).0" "$v_major.$v_minor.$((v_patch + 1))"; do
  if cmake -S "$here/consumer" -B "$work/want-$wanted" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DKOVA_WANTED="$wanted" >"$work/want.log" 2>&1; then
    fail "find_package(kova $wanted) found kova $version"
  fi
  grep -q "kova" "$work/want.log" || fail "find_package(kova $wanted) failed without naming kova"
done
echo "find_package: $version found for 0.1, refused above it"
