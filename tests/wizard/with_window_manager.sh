#!/usr/bin/env bash
# Runs a command on a private X server with a real window manager (Xvfb and openbox), the way a
# desktop user's window gets a frame. Exits 77 (skipped) when either is not installed.
set -euo pipefail
command -v Xvfb >/dev/null && command -v openbox >/dev/null || exit 77
. "$(dirname "$0")/../support/await.sh"
scratch=$(mktemp -d)
xvfb_pid="" wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
# The server picks a free display number and writes it to fd 5.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$scratch/display" 2>/dev/null &
xvfb_pid=$!
# The number is written once the server takes connections; a server that ended writes none.
await 60 eval '[ -s "$scratch/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null' || true
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
HOME="$scratch" openbox --startup "touch $scratch/wm-ready" >/dev/null 2>&1 &
wm_pid=$!
# openbox runs its start-up command once it manages the screen.
await 60 eval '[ -e "$scratch/wm-ready" ] || ! kill -0 "$wm_pid" 2>/dev/null' || true
[ -e "$scratch/wm-ready" ] || { echo "openbox did not start" >&2; exit 1; }
QT_QPA_PLATFORM=xcb "$@"
