#!/usr/bin/env bash
# The wizard as a client of a headless Wayland compositor (weston) that goes away while the window
# shows: the program ends with 1 and its run log keeps the reason and its closing line. Exits 77
# (skipped) when weston or the toolkit's Wayland plugin is not installed.
set -uo pipefail
wizard="$(realpath "$1")"
command -v weston >/dev/null || exit 77
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 || exit 77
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
env -u DISPLAY -u WAYLAND_DISPLAY weston --backend=headless-backend.so --socket="$socket" --width=1024 --height=768 \
  --idle-time=0 >"$scratch/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$scratch/$socket" ] && break; sleep 0.1; done
[ -S "$scratch/$socket" ] || { cat "$scratch/weston.log" >&2; fail "weston did not start"; }
mkdir "$scratch/tmp"
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland TMPDIR="$scratch/tmp" LC_ALL=C.UTF-8 \
  "$wizard" >"$scratch/out" 2>"$scratch/err" &
wizard_pid=$!
for _ in $(seq 100); do grep -q "Ulvenor" "$scratch/tmp/Ulvenor.log" 2>/dev/null && break; sleep 0.1; done
sleep 1  # the window is up
kill -9 "$weston_pid"
weston_pid=""
rc=0
for _ in $(seq 50); do kill -0 "$wizard_pid" 2>/dev/null || break; sleep 0.1; done
wait "$wizard_pid" || rc=$?
wizard_pid=""
[ "$rc" -eq 1 ] || fail "status $rc, expected 1; stderr: $(cat "$scratch/err")"
log=$(tr -d '\r' <"$scratch/tmp/Ulvenor.log" | sed 's/^[^ ]* //')
[ "$(echo "$log" | tail -n 2 | head -n 1)" = "Stopped: the display went away." ] || fail "log: $log"
[ "$(echo "$log" | tail -n 1)" = "Закрытие приложения" ] || fail "log: $log"
echo ok
