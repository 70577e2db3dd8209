#!/usr/bin/env bash
# The files and links of an installed kova tree, one path a line relative to the prefix,
# sorted. Every test of an install tree or a package compares against this one list.
# usage: tree.sh linux|windows VERSION BUILD_TYPE SOURCE_DIR
set -euo pipefail
platform=$1 version=$2 build_type=$3 source=$4
config=$(echo "$build_type" | tr '[:upper:]' '[:lower:]')

tools="kova-bridge kova-flash kova-sim"

{
  echo include/kova.h
  case $platform in
    linux)
      lib=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
      for tool in $tools; do
        echo "bin/$tool"
        echo "share/man/man1/$tool.1.gz"
      done
      echo share/bash-completion/completions/kova-flash
      echo "$lib/libkova.so"
      echo "$lib/libkova.so.${version%%.*}"
      echo "$lib/libkova.so.$version"
      echo "$lib/pkgconfig/kova.pc"
      (cd "$source/python" && find kova -type f ! -path '*__pycache__*' | sed 's|^|lib/python3/dist-packages/|')
      for package in libkova0 libkova-dev kova-tools python3-kova; do
        echo "share/doc/$package/copyright"
        echo "share/doc/$package/changelog.Debian.gz"
        echo "share/lintian/overrides/$package"
      done
      docs=share/doc/libkova-dev
      ;;
    windows)
      lib=lib
      echo bin/kova-bridge.exe
      echo bin/kova-flash.exe
      echo bin/kova.dll
      echo lib/kova.lib
      echo lib/libkova.dll.a
      echo README.txt
      echo LICENSE.txt
      echo share/doc/kova/LICENSE
      docs=share/doc/kova
      ;;
    *)
      echo "tree.sh: no platform $platform" >&2
      exit 2
      ;;
  esac
  for f in kovaConfig.cmake kovaConfigVersion.cmake kovaTargets.cmake "kovaTargets-$config.cmake"; do
    echo "$lib/cmake/kova/$f"
  done
  echo "$docs/README.md"
  (cd "$source/docs" && find . -type f | sed "s|^\./|$docs/docs/|")
} | LC_ALL=C sort
