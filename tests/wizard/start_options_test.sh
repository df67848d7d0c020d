#!/usr/bin/env bash
# The wizard's answers before any window: --help and --version without a display, and one line
# naming ulvenor-check, not the toolkit's abort, when there is no display at all.
set -uo pipefail
wizard="$(realpath "$1")"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "start_options_test: $*" >&2; exit 1; }

# arguments | expected status | text expected on standard output | on standard error
while IFS='|' read -r args want out err; do
  rc=0
  # shellcheck disable=SC2086
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TMPDIR="$work" timeout 10 "$wizard" $args \
    >"$work/out" 2>"$work/err") || rc=$?
  [ "$rc" -eq "$want" ] || fail "'$args': status $rc, expected $want; stderr: $(cat "$work/err")"
  if [ -n "$out" ]; then
    grep -qF -- "$out" "$work/out" || fail "'$args': standard output lacks '$out': $(cat "$work/out")"
  else
    [ ! -s "$work/out" ] || fail "'$args': standard output not empty: $(cat "$work/out")"
  fi
  if [ -n "$err" ]; then
    grep -qF -- "$err" "$work/err" || fail "'$args': standard error lacks '$err': $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$args': more than one line on standard error: $(cat "$work/err")"
  else
    [ ! -s "$work/err" ] || fail "'$args': standard error not empty: $(cat "$work/err")"
  fi
  [ ! -e "$work/Ulvenor.log" ] || fail "'$args': a run log was started"
done <<CASES
--help|0|Usage: ulvenor|
-h|0|ulvenor-check|
--version|0|ulvenor $version|
-style fusion --version|0|ulvenor $version|
|1||the wizard needs a display
-style fusion|1||use ulvenor-check
CASES

# A display that is named but cannot be reached: the same one line, exit 1, no toolkit abort.
for display in "DISPLAY=:55" "WAYLAND_DISPLAY=nowhere" "DISPLAY=:55 WAYLAND_DISPLAY=nowhere"; do
  rc=0
  # shellcheck disable=SC2086
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" $display \
    TMPDIR="$work" timeout 10 "$wizard" >"$work/out" 2>"$work/err") || rc=$?
  [ "$rc" -eq 1 ] || fail "$display: status $rc, expected 1; stderr: $(cat "$work/err")"
  grep -qF "ulvenor-check" "$work/err" || fail "$display: standard error does not name ulvenor-check: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$display: more than one line on standard error: $(cat "$work/err")"
done

# Told its platform, the wizard starts (and is stopped by the time-out): no answer of its own.
rc=0
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work" timeout 3 "$wizard" -platform offscreen \
  >/dev/null 2>"$work/err") || rc=$?
[ "$rc" -eq 124 ] || fail "-platform offscreen: status $rc, expected the time-out; $(cat "$work/err")"
echo ok
