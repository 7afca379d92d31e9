# Sourced by the drivers that run a Wine program against the phone test peer (tools/*/run-*-checks.sh); they set
# sim to the peer's path first.
#
# phone_peer_start LOG PORT ARGS...: starts the peer for one connection on loopback port PORT (0: a free one),
# its output in LOG. Sets peer_pid, and port once the peer listens (empty when it has not within about 10 s).
phone_peer_start() {
  peer_log="$1"
  peer_want="$2"
  shift 2
  "$sim" --port "$peer_want" --once "$@" >"$peer_log" 2>&1 &
  peer_pid=$!
  port=""
  peer_tries=0
  while [ -z "$port" ] && [ "$peer_tries" -lt 200 ]; do
    port=$(sed -n 's/.*listening port=\([0-9][0-9]*\).*/\1/p' "$peer_log" | head -n 1)
    [ -n "$port" ] || { peer_tries=$((peer_tries + 1)); sleep 0.05; }
  done
}

# phone_peer_end PID: the peer ends after its one connection; one still there after about 2 s is stopped.
phone_peer_end() {
  peer_tries=0
  while kill -0 "$1" 2>/dev/null && [ "$peer_tries" -lt 40 ]; do
    peer_tries=$((peer_tries + 1))
    sleep 0.05
  done
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
