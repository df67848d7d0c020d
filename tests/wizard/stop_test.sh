#!/usr/bin/env bash
# The real wizard on a private X server (run through with_window_manager.sh) stopped in the middle of
# a download that a loopback peer trickles and would never finish: by SIGTERM, SIGINT and SIGHUP (exit
# 143, 130, 129), by its close box (Alt+F4 through the window manager, exit 0) and by its display
# going away. Each time the download is stopped and the run log ends with its closing line. And
# SIGTERM while the start-up error box shows.
# usage: stop_test.sh WIZARD      (exits 77, skipped, without xdotool)
set -euo pipefail
wizard=$1
command -v xdotool >/dev/null || exit 77
. "$(dirname "$0")/../support/await.sh"
scratch=$(mktemp -d)
peer_pid="" wizard_pid="" own_x_pid=""
cleanup() {
  for pid in $wizard_pid $own_x_pid $peer_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# The peer: answers any request at once with a head, then one byte every 100 ms for good. It
# touches a file per request, so that the test knows the download has begun.
cat >"$scratch/peer.py" <<'PY'
import os, socket, sys, threading, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
def answer(conn, n):
    conn.recv(65536)
    open(os.path.join(sys.argv[1], "request%d" % n), "w").close()
    try:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n")
        while True:
            conn.sendall(b" ")
            time.sleep(0.1)
    except OSError:
        pass
n = 0
while True:
    conn, _ = server.accept()
    n += 1
    threading.Thread(target=answer, args=(conn, n), daemon=True).start()
PY
mkdir -p "$scratch/requests"
/usr/bin/python3 "$scratch/peer.py" "$scratch/requests" >"$scratch/port" &
peer_pid=$!
await 60 eval '[ -s "$scratch/port" ]' || { echo "the peer did not start" >&2; exit 1; }
port=$(cat "$scratch/port")

failures=0
fail() { echo "FAIL [$1]: $2" >&2; failures=$((failures + 1)); }

# The wizard's visible window, in $window, once it shows (false until then).
shows() {
  window=$(xdotool search --onlyvisible --pid "$wizard_pid" 2>/dev/null | head -n1 || true)
  [ -n "$window" ]
}

# Starts the wizard with its catalogue fetched through the peer as proxy, presses Next and waits
# for the download to reach the peer.
start_download() {
  rm -rf "$scratch/tmp" "$scratch/requests"/*
  mkdir -p "$scratch/tmp"
  TMPDIR="$scratch/tmp" LC_ALL=C.UTF-8 http_proxy="127.0.0.1:$port" QT_QPA_PLATFORM=xcb "$wizard" \
    >"$scratch/out" 2>&1 &
  wizard_pid=$!
  await 60 shows || { echo "the wizard's window did not appear" >&2; exit 1; }
  # A key that comes before the window takes input is lost: typed again until the download has
  # begun (during the download the window takes no key).
  local end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
    await 2 eval '[ -n "$(ls -A "$scratch/requests")" ]' && return 0
  done
  echo "the download did not begin" >&2
  exit 1
}

# Waits for the wizard to end; checks its exit code and the log's last lines.
expect_end() {
  local name=$1 code=$2 reason=$3 rc=0
  wait "$wizard_pid" || rc=$?
  wizard_pid=""
  [ "$rc" = "$code" ] || fail "$name" "exit $rc, expected $code"
  local log="$scratch/tmp/Ulvenor.log"
  [ "$(tail -n1 "$log" | tr -d '\r' | cut -d' ' -f2-)" = "Закрытие приложения" ] ||
    fail "$name" "no closing line: $(cat "$log")"
  if [ -n "$reason" ]; then
    grep -q " $reason"$'\r'"\$" "$log" || fail "$name" "no line '$reason': $(cat "$log")"
  fi
  if grep -q "Ошибка" "$log"; then fail "$name" "a result line after the stop: $(cat "$log")"; fi
}

for case in TERM:143 INT:130 HUP:129; do
  start_download
  kill -"${case%%:*}" "$wizard_pid"
  expect_end "SIG${case%%:*}" "${case##*:}" "Stopped by SIG${case%%:*}."
done

start_download
xdotool windowfocus --sync "$window" key alt+F4
expect_end "close box" 0 "Stopped: the window was closed."

# A signal while the start-up error box shows (a license.txt that cannot be read: here a folder of
# that name beside a copy of the program): the box goes, and the log gets the reason and its
# closing line.
mkdir -p "$scratch/bin/license.txt" "$scratch/tmp"
rm -rf "$scratch/tmp"/*
cp "$wizard" "$scratch/bin/ulvenor"
TMPDIR="$scratch/tmp" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$scratch/bin/ulvenor" >"$scratch/out" 2>&1 &
wizard_pid=$!
await 60 shows || fail "start-up box" "no window appeared"
kill -TERM "$wizard_pid"
expect_end "SIGTERM on the start-up error box" 143 "Stopped by SIGTERM."

# The display goes away: a server of this case's own, stopped in the middle of the download. The
# toolkit then ends the process with exit() from inside its event loop, leaving its own objects
# allocated: a leak checker (a sanitizer build) has nothing to say about the program here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0"
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$scratch/display" 2>/dev/null &
own_x_pid=$!
await 60 eval '[ -s "$scratch/display" ]' || { echo "the second Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$scratch/display")"
export DISPLAY
start_download
kill "$own_x_pid"
wait "$own_x_pid" 2>/dev/null || true
own_x_pid=""
expect_end "display gone" 1 ""

[ "$failures" = 0 ]
