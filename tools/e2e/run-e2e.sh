#!/usr/bin/env bash
# The main road end to end under Wine: the phone test peer (native) streams to olvo-feeder, the feeder writes the
# camera section, and the camera host plays the camera library's offered types as an application would.
#
#   tools/e2e/run-e2e.sh [--tls] NATIVE_BUILD WINDOWS_BUILD [OUT_DIR]
#
# --tls adds a pairing and a paired session over TLS 1.2 (Wine's Schannel has no TLS 1.3). It needs a PC identity
# that the feeder can make: under Wine 8, whose NCrypt has no ECDSA keys, it cannot, so ctest runs the plain
# phases (the connection manager's TLS roads under Wine are tools/connect-check's).
#
# Runs with a Wine server already up (scripts/test starts one; by hand: source scripts/lib/wine.sh and call
# olvo_wine_start first). Every process it starts it stops again, by its own PID. Logs and the host's reports stay
# in OUT_DIR (default WINDOWS_BUILD/e2e). Exit 0 when every check held; otherwise the failed checks are printed.
#
# Without the camera host, the section side is read by olvo-section-reader (camera mode, stamped pictures) in its
# place: that covers the stamps and the in-use event, not the offered types or the waiting picture.
#
# The feeder decodes on the GPU (Wine 10's decoder transform is D3D11-aware), but in phase 2, which keeps
# --software tested. Phases 4 and 5 use the section reader in any case: a phone turned mid-stream, and a
# phone that reconnects again and again, whose every picture must carry its own connection's stamp.
set -uo pipefail

tls=0
if [[ ${1:-} == --tls ]]; then
  tls=1
  shift
fi
native=${1:?native build dir}
windows=${2:?windows build dir}
out=${3:-$windows/e2e}

sim="$native/tools/phone-sim/olvo-phone-sim"
wine="$windows/wine-run"
feeder="$windows/bin/olvo-feeder.exe"
host="$windows/tools/vcam-host/olvo-vcam-host.exe"
library="$windows/bin/olvo_vcam.dll"
reader="$windows/tools/section-reader/olvo-section-reader.exe"

# A picture stays on the camera at most this long after the phone's last frame before the waiting picture shows
# (the feeder's waiting picture is due 2 s after the last video frame; the rest is slack for a loaded machine), in
# 100 ns units as the host reports.
waiting_limit_hns=${OLVO_E2E_WAITING_LIMIT_HNS:-50000000}
samples_per_type=${OLVO_E2E_SAMPLES:-30}
pace_ms=33
# Frame numbers below this are a new connection's first second.
new_connection_frames=30

rm -rf "$out"
mkdir -p "$out"
failures=0
started=()

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

stop_all() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null
  done
  started=()
}
trap stop_all EXIT

# stop_one PID [SIGNAL]
stop_one() {
  local pid=$1 rest=() p
  kill "-${2:-TERM}" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  for p in "${started[@]}"; do [[ $p == "$pid" ]] || rest+=("$p"); done
  started=("${rest[@]}")
}

# wait_for FILE PATTERN SECONDS: bounded polling of a log another process writes.
wait_for() {
  local file=$1 pattern=$2 deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# start_phone LOG ARGS...: the peer on a free loopback port; sets phone_pid and phone_port.
start_phone() {
  local log=$1
  shift
  "$sim" "$@" >"$log" 2>&1 &
  phone_pid=$!
  started+=("$phone_pid")
  if ! wait_for "$log" '^listening port=' 20; then
    fail "the phone test peer did not start (see $log)"
    return 1
  fi
  phone_port=$(sed -n 's/^listening port=\([0-9]*\).*/\1/p' "$log" | head -n 1)
}

# start_feeder LOG ARGS...: sets feeder_pid.
start_feeder() {
  local log=$1
  shift
  "$wine" "$feeder" "$@" >"$log" 2>&1 &
  feeder_pid=$!
  started+=("$feeder_pid")
}

# check_report REPORT NAME [fresh] [stop]: the host's report of one run.
#  - every start sets the in-use event and every stop clears it;
#  - stamped frames never go backwards within a connection: a number may go back only to the first second of a
#    new connection (the phone numbers each connection's frames from 0);
#  - a lone unstamped sample between frames that go on is a torn or blank picture (the waiting picture, once it
#    shows, stays until video comes back);
#  - some types received video, and several types were played;
#  - fresh: the first picture is the waiting picture (nothing was published on this section yet, or too long ago);
#  - stop: the phone stopped during the run; the waiting picture came within the limit after the last new frame,
#    and video came back after it (the phone returned).
# The samples are taken in one sequence across the types, so frames and gaps are followed across type changes.
check_report() {
  local report=$1 name=$2 fresh='' stop=''
  shift 2
  for flag in "$@"; do
    case $flag in
      fresh) fresh=1 ;;
      stop) stop=1 ;;
    esac
  done
  if [[ ! -s $report ]]; then
    fail "$name: the camera host wrote no report"
    return
  fi
  grep -q '^done' "$report" || fail "$name: the camera host did not finish ($report)"
  if grep -q '^error ' "$report"; then
    grep '^error ' "$report" | while read -r line; do echo "FAIL: $name: host $line"; done
    failures=$((failures + 1))
  fi
  local problems
  problems=$(awk -v limit="$waiting_limit_hns" -v fresh="$fresh" -v stop="$stop" -v restart_below="$new_connection_frames" '
    BEGIN { last = -1 }
    $1 == "type" { types++ }
    $1 == "in-use" {
      uses++
      due = uses % 2
      if ($2 != due) printf "in-use %s where %d was due (after %s)\n", $2, due, due ? "a start" : "a stop"
    }
    $1 == "sample" {
      type = $2; t = $4; f = $6
      if (!samples++ && f != "-" && fresh) print "the first picture was video, not the waiting picture"
      if (f == "-") {
        if (last >= 0 && !gap) {
          gap = 1; gap_len = 0; gap_from = last; waited++
          if (t - last_new_t > limit)
            printf "type %s: the waiting picture came %.1f s after the last new frame\n", type, (t - last_new_t) / 1e7
        }
        gap_len++
        next
      }
      video++
      if (gap) {
        if (gap_len == 1 && f + 0 >= gap_from) printf "type %s: an unstamped picture between frames %d and %s\n", type, gap_from, f
        gap = 0; after_gap++
      }
      if (last >= 0 && f + 0 < last && f + 0 >= restart_below) printf "type %s: frame %s after frame %d\n", type, f, last
      if (f + 0 != last) last_new_t = t
      last = f + 0
    }
    END {
      if (types < 2) printf "%d offered types played, several expected\n", types
      if (video == 0) print "no video reached the host"
      if (stop && !waited) print "the waiting picture did not come after the phone stopped"
      if (stop && waited && !after_gap) print "no video after the waiting picture: the phone came back, the camera did not"
    }' "$report")
  if [[ -n $problems ]]; then
    while read -r line; do echo "FAIL: $name: $line"; done <<<"$problems"
    failures=$((failures + 1))
  fi
}

