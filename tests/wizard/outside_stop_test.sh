#!/usr/bin/env bash
# The real wizard on a private X server (run through with_window_manager.sh) stopped while it waits
# on an outside party that never answers: a navigator's drive whose reads never answer (a FUSE file
# system shown as gvfs shows an MTP device, in a mount namespace of the test's own) during the
# search, the desktop's proxy lookup (a PAC file on a loopback server that reads the request and
# never answers) and the system bus (a socket that takes the connection and never says a word). The
# window goes and the program ends within a second (at once on a second signal), and the run log
# keeps the stop's reason and its closing line. Prints the time from the stop to the end of each row.
# usage: outside_stop_test.sh WIZARD HUNG_DRIVE_PY    (exits 77, skipped, without xdotool)
set -euo pipefail
wizard=$(realpath "$1")
hung_drive=$(realpath "$2")
command -v xdotool >/dev/null || exit 77
. "$(dirname "$(realpath "$0")")/../support/await.sh"

# The drive rows need a mount namespace of their own: the script runs again inside one.
if [ -z "${ULVENOR_OWN_MOUNTS:-}" ]; then
  if unshare -m --propagation private true 2>/dev/null; then
    ULVENOR_OWN_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
  fi
  ULVENOR_OWN_MOUNTS=0
fi
drive_rows=yes
if [ "$ULVENOR_OWN_MOUNTS" != 1 ] || [ ! -c /dev/fuse ] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
  [ "${CI:-}" = true ] && { echo "FAIL (CI=true): no mount namespace, FUSE or python3-fusepy" >&2; exit 1; }
  echo "skipped: the hung drive rows (no mount namespace, FUSE or python3-fusepy here)" >&2
  drive_rows=no
fi

scratch=$(mktemp -d)
party_pids="" wizard_pid="" drive_pid=""
cleanup() {
  for pid in $wizard_pid $party_pids; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$drive_pid" ]; then
    umount -l "$scratch/gvfs" 2>/dev/null || true
    kill -9 "$drive_pid" 2>/dev/null || true
    wait "$drive_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The parties: `catalogue` answers every request with a catalogue, MARK created once it has;
# `silent-http` reads a request, creates MARK and never answers; `silent-bus` listens on an abstract socket, creates MARK when a
# connection waits and never accepts it.
cat >"$scratch/party.py" <<'PY'
import os, select, socket, sys, threading, time
mode, out = sys.argv[1], sys.argv[2]
CATALOGUE = (b'<?xml version="1.0" encoding="UTF-8"?>\n<updatelist isotime="2024-05-06T07:08:09">\n'
             b'  <product id="200"><region>R</region><version>1</version><url>http://u/</url>'
             b'<infourl>http://i/</infourl></product>\n</updatelist>\n')
def mark():
    open(sys.argv[3], "w").close()
if mode == "silent-bus":
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind("\0" + out)
    server.listen(8)
    select.select([server], [], [])
    mark()
    while True:
        time.sleep(3600)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
with open(out, "w") as f:
    f.write(str(server.getsockname()[1]))
def answer(conn):
    conn.recv(65536)
    if mode == "catalogue":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(CATALOGUE) + CATALOGUE)
        conn.close()
        mark()
        return
    mark()
    while True:
        time.sleep(3600)
while True:
    conn, _ = server.accept()
    threading.Thread(target=answer, args=(conn,), daemon=True).start()
PY

# Starts a party; sets $port for the HTTP ones.
start_party() {
  local mode=$1 out=$2 mark=${3:-}
  rm -f "$out"
  /usr/bin/python3 "$scratch/party.py" "$mode" "$out" "$mark" &
  party_pids="$party_pids $!"
  if [ "$mode" != silent-bus ]; then
    await 60 eval '[ -s "$out" ]' || { echo "the party $mode did not start" >&2; exit 1; }
    port=$(cat "$out")
  fi
}

failures=0
fail() { echo "FAIL [$1]: $2" >&2; failures=$((failures + 1)); }

# Starts the wizard with the environment given.
start_wizard() {
  rm -rf "$scratch/tmp"
  mkdir -p "$scratch/tmp"
  env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY \
    TMPDIR="$scratch/tmp" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb HOME="$scratch" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-bus" "$@" "$wizard" >"$scratch/out" 2>&1 &
  wizard_pid=$!
  window=""
  await 60 shows || { echo "the wizard's window did not appear: $(cat "$scratch/out")" >&2; exit 1; }
}

# The wizard's visible window, in $window, once it shows (false until then).
shows() {
  window=$(xdotool search --onlyvisible --pid "$wizard_pid" 2>/dev/null | head -n1 || true)
  [ -n "$window" ]
}

