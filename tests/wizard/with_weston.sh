#!/usr/bin/env bash
# Runs a command as a client of a private, headless Wayland compositor (weston), the way a GNOME or
# KDE Wayland session runs the window with the toolkit's Wayland plugin. Exits 77 (skipped) when
# weston or the plugin is not installed.
set -euo pipefail
command -v weston >/dev/null || exit 77
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 || exit 77
. "$(dirname "$0")/../support/await.sh"
scratch=$(mktemp -d)
chmod 700 "$scratch"
weston_pid=""
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$scratch"
socket=wayland-ulvenor
env -u DISPLAY -u WAYLAND_DISPLAY weston --backend=headless-backend.so --socket="$socket" --width=1024 --height=768 \
  --idle-time=0 >"$scratch/weston.log" 2>&1 &
weston_pid=$!
# A client that connects once the socket is there is served when the compositor's loop runs, with
# its shell loaded by then.
await 60 eval '[ -S "$scratch/$socket" ] || ! kill -0 "$weston_pid" 2>/dev/null' || true
[ -S "$scratch/$socket" ] || { cat "$scratch/weston.log" >&2; echo "weston did not start" >&2; exit 1; }
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$@"
