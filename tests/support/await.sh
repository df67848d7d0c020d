# Waiting in the tests' shell scripts for what they need rather than for a fixed time. Sourced.
# await SECONDS COMMAND...: runs COMMAND until it succeeds (status 0), at most every 0.1 s, or until
# SECONDS have passed (status 1). The bounds are generous: only a fault reaches them, however busy
# the machine.
await() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