# Types KEYS into the window until MARK exists (MARK removed first): keys that come before the
# window takes input are lost, and while it waits on the party it takes none.
press_until() {
  local mark=$1 keys=$2 end=$((SECONDS + 60))
  rm -f "$mark"
  while [ "$SECONDS" -lt "$end" ]; do
    # shellcheck disable=SC2086
    xdotool windowfocus --sync "$window" key $keys 2>/dev/null || true
    await 2 eval '[ -e "$mark" ]' && return 0
  done
  echo "the wizard never waited on the party: $(cat "$scratch/tmp/Ulvenor.log" 2>/dev/null)" >&2
  exit 1
}

# Stops the wizard by `how` (close or TERM), waits at most 10 s for it to end (it ends within a
# second; the rest is for a busy machine), prints the time from the stop to the end, and checks its
# exit code and the log's last lines.
stop_and_expect() {
  local name=$1 how=$2 code reason rc=0 start end
  case $how in
    close) code=0 reason="Stopped: the window was closed." ;;
    TERM) code=143 reason="Stopped by SIGTERM." ;;
    # A second signal within the stop's grace ends the program at once with its own code, and
    # the first one's reason all the same. Two signals waiting together are taken lowest first:
    # SIGINT is the first request whichever order they arrive in.
    INT+TERM) code=143 reason="Stopped by SIGINT." ;;
  esac
  start=$(date +%s%N)
  case $how in
    close) xdotool windowfocus --sync "$window" key alt+F4 ;;
    TERM) kill -TERM "$wizard_pid" ;;
    INT+TERM) kill -INT "$wizard_pid" && kill -TERM "$wizard_pid" ;;
  esac
  local until=$((SECONDS + 10))
  while kill -0 "$wizard_pid" 2>/dev/null && [ "$SECONDS" -lt "$until" ]; do sleep 0.01; done
  end=$(date +%s%N)
  if kill -0 "$wizard_pid" 2>/dev/null; then
    fail "$name" "still running 10 s after the stop"
    kill -9 "$wizard_pid" 2>/dev/null || true
  fi
  wait "$wizard_pid" || rc=$?
  wizard_pid=""
  echo "stop to end ($name): $(((end - start) / 1000000)) ms"
  [ "$rc" = "$code" ] || fail "$name" "exit $rc, expected $code"
  local log="$scratch/tmp/Ulvenor.log"
  [ "$(tail -n1 "$log" | tr -d '\r' | cut -d' ' -f2-)" = "Закрытие приложения" ] ||
    fail "$name" "no closing line: $(cat "$log")"
  grep -q " $reason"$'\r'"\$" "$log" || fail "$name" "no line '$reason': $(cat "$log")"
}

# The hung drive: listed (the catalogue comes through a loopback proxy), chosen, and its map file's
# read never answers.
if [ "$drive_rows" = yes ]; then
  start_party catalogue "$scratch/catalogue-port" "$scratch/catalogue-served"
  mkdir -p "$scratch/gvfs"
  HUNG_DRIVE_WAITING="$scratch/drive-waits" /usr/bin/python3 "$hung_drive" "$scratch/gvfs" read never gvfs &
  drive_pid=$!
  await 60 eval 'grep -q " $scratch/gvfs " /proc/self/mountinfo' || { echo "the drive was not mounted" >&2; exit 1; }
  for how in close TERM; do
    start_wizard http_proxy="127.0.0.1:$port"
    press_until "$scratch/catalogue-served" Return
    # The device page: the arrow chooses the drive, Enter presses Next, and the search begins.
    press_until "$scratch/drive-waits" "Down Return"
    stop_and_expect "hung drive, search, $how" "$how"
  done
fi

# The proxy lookup: GNOME's settings (the GSettings keyfile back end) name a PAC file that never comes.
start_party silent-http "$scratch/pac-port" "$scratch/pac-asked"
mkdir -p "$scratch/config/glib-2.0/settings"
printf "[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:%s/proxy.pac'\nignore-hosts=[]\n" "$port" \
  >"$scratch/config/glib-2.0/settings/keyfile"
start_wizard XDG_CONFIG_HOME="$scratch/config" GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME \
  DESKTOP_SESSION=gnome
press_until "$scratch/pac-asked" Return
stop_and_expect "proxy lookup, download, close" close

# The system bus: the listing's connection waits in its backlog.
bus="ulvenor-silent-bus-$$"
start_party silent-bus "$bus" "$scratch/bus-asked"
start_wizard DBUS_SYSTEM_BUS_ADDRESS="unix:abstract=$bus"
press_until "$scratch/bus-asked" Return
stop_and_expect "system bus, listing, close" close
# Again on a bus of its own (a party marks its first connection only), stopped by two signals.
start_party silent-bus "$bus-2" "$scratch/bus-2-asked"
start_wizard DBUS_SYSTEM_BUS_ADDRESS="unix:abstract=$bus-2"
press_until "$scratch/bus-2-asked" Return
stop_and_expect "system bus, listing, second signal" INT+TERM

[ "$failures" = 0 ]
