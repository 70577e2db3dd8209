#!/usr/bin/env bash
# CPack on the Linux build as it stands: the tarball and the .deb hold exactly the
# install tree (the .deb under /usr), the .deb's control fields carry the version and the
# dependencies that dpkg-shlibdeps found, and the unpacked tools run and say the version.
# usage: linux_package_test.sh BUILD_DIR SOURCE_DIR VERSION BUILD_TYPE
set -euo pipefail
build=$1 source=$2 version=$3 build_type=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
(cd "$work/out" && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/archives"
printf '%s\n' "kova-$version-Linux-x86_64.tar.gz" "kova_${version}_amd64.deb" >"$work/want-archives"
diff -u "$work/want-archives" "$work/archives" || fail "cpack wrote other archives"
"$here/tree.sh" linux "$version" "$build_type" "$source" >"$work/want"

top=kova-$version-Linux-x86_64
tar -tzf "$work/out/$top.tar.gz" | grep -v '/$' | LC_ALL=C sort >"$work/tar-list"
sed "s|^|$top/|" "$work/want" | diff -u - "$work/tar-list" || fail "the tarball's files differ"

deb=$work/out/kova_${version}_amd64.deb
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort >"$work/deb-list"
sed 's|^|./usr/|' "$work/want" | diff -u - "$work/deb-list" || fail "the .deb's files differ"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kova ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
# What the binaries link: the C and C++ runtimes, each with a minimum version.
depends=$(field Depends)
for dep in libc6 libstdc++6 libgcc-s1; do
  case ", $depends" in
    *", $dep (>= "[0-9]*")"*) ;;
    *) fail "Depends lacks $dep with a version: $depends" ;;
  esac
done
dpkg-deb --info "$deb" shlibs | grep -qx "libkova $((${version%%.*})) kova (>= $version)" ||
  fail "the shlibs file does not name libkova.so.${version%%.*}: $(dpkg-deb --info "$deb" shlibs)"

dpkg-deb -x "$deb" "$work/root"
soname=$(readelf -d "$work/root/usr/lib/libkova.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libkova.so.${version%%.*}" ] || fail "the packaged SONAME is '$soname'"
tar -xzf "$work/out/$top.tar.gz" -C "$work"
for tool in "$work/root/usr/bin/kova-flash" "$work/root/usr/bin/kova-sim" "$work/root/usr/bin/kova-bridge" \
  "$work/$top/bin/kova-flash" "$work/$top/bin/kova-bridge"; do
  got=$("$tool" --version) || fail "$tool --version failed"
  [ "$got" = "$(basename "$tool") $version" ] || fail "$tool --version says '$got'"
done
echo "packages: $(tr '\n' ' ' <"$work/archives")with $(wc -l <"$work/want") files each"
