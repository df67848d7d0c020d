#!/usr/bin/env bash
# maintainer_test.sh CMAKE SOURCE_DIR SCRATCH
# A first configure of a fresh build folder writes the package's changelog with its maintainer's
# trailer: the builder's setting, else DEBFULLNAME and DEBEMAIL as Debian's own tools take them; with
# an address, dpkg-parsechangelog reads the changelog (lintian's syntax check) and the control
# file's Maintainer is the same.
set -uo pipefail
cmake="$1" source="$2" scratch="$3"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# configure NAME [VAR=VALUE]... [-- CMAKE ARG...]: a fresh configure without the window or the tests.
configure() {
  local name="$1"
  shift
  local env_args=() cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do env_args+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift && cmake_args=("$@")
  rm -rf "$scratch/$name"
  env -u DEBFULLNAME -u DEBEMAIL -u NAME -u EMAIL "${env_args[@]}" "$cmake" -S "$source" -B "$scratch/$name" \
    -DULVENOR_GUI=OFF -DULVENOR_TESTS=OFF "${cmake_args[@]}" >"$scratch/$name.log" 2>&1 ||
    { cat "$scratch/$name.log" >&2; fail "$name: configure failed"; }
}
trailer() { tail -n1 "$scratch/$1/dist/changelog"; }
control_maintainer() { sed -n 's/^set(CPACK_DEBIAN_PACKAGE_MAINTAINER "\(.*\)")$/\1/p' "$scratch/$1/CPackConfig.cmake"; }

mkdir -p "$scratch"
while IFS='|' read -r name env cmake_arg expected; do
  args=()
  [ -n "$env" ] && IFS=';' read -r -a args <<<"$env"
  [ -n "$cmake_arg" ] && args+=(-- "$cmake_arg")
  configure "$name" "${args[@]}"
  line="$(trailer "$name")"
  [[ "$line" == " -- $expected  "*", "*" +0000" ]] || fail "$name: trailer is '$line', not ' -- $expected  <date>'"
  [ "$(control_maintainer "$name")" = "$expected" ] || fail "$name: Maintainer is '$(control_maintainer "$name")'"
  if [[ "$expected" == *"<"* ]]; then
    dpkg-parsechangelog -l "$scratch/$name/dist/changelog" >/dev/null 2>"$scratch/$name.parse" ||
      fail "$name: dpkg-parsechangelog: $(cat "$scratch/$name.parse")"
  fi
done <<'CASES'
env|DEBFULLNAME=Anna Petrova;DEBEMAIL=anna@example.org||Anna Petrova <anna@example.org>
debemail-with-name|DEBEMAIL=Anna Petrova <anna@example.org>||Anna Petrova <anna@example.org>
debfullname-first|DEBFULLNAME=Anna;DEBEMAIL=A. P. <anna@example.org>;NAME=Ivan||Anna <anna@example.org>
none|||Ulvenor developers <developers@ulvenor.ru>
CASES

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "maintainer: all checks passed"
exit $((failures > 0))
