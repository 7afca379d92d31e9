#!/bin/sh
# olvo-feeder under Wine against the phone test peer over plain TCP on loopback, one peer per scenario:
#   run-feeder-checks.sh <phone-sim> <olvo-feeder-check> <wine-run> <olvo-feeder.exe> <olvo-section-reader.exe> <dir>
# Each scenario leaves its files in <dir>: NAME.peer (what the phone received), NAME.out and NAME.err (the
# feeder's standard output and error), NAME.camera (the camera side) and NAME.csv. Only the processes started
# here are stopped here.
set -u
. "$(dirname "$0")/../lib/phone-peer.sh"
sim="$1"
check="$2"
wine_run="$3"
feeder="$4"
reader="$5"
work="$6"
rm -rf "$work"
mkdir -p "$work"
failed=0
name=""
peer=""
port=""
camera=""
quitting=""

# Whatever a failed scenario left running; only processes started here.
stop_started() {
  for p in $peer $camera $quitting; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
}
trap stop_started EXIT

fail() {
  echo "CHECK FAILED ($name): $*"
  failed=1
}

count() {  # file, text: how many lines hold the text
  grep -c -F -- "$2" "$1" 2>/dev/null || true
}

expect_count() {  # file, text, count
  n=$(count "$1" "$2")
  [ "$n" -eq "$3" ] || fail "$(basename "$1") holds \"$2\" $n times, expected $3"
}

expect_some() {  # file, text
  [ "$(count "$1" "$2")" -gt 0 ] || fail "$(basename "$1") does not hold \"$2\""
}

# Polls until the file holds the text; false after about `tries` * 50 ms.
wait_for() {  # file, text, tries
  tries=0
  while [ "$(count "$1" "$2")" -eq 0 ]; do
    [ "$tries" -lt "$3" ] || return 1
    tries=$((tries + 1))
    sleep 0.05
  done
}

start_peer() {  # peer arguments...; sets peer and port
  phone_peer_start "$work/$name.peer" 0 "$@"
  peer=$peer_pid
  if [ -z "$port" ]; then
    fail "the phone test peer did not start"
    cat "$work/$name.peer"
  fi
}

stop_peer() {
  phone_peer_end "$peer"
  peer=""
}

run_feeder() {  # expected exit code, feeder arguments...
  want="$1"
  shift
  "$wine_run" "$feeder" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  rc=$?
  [ "$rc" -eq "$want" ] || fail "olvo-feeder exited with $rc, expected $want; its error output: $(cat "$work/$name.err")"
}

run_check() {  # checker arguments after the output file...
  if ! "$check" "$work/$name.out" "$@" >"$work/$name.check" 2>&1; then
    sed "s/^/  ($name) /" "$work/$name.check"
    failed=1
  fi
}

connected_line() {
  echo "connected to 127.0.0.1:$port (Ctrl+C stops and prints the summary)"
}

# A plain session with video into the camera: the camera side makes the section as the camera library does and
# checks every frame's stamp and order; the run ends at its deadline.
name=stream
start_peer --size 1920x1080 --fps 30
if [ -n "$port" ]; then
  "$wine_run" "$reader" camera --stamped --frames 90 --seconds 60 </dev/null >"$work/$name.camera" 2>&1 &
  camera=$!
  wait_for "$work/$name.camera" "ready" 400 || fail "the camera side did not start: $(cat "$work/$name.camera")"
  run_feeder 0 --host 127.0.0.1 --port "$port" --seconds 10 --events --csv "Z:$work/$name.csv"
  wait "$camera"
  camera_rc=$?
  camera=""
  [ "$camera_rc" -eq 0 ] || fail "the camera side ended with $camera_rc: $(tail -n 5 "$work/$name.camera")"
  stop_peer
  expect_count "$work/$name.out" "$(connected_line)" 1
  expect_some "$work/$name.peer" "recv DEMAND wanted=1"
  expect_count "$work/$name.peer" "recv BYE reason=1" 1
  expect_some "$work/$name.out" '"camera":true}'  # a "stats" event while the camera side holds the camera
  run_check --events --expect-events connected,phone,session,phone_status,settings,streaming,stats \
    --summaries 1 --stream 1920x1080 --csv "$work/$name.csv" --min-published 90
fi

# Reordered video (two B-frames, pictures sent in decoding order): the decoder gets the SPS as sent and puts the
# pictures back into display order; the feeder says so once. When the phone stops after its 265 frames, Wine's
# transform keeps up to 15 of the last pictures, and the reordering (up to 2 pictures here) holds back more.
name=reordered
start_peer --size 1280x720 --fps 30 --bframes 2 --frames 265 --once
if [ -n "$port" ]; then
  # The camera side holds the camera so that the feeder publishes; under Wine the frame numbers of reordered
  # pictures do not always match their stamps, so its verdict is not asked for here.
  "$wine_run" "$reader" camera --stamped --frames 1000 --seconds 16 </dev/null >"$work/$name.camera" 2>&1 &
  camera=$!
  wait_for "$work/$name.camera" "ready" 400 || fail "the camera side did not start: $(cat "$work/$name.camera")"
  run_feeder 0 --host 127.0.0.1 --port "$port" --seconds 14 --events --csv "Z:$work/$name.csv"
  wait "$camera"
  camera=""
  stop_peer
  expect_count "$work/$name.out" "declares reordering: kept as sent" 1
  expect_count "$work/$name.out" "The phone sends reordered video (B-frames)" 1
  # Per frame, the CSV counts the pictures the decoder gave while it decoded that frame (column 12) and whether
  # one of them reached the camera (the last column).
  decoded=$(awk -F, 'NR > 1 { n += $12 } END { print n + 0 }' "$work/$name.csv")
  published=$(awk -F, 'NR > 1 { n += $NF } END { print n + 0 }' "$work/$name.csv")
  echo "($name) of 265 pictures: $decoded decoded, $published reached the camera"
  [ "$decoded" -ge 248 ] || fail "only $decoded of 265 pictures came out of the decoder"
  [ "$published" -ge 248 ] || fail "only $published of 265 pictures reached the camera"
  run_check --events --csv "$work/$name.csv"
