#!/usr/bin/env bash
# Reconnects under Wine, measured (not a test): the phone test peer says BYE after every FRAMES frames and takes
# the next connection, COUNT times; olvo-feeder (on the GPU, or with --software) follows it, and
# olvo-section-reader stands in for the camera's reader, checking that every picture carries its own
# connection's stamp (a picture of an earlier connection labelled with a new one's number is a bad one).
#
#   tools/e2e/reconnects.sh NATIVE_BUILD WINDOWS_BUILD [COUNT [FRAMES [--software]]]   (default 30 60)
#
# Runs with a Wine server already up (source scripts/lib/wine.sh and call olvo_wine_start first; inside the
# Debian 13 root for Wine 10). Prints the reader's tally, the feeder's resident memory (VmRSS of its process,
# sampled every second) at each new connection, and each connection's decoder lag and capture->camera from the
# feeder's summaries. Logs (and the feeder's per-frame CSV, for scripts/latency) stay in WINDOWS_BUILD/reconnects.
set -uo pipefail

native=${1:?native build dir}
windows=${2:?windows build dir}
count=${3:-30}
frames=${4:-60}
decoder_args=()
[[ ${5:-} == --software ]] && decoder_args=(--software)

sim="$native/tools/phone-sim/olvo-phone-sim"
wine="$windows/wine-run"
feeder="$windows/bin/olvo-feeder.exe"
reader="$windows/tools/section-reader/olvo-section-reader.exe"
out="$windows/reconnects"
rm -rf "$out"
mkdir -p "$out"
started=""
# Stops what this script started, by its PIDs.
stop_started() {
  local pid
  for pid in $started; do kill "$pid" 2>/dev/null; done
  for pid in $started; do wait "$pid" 2>/dev/null; done
  started=""
}
trap stop_started EXIT

"$sim" --port 0 --frames "$frames" >"$out/phone.log" 2>&1 &
started="$!"
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening port=\([0-9]*\).*/\1/p' "$out/phone.log")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "the phone test peer did not start"; exit 1; }

# The reader runs until the last connection has begun; its lines are counted then.
"$wine" "$reader" camera --stamped --reconnects --frames $((count * frames * 2)) \
  --seconds $((count * (frames / 30 + 3) + 60)) >"$out/reader.log" 2>&1 &
reader_pid=$!
started+=" $reader_pid"
"$wine" "$feeder" --host 127.0.0.1 --port "$port" --plain --events --csv "Z:$out/frames.csv" \
  "${decoder_args[@]}" </dev/null >"$out/feeder.log" 2>&1 &
feeder_pid=$!
started+=" $feeder_pid"

# Memory at the start of each connection and at the end: one line per sample, "connections rss_kib".
while kill -0 "$reader_pid" 2>/dev/null; do
  connections=$(grep -c '^connected to' "$out/feeder.log")
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$feeder_pid/status" 2>/dev/null)
  echo "$connections ${rss:-0}" >>"$out/memory.txt"
  ((connections > count)) && break
  sleep 1
done
stop_started

echo "decoder: $(grep -m 1 '^Decoder: ' "$out/feeder.log")"
ok=$(tr -d '\r' <"$out/reader.log" | grep -c ' ok$')
echo "reader: $ok pictures of their own connection, $(grep -c ' bad' "$out/reader.log") bad"
grep ' bad' "$out/reader.log" | head -n 5
echo "connections: $(grep -c '^connected to' "$out/feeder.log")"
awk '{ if (!($1 in first)) { first[$1] = $2; order[n++] = $1 } last = $2; if ($2 > max) max = $2 }
  END { for (i = 0; i < n; i++) if (order[i] > 0) printf "connection %d: %.0f MiB at its start\n", order[i], first[order[i]] / 1024
        printf "memory: %.0f MiB at the end, %.0f MiB at most\n", last / 1024, max / 1024 }' "$out/memory.txt"
grep -E '^(decoder lag|capture->camera)' "$out/feeder.log" | paste - - |
  awk '{ printf "connection %d: decoder lag max %s ms, capture->camera avg %s ms, max %s ms\n", NR, $7, $11, $14 }'
