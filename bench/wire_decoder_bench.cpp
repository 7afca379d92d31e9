// Throughput of the wire stream decoder on a steady video stream, and its allocations per frame (the decoder
// should need none once its payload buffer has grown).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "shared/wire/wire_decoder.h"
#include "shared/testing/wire_samples.h"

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
  std::uint64_t allocations = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    Decoder decoder(samples::pc_hello());
    std::uint64_t seen = 0;
    auto handler = [&](const Message& m) { seen += m.index() == 7 ? 1u : 0u; };
    ByteView start = ByteView(stream).first(head);
    decoder.feed(start, handler);
    // Let the payload buffer grow to a frame's size once; what is counted after that is the steady state.
    ByteView rest = ByteView(stream).subspan(head);
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    while (!rest.empty()) {
      ByteView input = rest.first(std::min(chunk, rest.size()));
      const std::size_t n = input.size();
      if (decoder.feed(input, handler)) state.SkipWithError("decoder refused the stream");
      rest = rest.subspan(n);
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    frames += seen;
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size() - head));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // The first frame grows the payload buffer; every later one should allocate nothing.
  state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}
BENCHMARK(BM_DecoderVideoStream)->Args({50'000, 16'384})->Args({500'000, 16'384})->Args({50'000, 1'500});

}  // namespace

BENCHMARK_MAIN();