# camera_start NAME: one application session of the camera in the background; sets host_pid.
camera_start() {
  local name=$1
  mkdir -p "$out/$name"
  "$wine" "$host" "$library" "$out/$name" "$samples_per_type" "$pace_ms" >"$out/$name.log" 2>&1 &
  host_pid=$!
  started+=("$host_pid")
}

# camera_end NAME FLAGS...: waits for the host of camera_start and checks its report.
camera_end() {
  local name=$1
  shift
  wait "$host_pid" 2>/dev/null
  local rest=() p
  for p in "${started[@]}"; do [[ $p == "$host_pid" ]] || rest+=("$p"); done
  started=("${rest[@]}")
  check_report "$out/$name/report.txt" "$name" "$@"
}

# camera NAME FLAGS...: one application session of the camera, by the host or else the section reader.
camera() {
  local name=$1
  if [[ -x $host ]]; then
    camera_start "$name"
    camera_end "$@"
  elif ! "$wine" "$reader" camera --stamped --frames 60 --seconds 60 >"$out/$name.log" 2>&1; then
    fail "$name: the section reader did not get 60 good stamped pictures in order ($out/$name.log)"
  fi
}

# report_shows REPORT WHAT SECONDS: bounded polling of a running host's report for "video" (a stamped sample)
# or "waiting" (an unstamped sample after a stamped one).
report_shows() {
  local report=$1 what=$2 deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    awk -v what="$what" '$1 == "sample" { if ($6 != "-") { v = 1; if (what == "video") found = 1 }
      else if (v && what == "waiting") found = 1 } END { exit !found }' "$report" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# demand_count LOG WANTED: how many DEMANDs with that flag the phone has received.
demand_count() { grep -c "recv DEMAND wanted=$2" "$1" 2>/dev/null || true; }

# video_unwanted LOG: bounded wait until the last DEMAND that the phone received says video is not wanted.
video_unwanted() {
  local deadline=$((SECONDS + 15))
  while ((SECONDS < deadline)); do
    grep 'recv DEMAND' "$1" 2>/dev/null | tail -n 1 | grep -q 'wanted=0' && return 0
    sleep 0.2
  done
  return 1
}

[[ -x $sim ]] || { echo "no phone test peer at $sim"; exit 1; }
[[ -x $feeder ]] || { echo "no olvo-feeder at $feeder"; exit 1; }

# 1. Plain TCP, a camera opened for the first time. The phone streams 150 frames per connection, says BYE and
# serves the next one; the feeder is back within about a second, too soon for its waiting picture (due after 2 s
# without video), so the frames of the next connection simply follow.
start_phone "$out/phone.log" --port 0 --frames 150 || exit 1
start_feeder "$out/feeder-1.log" --host 127.0.0.1 --port "$phone_port" --plain --events
wait_for "$out/feeder-1.log" '"event"' 30 || fail "the feeder wrote no event line ($out/feeder-1.log)"
grep -q '^Decoder: hardware, ' "$out/feeder-1.log" || fail "the feeder did not decode on the GPU ($out/feeder-1.log)"
(($(demand_count "$out/phone.log" 1) == 0)) || fail "the feeder asked for video before any application did"
camera camera-1 fresh
(($(demand_count "$out/phone.log" 1) > 0)) || fail "the in-use event did not make the feeder ask for video"
video_unwanted "$out/phone.log" || fail "video was still wanted after the application stopped"

