#!/usr/bin/env bash
# The wizard as a client of a headless Wayland compositor (weston) that goes away while the window
# shows: the program ends with 1 and its run log keeps the reason and its closing line. Exits 77
# (skipped) when weston or the toolkit's Wayland plugin is not installed.
set -uo pipefail
wizard="$(realpath "$1")"
command -v weston >/dev/null || exit 77
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 || exit 77
. "$(dirname "$0")/../support/await.sh"
scratch=$(mktemp -d)
chmod 700 "$scratch"
weston_pid=""
wizard_pid=""
cleanup() {
  [ -n "$weston_pid" ] && kill -9 "$weston_pid" 2>/dev/null
  [ -n "$wizard_pid" ] && kill -9 "$wizard_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "wayland_gone_test: $*" >&2; exit 1; }
export XDG_RUNTIME_DIR="$scratch"
socket=wayland-ulvenor
# Its log has the protocol too: the test sees the window's first frame there.
env -u DISPLAY -u WAYLAND_DISPLAY weston --backend=headless-backend.so --socket="$socket" --width=1024 --height=768 \
  --idle-time=0 --logger-scopes=log,proto >"$scratch/weston.log" 2>&1 &
weston_pid=$!
await 60 eval '[ -S "$scratch/$socket" ] || ! kill -0 "$weston_pid" 2>/dev/null'
[ -S "$scratch/$socket" ] || { cat "$scratch/weston.log" >&2; fail "weston did not start"; }
mkdir "$scratch/tmp"
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland TMPDIR="$scratch/tmp" LC_ALL=C.UTF-8 \
  "$wizard" >"$scratch/out" 2>"$scratch/err" &
wizard_pid=$!
# The window is up once a toplevel that took its configuration has committed a buffer (the shell's
# own surfaces are no toplevels).
shown() {
  awk '/ rq xdg_surface@[0-9]+\.ack_configure\(/ { configured = 1 }
       configured && / rq wl_surface@[0-9]+\.attach\(wl_buffer@/ { drawn = 1 }
       drawn && / rq wl_surface@[0-9]+\.commit\(\)/ { shown = 1 }
       END { exit !shown }' "$scratch/weston.log"
}
await 60 eval 'shown || ! kill -0 "$wizard_pid" 2>/dev/null'
shown || fail "the window did not show; stderr: $(cat "$scratch/err")"
kill -9 "$weston_pid"
weston_pid=""
rc=0
await 30 eval '! kill -0 "$wizard_pid" 2>/dev/null' || fail "still running 30 s after the compositor went away"
wait "$wizard_pid" || rc=$?
wizard_pid=""
[ "$rc" -eq 1 ] || fail "status $rc, expected 1; stderr: $(cat "$scratch/err")"
log=$(tr -d '\r' <"$scratch/tmp/Ulvenor.log" | sed 's/^[^ ]* //')
[ "$(echo "$log" | tail -n 2 | head -n 1)" = "Stopped: the display went away." ] || fail "log: $log"
[ "$(echo "$log" | tail -n 1)" = "Закрытие приложения" ] || fail "log: $log"
echo ok
