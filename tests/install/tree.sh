#!/usr/bin/env bash
# The files and links of an installed kova tree, one path a line relative to the prefix,
# sorted. Every test of an install tree or a package compares against this one list.
# usage: tree.sh linux|windows VERSION BUILD_TYPE SOURCE_DIR
set -euo pipefail
platform=$1 version=$2 build_type=$3 source=$4
config=$(echo "$build_type" | tr '[:upper:]' '[:lower:]')

{
  echo include/kova.h
  for f in kovaConfig.cmake kovaConfigVersion.cmake kovaTargets.cmake "kovaTargets-$config.cmake"; do
    echo "lib/cmake/kova/$f"
  done
  echo share/doc/kova/LICENSE
  echo share/doc/kova/README.md
  (cd "$source/docs" && find . -type f | sed 's|^\./|share/doc/kova/docs/|')
  case $platform in
    linux)
      echo bin/kova-bridge
      echo bin/kova-flash
      echo bin/kova-sim
      echo lib/libkova.so
      echo "lib/libkova.so.${version%%.*}"
      echo "lib/libkova.so.$version"
      echo lib/pkgconfig/kova.pc
      ;;
    windows)
      echo bin/kova-bridge.exe
      echo bin/kova-flash.exe
      echo bin/kova.dll
      echo lib/kova.lib
      echo lib/libkova.dll.a
      ;;
    *)
      echo "tree.sh: no platform $platform" >&2
      exit 2
      ;;
  esac
} | LC_ALL=C sort