# 2. A feeder restart (ended hard, as a crash would) leaves no stuck camera. The section went with its last
# holder, so the next application's camera makes a new one and starts with the waiting picture again.
stop_one "$feeder_pid" KILL
start_feeder "$out/feeder-2.log" --host 127.0.0.1 --port "$phone_port" --plain --software --events
camera camera-2 fresh
grep -q '^Decoder: software$' "$out/feeder-2.log" || fail "--software did not give the software decoder"

# 3. The phone goes away while an application watches and comes back on the same port, to the same feeder: the
# waiting picture follows within the limit, and the feeder finds the phone again. This camera process comes
# after the one that made the exchange objects, which the feeder has kept: it must still be able to tell the
# feeder that it is in use.
if [[ -x $host ]]; then
  camera_start camera-3
  report_shows "$out/camera-3/report.txt" video 30 || fail "camera-3: no video before the phone stopped"
  stop_one "$phone_pid"
  report_shows "$out/camera-3/report.txt" waiting 15 || fail "camera-3: no waiting picture after the phone stopped"
  start_phone "$out/phone-2.log" --port "$phone_port" || exit 1
  camera_end camera-3 stop
  (($(demand_count "$out/phone-2.log" 1) > 0)) || fail "the returning phone was never asked for video"
else
  stop_one "$phone_pid"
  start_phone "$out/phone-2.log" --port "$phone_port" || exit 1
  camera camera-3
fi
stop_all

# 4. A phone turned mid-stream: 45 landscape frames, then portrait ones from an IDR of the new size after a new
# STREAM_CONFIG. The feeder sets its decoder up for the new size; every later picture must be a portrait one with
# its own frame's stamp (the reader needs 80 good ones of the 120, so most of the portrait ones).
start_phone "$out/phone-turn.log" --port 0 --once --turn-at 45 --frames 120 || exit 1
start_feeder "$out/feeder-turn.log" --host 127.0.0.1 --port "$phone_port" --plain --events
if ! "$wine" "$reader" camera --stamped --portrait-from 45 --frames 80 --seconds 60 >"$out/turn.log" 2>&1; then
  fail "turned phone: the camera did not get 80 good pictures of both sizes ($out/turn.log)"
fi
stop_all

# 5. Reconnects: the phone says BYE after every 30 frames and takes the next connection. No picture of an earlier
# connection may reach the camera (the reader checks each one's stamp against its number, numbers starting
# again with every connection), and each connection's decoder lag is that of its own frames, however the
# decoder stamps its pictures after the flush between connections.
start_phone "$out/phone-again.log" --port 0 --frames 30 || exit 1
start_feeder "$out/feeder-again.log" --host 127.0.0.1 --port "$phone_port" --plain --events
if ! "$wine" "$reader" camera --stamped --reconnects --frames 120 --seconds 90 >"$out/again.log" 2>&1; then
  fail "reconnects: the camera did not get 120 good pictures of their own connections ($out/again.log)"
fi
stop_all
connections=$(grep -c '^decoder lag' "$out/feeder-again.log")
((connections >= 3)) || fail "reconnects: $connections connection summaries, several expected ($out/feeder-again.log)"
# "decoder lag  avg A ms, max M ms": a lag of a quarter second is no low-latency decoding.
awk '/^decoder lag/ { if ($7 + 0 > 250) { print; bad = 1 } } END { exit bad }' "$out/feeder-again.log" >"$out/lag.txt" ||
  fail "reconnects: a connection's decoder lag over 250 ms: $(tr '\n' ' ' <"$out/lag.txt")"

# 6. TLS 1.2 (Wine's Schannel has no TLS 1.3): the feeder pairs with a phone that is started with its pairing
# code, on a port the feeder already tries (a free one, found by a plain peer that is stopped again).
if ((tls && failures == 0)); then
  start_phone "$out/phone-probe.log" --port 0 || exit 1
  tls_port=$phone_port
  stop_one "$phone_pid"
  start_feeder "$out/feeder-tls.log" --host 127.0.0.1 --port "$tls_port" --pair --events
  if wait_for "$out/feeder-tls.log" '"pairing_code"' 60; then
    uri=$(sed -n 's/.*"uri":"\([^"]*\)".*/\1/p' "$out/feeder-tls.log" | head -n 1)
    start_phone "$out/phone-tls.log" --port "$tls_port" --tls12 --state "$out/phone.state" --pair "$uri" || exit 1
    wait_for "$out/phone-tls.log" 'recv HELLO' 60 || fail "TLS: the feeder did not reach the phone"
    camera camera-tls
  else
    fail "TLS: the feeder showed no pairing code ($out/feeder-tls.log)"
  fi
  stop_all
fi

if ((failures > 0)); then
  echo "$failures check(s) failed; logs in $out"
  exit 1
fi
echo "end to end OK; logs in $out"
