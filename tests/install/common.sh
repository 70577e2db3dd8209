# What the install and package tests share; sourced once $here (this folder) and $work
# (the scratch folder) are set.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# logged LOG WHAT COMMAND...: runs the command with its output added to $work/LOG.log;
# where it fails, shows that log and fails with WHAT.
logged() {
  local log=$work/$1.log what=$2
  shift 2
  "$@" >>"$log" 2>&1 || { cat "$log" >&2; fail "$what"; }
}

# build_consumer DIR CONFIGURE_FAILS BUILD_FAILS CMAKE_ARGS...: the consumer project
# configured with the arguments and built in $work/DIR (its log $work/DIR.log).
build_consumer() {
  local dir=$1 configure_fails=$2 build_fails=$3
  shift 3
  : >"$work/$dir.log"
  logged "$dir" "$configure_fails" cmake -S "$here/consumer" -B "$work/$dir" -G Ninja "$@"
  logged "$dir" "$build_fails" cmake --build "$work/$dir" -j2
}

# install_tree PLATFORM BUILD PREFIX VERSION BUILD_TYPE SOURCE: cmake --install of BUILD
# into PREFIX, whose files must be those tree.sh names; leaves that list in $work/want.
install_tree() {
  local platform=$1 build=$2 prefix=$3 version=$4 build_type=$5 source=$6
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
  "$here/tree.sh" "$platform" "$version" "$build_type" "$source" >"$work/want"
  (cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/got"
  diff -u "$work/want" "$work/got" || fail "the install tree differs (- wanted, + installed)"
}
