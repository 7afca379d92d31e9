#!/bin/sh
# The connection manager's TLS roads against phone test peers, each on a free loopback port:
# run-connect-checks.sh <phone-sim> <wine-run> <olvo-connect-check.exe> <work dir>
# 1. a paired phone that knows this PC: a TLS 1.2 session until the run's deadline, exit 0;
# 2. a phone that this PC has not paired: exit 3 after the handshake;
# 3. pairing: a phone that does not know this PC refuses it, the feeder shows its pairing code as an event line,
#    a second peer on the same port takes that code and proves it, and the feeder stores that phone.
# Only the peers started here are stopped here.
set -u
. "$(dirname "$0")/../lib/phone-peer.sh"
sim="$1"
wine_run="$2"
check="$3"
work="$4"
rm -rf "$work"
mkdir -p "$work"
failed=0
peers=""
feeder=""

fail() {
  echo "CHECK FAILED: $*"
  failed=1
}

stop_started() {
  for p in $peers $feeder; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  peers=""
  feeder=""
}
trap stop_started EXIT

# start NAME PORT ARGS...: a peer that ends after one connection; sets port and phone_pin (empty on failure).
start() {
  name="$1"
  want="$2"
  shift 2
  phone_peer_start "$work/$name.log" "$want" "$@"
  peers="$peers $peer_pid"
  last_peer=$peer_pid
  phone_pin=$(sed -n 's/^phone key pin \([0-9a-f]\{64\}\)$/\1/p' "$work/$name.log" | head -n 1)
  [ -n "$port" ] || { fail "the $name peer did not start"; cat "$work/$name.log"; }
}

# Waits at most 10 s for a process to end.
wait_gone() {
  tries=0
  while kill -0 "$1" 2>/dev/null && [ "$tries" -lt 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
}

expect() {  # log name, text
  grep -q -F -- "$2" "$work/$1.log" || { fail "$1 did not log \"$2\""; cat "$work/$1.log"; }
}

"$wine_run" "$check" certificate "Z:$work/pc.der" >"$work/certificate.log" 2>&1
pc_pin=$(sed -n 's/^pc key pin \([0-9a-f]\{64\}\).*/\1/p' "$work/certificate.log" | head -n 1)
if [ -z "$pc_pin" ]; then
  fail "no test PC certificate"
  cat "$work/certificate.log"
  exit 1
fi
for name in paired unpaired; do
  printf 'olvo-phone-sim state 1\npc %s Olvo test PC\n' "$pc_pin" >"$work/$name.state"
done

# 1. The paired phone.
start paired 0 --tls12 --state "$work/paired.state"
paired_pin="$phone_pin"
"$wine_run" "$check" run "Z:$work/pc.der" --paired "$paired_pin" -- --host 127.0.0.1 --port "$port" --tls \
  --seconds 4 >"$work/paired-feeder.log" 2>&1
wait_gone "$last_peer"
expect paired-feeder "TLS 1.3. This PC's key pin: $pc_pin"
expect paired-feeder "TLS 1.3 handshake in "
expect paired-feeder ". The phone's key pin: $paired_pin"
expect paired-feeder "connected to 127.0.0.1:$port (Ctrl+C stops and prints the summary)"
expect paired-feeder "Phone: Test iPhone"
expect paired-feeder "--- summary ---"
expect paired-feeder "exit code 0"
expect paired "note tls TLSv1.2"
expect paired "recv HELLO"
expect paired "recv BYE reason=1"

# 2. A phone that knows this PC but that this PC has not paired (the store holds only the first phone).
start unpaired 0 --tls12 --state "$work/unpaired.state"
"$wine_run" "$check" run "Z:$work/pc.der" -- --host 127.0.0.1 --port "$port" --tls --seconds 20 \
  >"$work/unpaired-feeder.log" 2>&1
wait_gone "$last_peer"
expect unpaired-feeder "This phone is not paired with this Windows user. Run with --pair to pair it."
expect unpaired-feeder "exit code 3"
grep -q "^stored $phone_pin" "$work/unpaired-feeder.log" && fail "the unpaired phone was stored"
grep -q "^recv HELLO" "$work/unpaired.log" && fail "the feeder spoke to the unpaired phone"

# 3. Pairing. The first peer does not know this PC and refuses it during the handshake.
start stranger 0 --tls12 --state "$work/pairing.state"
pair_port="$port"
stranger="$last_peer"
"$wine_run" "$check" run "Z:$work/pc.der" -- --host 127.0.0.1 --port "$pair_port" --pair --events \
  --seconds 15 >"$work/pairing-feeder.log" 2>&1 &
feeder=$!
uri=""
tries=0
while [ -z "$uri" ] && [ "$tries" -lt 300 ] && kill -0 "$feeder" 2>/dev/null; do
  uri=$(sed -n 's/^@olvo {"event":"pairing_code","text":"\(olvo:[^"]*\)","seconds":120}.*/\1/p' \
    "$work/pairing-feeder.log" | head -n 1)
  [ -n "$uri" ] || { tries=$((tries + 1)); sleep 0.05; }
done
if [ -z "$uri" ]; then
  fail "no pairing_code event"
else
  wait_gone "$stranger"
  # The phone that scanned the code, on the same port; the feeder tries again every second.
  start pairing "$pair_port" --tls12 --state "$work/pairing.state" --pair "$uri"
  pairing_pin="$phone_pin"
fi
wait "$feeder"
feeder=""
expect stranger "note refused"
expect pairing-feeder "Pairing: connecting to the phone first, to see whether it is paired already."
expect pairing-feeder "Paired with the phone (key pin ${pairing_pin:-?}), for this Windows user."
expect pairing-feeder '@olvo {"event":"paired"}'
expect pairing-feeder "exit code 0"
expect pairing-feeder "stored ${pairing_pin:-?}"
expect pairing "recv HELLO"
grep -q "pairing_expired" "$work/pairing-feeder.log" && fail "the pairing code expired"
stop_started

[ "$failed" -eq 0 ] && echo "all connection checks passed"
exit "$failed"
