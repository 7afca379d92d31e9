#!/usr/bin/env bash
# Benchmark of the main road (a measurement, not a test): the phone's capture of a frame to the sample that carries
# it in an application, at 1080p30. The phone test peer (optimised build) streams 1920x1080 at 30 fps to olvo-feeder
# under Wine (plain TCP, decoding on the GPU, or with --software the software decoder); olvo-vcam-host keeps one sample request pending on the real
# olvo_vcam.dll in its first offered type (NV12 1920x1080), as an application that always wants the next picture.
#
#   tools/e2e/bench-road.sh [SECONDS [--software]]   (default 30; from the repository's root after scripts/test;
#                                                     scripts/in-trixie tools/e2e/bench-road.sh for Wine 10, whose
#                                                     decoder transform is D3D11-aware: Wine 8's is not)
#
# Latency of a frame: from its capture time on the PC clock (the feeder converts the phone's capture stamp with its
# clock sync and stores it in the exchange slot) to the arrival of the first sample with that frame's stamp in the
# host, both in microseconds of the performance counter. "Without the decoder's buffering" subtracts, per frame,
# how long Wine's decoder transform held the picture back (the feeder's CSV: the capture time of the frame whose
# input brought the picture out, minus the picture's own), as a decoder that returns each picture on its own input
# would. The first 5 s of video are left out (the decoder and the pipeline warm up). CPU time per frame: user plus system time of the feeder's and the host's processes over the measured
# span (after the first 5 s), divided by the frames the phone sent in it (30 a second); the host's share is the
# camera library's pacer, feed reader and sample fill plus the host's stamp reading and report line.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${1:-30}
decoder_args=()
[[ ${2:-} == --software ]] && decoder_args=(--software)
settle=5

source scripts/lib/wine.sh
[ -f build/bench/build.ninja ] || cmake --preset bench >build/bench.configure.log || exit 1
cmake --build --preset bench --target olvo-phone-sim >/dev/null || exit 1
for f in build/windows/bin/olvo-feeder.exe build/windows/tools/vcam-host/olvo-vcam-host.exe \
  build/windows/bin/olvo_vcam.dll; do
  [ -f "$f" ] || { echo "no $f: build the windows preset first (scripts/test)"; exit 1; }
done

out="$root/build/bench-road"
rm -rf "$out"
mkdir -p "$out/camera"
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  olvo_wine_stop
}
olvo_wine_start "$root/build/windows/wineprefix" "$root/build/wine.log"
trap finish EXIT

build/bench/tools/phone-sim/olvo-phone-sim --port 0 --size 1920x1080 --fps 30 >"$out/phone.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening port=\([0-9]*\).*/\1/p' "$out/phone.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the phone test peer did not start"; exit 1; }

build/windows/wine-run build/windows/bin/olvo-feeder.exe --host 127.0.0.1 --port "$port" --plain \
  "${decoder_args[@]}" --events --csv "Z:$out/frames.csv" </dev/null >"$out/feeder.log" 2>&1 &
feeder_pid=$!
pids+=("$feeder_pid")
# One type, a request always pending (no pause between samples): about 30 samples a second.
build/windows/wine-run build/windows/tools/vcam-host/olvo-vcam-host.exe build/windows/bin/olvo_vcam.dll \
  "$out/camera" "$((seconds * 30))" 0 0 1 </dev/null >"$out/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# The span starts once video reaches the host and has settled.
for _ in $(seq 600); do
  grep -qE '^sample [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ ' "$out/camera/report.txt" 2>/dev/null && break
  sleep 0.1
done
sleep "$settle"
t1=$(date +%s.%N)
feeder1=$(cpu_ticks "$feeder_pid")
host1=$(cpu_ticks "$host_pid")
# It ends a little before the host stops asking.
sleep "$((seconds - settle - 3))"
t2=$(date +%s.%N)
feeder2=$(cpu_ticks "$feeder_pid")
host2=$(cpu_ticks "$host_pid")
wait "$host_pid"
finish
trap - EXIT

python3 - "$out" "$t1" "$t2" "$((feeder2 - feeder1))" "$((host2 - host1))" "$(getconf CLK_TCK)" "$settle" <<'PY'
import csv, statistics, sys
out, t1, t2 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
feeder_ticks, host_ticks, hz, settle = map(int, sys.argv[4:8])

# Per frame number: the first sample that carried it, with its capture time as the exchange slot held it.
first = {}
for line in open(f"{out}/camera/report.txt"):
    f = line.split()
    if len(f) >= 8 and f[0] == "sample" and f[5] != "-" and f[7] != "-":
        frame = int(f[5])
        if frame not in first:
            first[frame] = int(f[6]) - int(f[7])
# How long the decoder held each picture: the row whose input brought it out names it by capture time.
capture_of = {}
held = {}
rows = list(csv.DictReader(open(f"{out}/frames.csv")))
for r in rows:
    capture_of[int(r["capture_us"])] = int(r["frame"])
for r in rows:
    if r["picture_lag_us"]:
        lag = int(r["picture_lag_us"])
        picture = capture_of.get(int(r["capture_us"]) - lag)
        if picture is not None:
            held[picture] = lag
# Leave out the start (decoder and pipeline warming up, as for the CPU span) and the last second (the host stops
# asking).
frames = sorted(first)[settle * 30:-30]
with_buffering = [first[n] / 1000 for n in frames]
without = [(first[n] - held[n]) / 1000 for n in frames if n in held]

def p99(values):
    return sorted(values)[max(0, int(round(0.99 * len(values))) - 1)]

span = t2 - t1
sent = span * 30
print(f"frames measured: {len(with_buffering)} (of {len(first)} that reached the host)")
for name, values in (("with Wine's decoder buffering", with_buffering), ("without it", without)):
    if values:
        print(f"capture -> sample, {name}: median {statistics.median(values):.1f} ms, "
              f"p99 {p99(values):.1f} ms ({len(values)} frames)")
print(f"CPU per frame over {span:.1f} s ({sent:.0f} frames sent): feeder {feeder_ticks / hz / sent * 1000:.1f} ms, "
      f"camera host {host_ticks / hz / sent * 1000:.1f} ms")
PY
