#!/usr/bin/env bash
# CPack on the Linux build as it stands: the tarball holds the install tree and its tools
# run where it is unpacked; the four
# .debs hold it under /usr between them, each file in one package; their control fields,
# shlibs, symbols and trigger; lintian passes them with no error and no warning that is
# not overridden; unpacked together into a scratch root, the tools run, the man pages
# render, the Python module loads the library, pkg-config names no system directory, and
# a consumer builds with pkg-config and with find_package against that root.
# usage: linux_package_test.sh BUILD_DIR SOURCE_DIR VERSION BUILD_TYPE
set -euo pipefail
build=$1 source=$2 version=$3 build_type=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=common.sh
. "$here/common.sh"
major=${version%%.*}
release=$version-1
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages="libkova0 libkova-dev kova-tools python3-kova"

KOVA_MAINTAINER="Test Maintainer <test@kova.example>" \
  logged cpack "cpack failed" cpack --config "$build/CPackConfig.cmake" -B "$work/out"
# A maintainer that is no "Name <address>" stops cpack before any package is made.
if KOVA_MAINTAINER="kova@localhost" cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/bad" \
  >"$work/bad.log" 2>&1; then
  fail "cpack took the maintainer kova@localhost"
fi
grep -q "KOVA_MAINTAINER is 'kova@localhost'" "$work/bad.log" || { cat "$work/bad.log" >&2; fail "cpack did not say why"; }
(cd "$work/out" && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/archives"
printf '%s\n' "kova-$version-Linux-x86_64.tar.gz" "kova-tools_${release}_amd64.deb" \
  "libkova-dev_${release}_amd64.deb" "libkova0_${release}_amd64.deb" "python3-kova_${release}_all.deb" |
  LC_ALL=C sort >"$work/want-archives"
diff -u "$work/want-archives" "$work/archives" || fail "cpack wrote other archives"
"$here/tree.sh" linux "$version" "$build_type" "$source" >"$work/want"

top=kova-$version-Linux-x86_64
tar -tzf "$work/out/$top.tar.gz" | grep -v '/$' | LC_ALL=C sort >"$work/tar-list"
sed "s|^|$top/|" "$work/want" | diff -u - "$work/tar-list" || fail "the tarball's files differ"

deb() { echo "$work/out/$(grep "^$1_" "$work/archives")"; }
for p in $packages; do
  dpkg-deb --contents "$(deb "$p")" | awk '$1 !~ /^d/ {print $6}'
done | LC_ALL=C sort >"$work/deb-list"
sed 's|^|./usr/|' "$work/want" | diff -u - "$work/deb-list" || fail "the .debs' files differ (or one is in two)"

# package | field | the value, as an extended regular expression
fields=(
  "libkova0|Section|libs"
  "libkova0|Depends|.*libc6 \(>= [0-9.]+\).*libstdc\+\+6 \(>= [0-9.]+\).*"
  "libkova-dev|Section|libdevel"
  "libkova-dev|Depends|libkova0 \(= $release\)"
  "kova-tools|Depends|libkova0 \(>= $release\), .*libc6 \(>= [0-9.]+\).*"
  "python3-kova|Architecture|all"
  "python3-kova|Depends|python3:any, python3-can, libkova0 \(>= $release\)"
)
for p in $packages; do
  fields+=("$p|Version|$release" "$p|Maintainer|Test Maintainer <test@kova.example>" "$p|Source|kova")
done
for entry in "${fields[@]}"; do
  IFS='|' read -r p name want <<<"$entry"
  got=$(dpkg-deb --field "$(deb "$p")" "$name")
  [[ $got =~ ^($want)$ ]] || fail "$p: $name is '$got', not /$want/"
done
lib=$(deb libkova0)
# (Whole outputs are read before they are matched: a pipe into grep -q could end its writer.)
shlibs=$(dpkg-deb --info "$lib" shlibs)
[ "$shlibs" = "libkova $major libkova0 (>= $release)" ] || fail "the shlibs file: $shlibs"
triggers=$(dpkg-deb --info "$lib" triggers)
[ "$triggers" = "activate-noawait ldconfig" ] || fail "the triggers file: $triggers"
dpkg-deb --info "$lib" symbols >"$work/symbols"
[ "$(sed -n 1p "$work/symbols")" = "libkova.so.$major libkova0 #MINVER#" ] || fail "symbols: $(sed -n 1p "$work/symbols")"

# lintian: no error, and every warning fixed or overridden.
lintian --fail-on error,warning "$work"/out/*.deb >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian"; }
grep -E '^[EW]:' "$work/lintian.log" && fail "lintian reports the above"

root=$work/root
for p in $packages; do dpkg-deb -x "$(deb "$p")" "$root"; done
for p in $packages; do
  [ -n "$(dpkg-deb --field "$(deb "$p")" Description | sed -n 1p)" ] || fail "$p has no synopsis"
  doc=$root/usr/share/doc/$p
  zcat "$doc/changelog.Debian.gz" >"$work/changelog"
  grep -q "^kova ($release) " "$work/changelog" || fail "$p: the changelog's entry is not $release"
  grep -q -- "-- Test Maintainer <test@kova.example>  " "$work/changelog" ||
    fail "$p: the changelog is not signed by the maintainer given"
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$doc/copyright" ||
    fail "$p: the copyright file is not machine-readable"
  grep -q "^ Permission is hereby granted" "$doc/copyright" || fail "$p: the copyright file lacks the licence"
done
libdir=$root/usr/lib/$multiarch
readelf -d "$libdir/libkova.so.$version" | grep -q "Library soname: \[libkova.so.$major\]" || fail "the SONAME"
# The symbols file names exactly what the library exports.
nm -D --defined-only "$libdir/libkova.so.$version" | awk '$2 == "T" {print $3 "@Base"}' | LC_ALL=C sort >"$work/exports"
tail -n +2 "$work/symbols" | awk '{print $1}' | LC_ALL=C sort | diff -u - "$work/exports" ||
  fail "the symbols file and the exports differ"
# The tools of the unpacked tarball find its library wherever it is.
tar -xzf "$work/out/$top.tar.gz" -C "$work"
for tool in "$work/$top/bin/kova-flash" "$work/$top/bin/kova-sim" "$work/$top/bin/kova-bridge"; do
  got=$(env -u LD_LIBRARY_PATH "$tool" --version) || fail "$tool --version failed"
  [ "$got" = "$(basename "$tool") $version" ] || fail "$tool --version says '$got'"
done
for tool in kova-flash kova-sim kova-bridge; do
  got=$("$root/usr/bin/$tool" --version) || fail "$tool --version failed"
  [ "$got" = "$tool $version" ] || fail "$tool --version says '$got'"
  page=$root/usr/share/man/man1/$tool.1.gz
  MANWIDTH=80 man --warnings -l "$page" >"$work/$tool.man" 2>"$work/$tool.man-warnings" ||
    fail "man $tool failed: $(cat "$work/$tool.man-warnings")"
  [ ! -s "$work/$tool.man-warnings" ] || fail "man $tool warns: $(cat "$work/$tool.man-warnings")"
  grep -q -- "--version" "$work/$tool.man" || fail "the man page of $tool lacks its options"
  whatis=$(lexgrog "$page")
  [[ $whatis == *"$tool - "* ]] || fail "the man page of $tool has no whatis line: $whatis"
done

got=$(PYTHONPATH=$root/usr/lib/python3/dist-packages LD_LIBRARY_PATH=$libdir /usr/bin/python3 -c \
  'import kova._library as l; print(l.load()._name)' 2>&1) || fail "the Python module did not load the library: $got"
[ "$got" = "libkova.so.$major" ] || fail "the Python module loaded '$got'"

# pkg-config for /usr names no system directory; in a sysroot it names the root's.
pcdir=$libdir/pkgconfig
got=$(PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags --libs kova)
[ "$(echo $got)" = "-lkova" ] || fail "pkg-config for /usr prints '$got'"
cp "$here/consumer/Makefile" "$here/consumer/node_check.c" "$work/"
PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
  PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 logged make "the pkg-config consumer did not build against the packages" \
  make -s -C "$work" node_check
build_consumer cmake "the find_package consumer did not build against the packages" \
  "the find_package consumer did not build against the packages" -DCMAKE_PREFIX_PATH="$root/usr"
for program in "$work/node_check" "$work/cmake/node_check"; do
  got=$(LD_LIBRARY_PATH=$libdir "$program") || fail "$program failed"
  [ "$got" = "kova.h $version ($version)" ] || fail "$program says '$got'"
done
echo "packages: $(tr '\n' ' ' <"$work/archives")lintian-clean, $(wc -l <"$work/want") files"
