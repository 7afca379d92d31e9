#!/bin/sh
# Runs each session scenario against its own phone test peer on a free loopback port:
# run-session-checks.sh <phone-sim> <wine-run> <olvo-session-check.exe> <work dir>
# The peer's log shows what the feeder's session sent; only the peers started here are stopped here.
set -u
. "$(dirname "$0")/../lib/phone-peer.sh"
sim="$1"
wine_run="$2"
check="$3"
work="$4"
mkdir -p "$work"
failed=0

expect_log() {  # scenario, log file, text, minimum count
  n=$(grep -c -F -- "$3" "$2")
  if [ "$n" -lt "$4" ]; then
    echo "CHECK FAILED ($1): the phone received \"$3\" $n times, expected at least $4"
    failed=1
  fi
}

run() {  # scenario, peer arguments...
  name="$1"
  shift
  log="$work/$name.log"
  rm -f "$log"
  phone_peer_start "$log" 0 "$@"
  peer=$peer_pid
  if [ -z "$port" ]; then
    echo "CHECK FAILED ($name): the phone test peer did not start"
    cat "$log"
    kill "$peer" 2>/dev/null
    wait "$peer" 2>/dev/null
    failed=1
    return
  fi
  if ! "$wine_run" "$check" "$port" "$name"; then failed=1; fi
  phone_peer_end "$peer"
  expect_log "$name" "$log" "recv HELLO" 1
}

run stream
expect_log stream "$work/stream.log" "recv DEMAND wanted=1 1920x1080@30" 1
expect_log stream "$work/stream.log" "recv PING" 4
expect_log stream "$work/stream.log" "recv SET_SETTING 1=choice:1" 1
expect_log stream "$work/stream.log" "recv BYE reason=1" 1
run quit-unpaired
expect_log quit-unpaired "$work/quit-unpaired.log" "recv BYE reason=3" 1
run quit-unpaired-plain
expect_log quit-unpaired-plain "$work/quit-unpaired-plain.log" "recv BYE reason=1" 1
run frame-gap --fault frame-gap --fault-at 10
run silent-after-hello --fault silent-after-hello
for fault in bad-reserved out-of-order truncated; do
  run "$fault" --fault "$fault" --fault-at 5
  expect_log "$fault" "$work/$fault.log" "recv BYE reason=4" 1
done
run close-mid-frame --fault close-mid-frame --fault-at 5
run bye-removed --fault bye-removed --fault-at 5
run background --frames 20 --bye 2
run busy --busy "Other PC"

# A TLS phone takes the plain HELLO for a broken handshake and closes: nothing of the session reaches it.
name=tls-peer
log="$work/$name.log"
rm -f "$log" "$work/phone-state"
"$sim" --port 0 --once --tls12 --state "$work/phone-state" >"$log" 2>&1 &
peer=$!
port=""
tries=0
while [ -z "$port" ] && [ "$tries" -lt 200 ]; do
  port=$(sed -n 's/.*listening port=\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
  [ -n "$port" ] || { tries=$((tries + 1)); sleep 0.05; }
done
if [ -n "$port" ]; then
  if ! "$wine_run" "$check" "$port" "$name"; then failed=1; fi
else
  echo "CHECK FAILED ($name): the phone test peer did not start"
  failed=1
fi
kill "$peer" 2>/dev/null
wait "$peer" 2>/dev/null

[ "$failed" -eq 0 ] && echo "all session checks passed"
exit "$failed"
