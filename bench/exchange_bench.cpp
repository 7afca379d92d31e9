// One 1080p frame through the camera exchange (writer fills the slot, reader copies it out with its checks)
// next to two plain copies of the same bytes, the least that moving a frame in and out of shared memory can
// cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "shared/sections/exchange_layout.h"

namespace {

using L = olvo::ExchangeLayout;

void BM_ExchangeWriteRead(benchmark::State& state) {
  std::vector<std::uint64_t> words(L::kSectionSize / 8);
  const std::span<std::uint8_t> section(reinterpret_cast<std::uint8_t*>(words.data()), L::kSectionSize);
  olvo::ExchangeSectionWriter::initialize(section);
  auto writer = olvo::ExchangeSectionWriter::attach(section);
  const auto reader = olvo::ExchangeSectionReader::attach(section);
  std::vector<std::uint8_t> frame(L::kPictureSize, 90), out(L::kPictureSize);
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    std::memcpy(writer.begin_write().data(), frame.data(), frame.size());
    writer.commit({n, 0, n, false});
    benchmark::DoNotOptimize(reader.read_latest(out, n, 3000000));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(L::kPictureSize));
}

void BM_MemcpyInAndOut(benchmark::State& state) {
  // The same three slots, so that the copies touch as much memory as the exchange does.
  std::vector<std::uint8_t> slots(3 * L::kPictureSize), frame(L::kPictureSize, 90), out(L::kPictureSize);
  std::size_t k = 0;
  for (auto _ : state) {
    std::uint8_t* slot = slots.data() + k * L::kPictureSize;
    k = (k + 1) % 3;
    std::memcpy(slot, frame.data(), frame.size());
    benchmark::ClobberMemory();
    std::memcpy(out.data(), slot, out.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(L::kPictureSize));
}

BENCHMARK(BM_ExchangeWriteRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyInAndOut)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
