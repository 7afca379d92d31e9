#!/bin/sh
# The feeder's TCP and TLS channels against phone test peers, each on a free loopback port:
# run-tls-checks.sh <phone-sim> <wine-run> <olvo-tls-check.exe> <work dir>
# Makes the test PC's certificate, lists its key pin in each TLS peer's state (paired without a pairing code),
# runs the cases under Wine, then checks what each peer saw. Only the peers started here are stopped here.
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

fail() {
  echo "CHECK FAILED: $*"
  failed=1
}

stop_peers() {
  for p in $peers; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  peers=""
}
trap stop_peers EXIT

# start NAME ARGS...: starts a peer that ends after one connection; sets port (empty when it did not start).
start() {
  name="$1"
  shift
  phone_peer_start "$work/$name.log" 0 "$@"
  peers="$peers $peer_pid"
  [ -n "$port" ] || { fail "the $name peer did not start"; cat "$work/$name.log"; }
}

expect_log() {  # name, text
  grep -q -F -- "$2" "$work/$1.log" || { fail "the $1 peer did not log \"$2\""; cat "$work/$1.log"; }
}

"$wine_run" "$check" certificate "Z:$work/pc.der" >"$work/certificate.log" 2>&1
pc_pin=$(sed -n 's/^pc key pin \([0-9a-f]\{64\}\).*/\1/p' "$work/certificate.log" | head -n 1)
if [ -z "$pc_pin" ]; then
  fail "no test PC certificate"
  cat "$work/certificate.log"
  exit 1
fi
for name in tls refusing tls13; do
  printf 'olvo-phone-sim state 1\npc %s Olvo test PC\n' "$pc_pin" >"$work/$name.state"
done

start plain
plain_port="$port"
start tls --tls12 --state "$work/tls.state"
tls_port="$port"
phone_pin=$(sed -n 's/^phone key pin \([0-9a-f]\{64\}\)$/\1/p' "$work/tls.log" | head -n 1)
start refusing --tls12 --state "$work/refusing.state"
refusing_port="$port"
start tls13 --tls12 --state "$work/tls13.state"
tls13_port="$port"
if [ "$failed" -ne 0 ] || [ -z "$phone_pin" ]; then
  fail "the peers did not start"
  exit 1
fi

"$wine_run" "$check" connect "Z:$work/pc.der" "$plain_port" "$tls_port" "$phone_pin" "$refusing_port" \
  "$tls13_port" || failed=1

# Each peer ends after its one connection; one still there after 5 s is stopped.
tries=0
while [ "$tries" -lt 100 ]; do
  running=0
  for p in $peers; do kill -0 "$p" 2>/dev/null && running=1; done
  [ "$running" -eq 1 ] || break
  tries=$((tries + 1))
  sleep 0.05
done
stop_peers

expect_log plain "recv HELLO"
expect_log plain "recv BYE reason=1"
expect_log tls "alpn=olvo/1 pc_pin=$pc_pin"
expect_log tls "note tls TLSv1.2"
expect_log tls "recv HELLO"
expect_log tls "recv PING pc=123456789"
expect_log tls "note session ended: closed"
expect_log refusing "note refused"
grep -q "note tls" "$work/refusing.log" && fail "the handshake with a refused phone completed"
# Where Schannel completes a TLS 1.2 handshake regardless (Wine), the feeder's channel still sends nothing.
grep -q "^recv " "$work/tls13.log" && fail "the TLS 1.3 channel spoke to a TLS 1.2 phone"
grep -q -e "note refused" -e "note session ended" "$work/tls13.log" || fail "the tls13 peer saw no connection"

[ "$failed" -eq 0 ] && echo "all TLS checks passed"
exit "$failed"
