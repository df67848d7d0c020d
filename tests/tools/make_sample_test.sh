#!/usr/bin/env bash
# The sample writer, as scripts and users call it: FILE given bare, in folders still to be made, or
# where it cannot be written (an answer and status 1, never an uncaught error).
set -euo pipefail
tool="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "make_sample_test: $*" >&2; exit 1; }

# name | expected status
while IFS='|' read -r name want; do
  rc=0
  "$tool" "$name" 999 2>"$work/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "$name: status $rc, expected $want ($(cat "$work/err"))"
  if [ "$want" -eq 0 ]; then
    [ -s "$name" ] || fail "$name: no file written"
  else
    grep -q "^ulvenor-make-sample: cannot write" "$work/err" || fail "$name: no message ($(cat "$work/err"))"
  fi
done <<'CASES'
prom.img|0
./here.img|0
Garmin/deeper/gmapsupp.img|0
prom.img/below.img|1
CASES
echo ok
