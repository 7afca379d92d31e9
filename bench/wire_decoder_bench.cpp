// Throughput of the wire stream decoder on a steady video stream, and its allocations per frame (the decoder
// should need none once its payload buffer has grown), next to the reference: the same bytes copied in the
// same feeds with memcpy. The end of the output gives the decoder's speed as a share of the reference's, per
// frame size and feed size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "shared/testing/wire_samples.h"
#include "shared/wire/wire_decoder.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Counting replacements of the global allocation functions; the pair stays matched (malloc and free).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace olvo::v1;

// `frames` video frames of `frame_bytes` NAL bytes each, after the handshake and a stream configuration.
Bytes video_stream(std::size_t frames, std::size_t frame_bytes, std::size_t& header_bytes) {
  Bytes s;
  samples::append(s, encode_hello(samples::phone_hello()));
  samples::append(s, encode_raw(msg_type::stream_config, samples::stream_config_payload()));
  header_bytes = s.size();
  for (std::size_t i = 0; i < frames; ++i) {
    Bytes nal(frame_bytes, 0x41);
    if (i == 0) nal[0] = 0x65;
    samples::append(s, encode_raw(msg_type::video_frame, samples::video_frame_payload(
                                                             static_cast<std::uint32_t>(i), i == 0, {nal})));
  }
  return s;
}

// Args: NAL bytes per frame, bytes per feed call (a TLS record's worth by default).
void BM_DecoderVideoStream(benchmark::State& state) {
  const std::size_t frame_bytes = static_cast<std::size_t>(state.range(0));
  const std::size_t chunk = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t kFrames = 64;
  std::size_t head = 0;
  const Bytes stream = video_stream(kFrames, frame_bytes, head);
  // One decoder for the whole run, as a connection has: the stream's frames are fed again every iteration,
  // so its payload buffer grows to a frame's size in the first and what is timed after that is the steady
  // state.
  Decoder decoder(samples::pc_hello());
  std::uint64_t seen = 0;
  auto handler = [&](const Message& m) { seen += m.index() == 7 ? 1u : 0u; };
  ByteView start = ByteView(stream).first(head);
  decoder.feed(start, handler);
  const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    ByteView rest = ByteView(stream).subspan(head);
    while (!rest.empty()) {
      ByteView input = rest.first(std::min(chunk, rest.size()));
      const std::size_t n = input.size();
      if (decoder.feed(input, handler)) state.SkipWithError("decoder refused the stream");
      rest = rest.subspan(n);
    }
    benchmark::DoNotOptimize(seen);
  }
  const std::uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
  const std::uint64_t frames = seen;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size() - head));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // The first frame grows the payload buffer; every later one should allocate nothing.
  state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}
// The reference for the same args: the stream after its header copied feed by feed, each message's header
// into a header buffer and its payload into a buffer of one payload from its start, which is what any decoder
// that hands on a payload in one piece must do with the bytes at least (and the same alignments as the
// decoder's copies, which memcpy's speed depends on).
void BM_MemcpyVideoStream(benchmark::State& state) {
  const std::size_t frame_bytes = static_cast<std::size_t>(state.range(0));
  const std::size_t chunk = static_cast<std::size_t>(state.range(1));
  std::size_t head = 0;
  const Bytes stream = video_stream(64, frame_bytes, head);
  const std::size_t message = (stream.size() - head) / 64;  // every video message has the same size
  Bytes header(kHeaderSize), payload(message - kHeaderSize);
  for (auto _ : state) {
    ByteView rest = ByteView(stream).subspan(head);
    std::size_t at = 0;  // in the current message
    while (!rest.empty()) {
      ByteView input = rest.first(std::min(chunk, rest.size()));
      rest = rest.subspan(input.size());
      while (!input.empty()) {
        const bool in_header = at < kHeaderSize;
        const std::size_t n = std::min(input.size(), in_header ? kHeaderSize - at : message - at);
        std::memcpy(in_header ? header.data() + at : payload.data() + (at - kHeaderSize), input.data(), n);
        input = input.subspan(n);
        at = (at + n) % message;
      }
    }
    benchmark::DoNotOptimize(payload.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size() - head));
}

void feeds(benchmark::internal::Benchmark* b) {
  b->Args({50'000, 16'384})->Args({500'000, 16'384})->Args({50'000, 1'500})->Args({500'000, 1'500});
}
BENCHMARK(BM_DecoderVideoStream)->Apply(feeds);
BENCHMARK(BM_MemcpyVideoStream)->Apply(feeds);

// The console output, then per args the decoder's speed as a share of memcpy's (the median of the
// repetitions' times when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const bool decoder = r.run_name.function_name == "BM_DecoderVideoStream";
      times_[r.run_name.args][decoder ? 0 : 1].push_back(r.GetAdjustedRealTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\nNAL bytes per frame/bytes per feed: decoder speed / memcpy speed\n";
    for (auto& [args, t] : times_) {
      if (t[0].empty() || t[1].empty()) continue;
      out << args << ": " << std::fixed << std::setprecision(2) << median(t[1]) / median(t[0]) << "\n";
    }
  }

 private:
  static double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>[2]> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