fi

# The phone breaks the protocol: BYE 4 to it, the summary, exit code 2; without --events no event line.
for fault in bad-reserved truncated out-of-order; do
  name="$fault"
  start_peer --fault "$fault"
  [ -n "$port" ] || continue
  run_feeder 2 --host 127.0.0.1 --port "$port" --seconds 30
  stop_peer
  expect_count "$work/$name.peer" "recv BYE reason=4" 1
  expect_count "$work/$name.err" "protocol violation: " 1
  expect_some "$work/$name.err" "; closing"
  run_check --summaries 1
done

# The phone says BYE (it removed this PC) and closes, then is gone: the session's summary, "searching", and
# connection attempts every second that are refused, the error printed once; the deadline ends it with 0. The
# phone closes with the PC's last messages unread, so its close can be a reset, which takes the BYE still
# waiting to be read with it (Wine 10 does that, and so can Windows): the session then ends as a lost
# connection instead, on the same road.
name=closed
start_peer --fault bye-removed
if [ -n "$port" ]; then
  run_feeder 0 --host 127.0.0.1 --port "$port" --seconds 5 --events
  stop_peer
  expect_some "$work/$name.peer" "fault bye-removed"
  expect_count "$work/$name.out" "$(connected_line)" 1
  byes=$(count "$work/$name.out" '@olvo {"event":"bye","reason":3}')
  resets=$(count "$work/$name.out" "connection lost (error 10054, 0x00002746)")
  if [ "$byes" -eq 1 ] && [ "$resets" -eq 0 ]; then
    bye_event=bye,
  elif [ "$byes" -eq 0 ] && [ "$resets" -eq 1 ]; then
    bye_event=""
  else
    fail "$name.out holds $byes BYE events and $resets resets, expected one of them"
    bye_event=bye,
  fi
  expect_count "$work/$name.out" "connection lost" "$resets"
  expect_count "$work/$name.out" '@olvo {"event":"searching"}' 1
  expect_count "$work/$name.out" "cannot connect to 127.0.0.1:$port (Winsock error 10061); is the app open on the phone? Retrying." 1
  run_check --events --expect-events "connected,phone,${bye_event}searching" --summaries 1
fi

# Commands on standard input, with a phone in use by another PC: "set" reaches the phone as SET_SETTING, then
# "quit" ends the session with BYE 1, the summary and exit code 0.
name=quit
start_peer --busy "Other PC"
if [ -n "$port" ]; then
  out="$work/$name.out"
  : >"$out"
  # Each command goes in once the one before has shown its effect; the pipe then closes, and end of input alone
  # stops nothing.
  {
    wait_for "$out" '@olvo {"event":"session","state":3,"pc":"Other PC"}' 600 && echo "set 2 1" &&
      wait_for "$work/$name.peer" "recv SET_SETTING 2=choice:1" 600 && echo quit
  } |
    "$wine_run" "$feeder" --host 127.0.0.1 --port "$port" --events >"$out" 2>"$work/$name.err" &
  quitting=$!
  tries=0
  while kill -0 "$quitting" 2>/dev/null && [ "$tries" -lt 800 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
  if kill -0 "$quitting" 2>/dev/null; then
    fail "olvo-feeder did not stop on \"quit\""
    kill "$quitting" 2>/dev/null
  fi
  wait "$quitting"
  rc=$?
  quitting=""
  [ "$rc" -eq 0 ] || fail "olvo-feeder exited with $rc, expected 0; its error output: $(cat "$work/$name.err")"
  stop_peer
  expect_count "$work/$name.peer" "recv BYE reason=1" 1
  run_check --events --expect-events connected,phone,session --summaries 1
fi

# TLS with no paired phone: the feeder says so, waits without a network until its deadline, and ends with 0.
name=no-phones
run_feeder 0 --unpair-all
run_feeder 0 --tls --events --seconds 2
expect_count "$work/$name.out" "No phone is paired with this Windows user yet. Add one in Olvo on this PC, or run olvo-feeder --pair." 1
run_check --events --expect-events no_phones --summaries 0

# Start-up failures end before any connection.
name=csv-unwritable
port=47800
run_feeder 1 --host 127.0.0.1 --csv "Z:$work/no-such-folder/frames.csv"
expect_count "$work/$name.err" "cannot open Z:$work/no-such-folder/frames.csv" 1

[ "$failed" -eq 0 ] && echo "all feeder checks passed"
exit "$failed"
