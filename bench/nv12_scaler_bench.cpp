// The camera library's per-sample conversion, a 1920x1080 (landscape) or 1080x1920 (portrait) NV12 picture
// into the offered sizes and layouts, next to libyuv's bilinear NV12 scaling of the same regions as the
// reference, and the memory limit: the bytes of a 1080p target copied from main memory (buffers larger than
// the cache).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/pictures/nv12_scaler.h"
#include "shared/pictures/picture_format.h"

namespace {

// Both orientations have the same number of bytes; the portrait picture is the same bytes read upright.
const std::vector<std::uint8_t>& source() {
  static const std::vector<std::uint8_t> picture = [] {
    std::vector<std::uint8_t> p(olvo::kExchangeFrame.bytes());
    std::mt19937 rng(1);
    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    return p;
  }();
  return picture;
}

struct Cell {
  std::uint32_t sw, sh, dw, dh;
  bool yuy2, letterbox;
};

void set_counters(benchmark::State& state, std::uint32_t dw, std::uint32_t dh) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * dw * dh * 3 / 2);
}

void run_olvo(benchmark::State& state, const Cell& c) {
  const auto [pw, ph, dw, dh, yuy2, letterbox] = c;
  const std::uint64_t stride = yuy2 ? 2 * std::uint64_t{dw} : dw;
  std::vector<std::uint8_t> out(stride * (yuy2 ? dh : dh * 3 / 2));
  const olvo::nv12::Target target{out.data(), out.size(), stride, dw, dh, yuy2};
  for (auto _ : state) {
    benchmark::DoNotOptimize(olvo::nv12::scale(source(), pw, ph, target, letterbox));
    benchmark::ClobberMemory();
  }
  set_counters(state, dw, dh);
}

// The same regions through libyuv: NV12Scale for NV12; for YUY2, luma and chroma scaled to the full height,
// split and packed, which is libyuv's way to the same layout.
void run_libyuv(benchmark::State& state, const Cell& c) {
  const auto [pw, ph, dw, dh, yuy2, letterbox] = c;
  olvo::nv12::Rect s{0, 0, pw, ph};
  olvo::nv12::Rect d{0, 0, dw, dh};
  if (letterbox) {
    d = olvo::nv12::letterbox_rect(pw, ph, dw, dh);
  } else {
    s = olvo::nv12::crop_rect(pw, ph, dw, dh);
  }
  const bool bars = d != olvo::nv12::Rect{0, 0, dw, dh};
  const std::uint8_t* sy = source().data() + std::size_t{s.y} * pw + s.x;
  const std::uint8_t* suv = source().data() + std::size_t{pw} * ph + std::size_t{s.y / 2} * pw + s.x;
  const int sw = static_cast<int>(s.width), sh = static_cast<int>(s.height);
  const int stride = static_cast<int>(pw);
  const int w = static_cast<int>(d.width), h = static_cast<int>(d.height);
  if (!yuy2) {
    std::vector<std::uint8_t> out(std::size_t{dw} * dh * 3 / 2);
    std::uint8_t* y = out.data() + std::size_t{d.y} * dw + d.x;
    std::uint8_t* uv = out.data() + std::size_t{dw} * dh + std::size_t{d.y / 2} * dw + d.x;
    for (auto _ : state) {
      if (bars) {
        std::memset(out.data(), 16, std::size_t{dw} * dh);
        std::memset(out.data() + std::size_t{dw} * dh, 128, std::size_t{dw} * dh / 2);
      }
      benchmark::DoNotOptimize(libyuv::NV12Scale(sy, stride, suv, stride, sw, sh, y, static_cast<int>(dw), uv,
                                                 static_cast<int>(dw), w, h, libyuv::kFilterBilinear));
      benchmark::ClobberMemory();
    }
  } else {
    std::vector<std::uint8_t> out(std::size_t{dw} * 2 * dh);
    const std::size_t n = std::size_t{d.width} * d.height;
    std::vector<std::uint8_t> y(n), uv(n), u(n / 2), v(n / 2);
    std::uint8_t* start = out.data() + std::size_t{d.y} * dw * 2 + std::size_t{d.x} * 2;
    for (auto _ : state) {
      if (bars) {
        for (std::size_t i = 0; i < out.size(); i += 2) out[i] = 16, out[i + 1] = 128;
      }
      libyuv::ScalePlane(sy, stride, sw, sh, y.data(), w, w, h, libyuv::kFilterBilinear);
      libyuv::UVScale(suv, stride, sw / 2, sh / 2, uv.data(), w, w / 2, h, libyuv::kFilterBilinear);
      libyuv::SplitUVPlane(uv.data(), w, u.data(), w / 2, v.data(), w / 2, w / 2, h);
      benchmark::DoNotOptimize(libyuv::I422ToYUY2(y.data(), w, u.data(), w / 2, v.data(), w / 2, start,
                                                  static_cast<int>(dw) * 2, w, h));
      benchmark::ClobberMemory();
    }
  }
  set_counters(state, dw, dh);
}

// One target's bytes copied from main memory: source and destination walk through buffers that together are
// far larger than the last-level cache, so every copy reads and writes memory, as the first touch of a frame
// does.
void run_copy(benchmark::State& state, std::size_t bytes) {
  constexpr std::size_t kPool = 96u << 20;
  const std::size_t count = std::max<std::size_t>(2, kPool / bytes);
  std::vector<std::uint8_t> from(count * bytes, 90), to(count * bytes, 0);
  std::size_t k = 0;
  for (auto _ : state) {
    std::memcpy(to.data() + k * bytes, from.data() + k * bytes, bytes);
    benchmark::ClobberMemory();
    k = (k + 1) % count;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

}  // namespace

// Each case is registered twice in a row, ours then the reference, so that both run under the same machine
// load. Names: <source orientation>/<target size>/<layout>/<crop or letterbox>.
int main(int argc, char** argv) {
  for (auto [w, h] :
       {std::pair{1280u, 720u}, std::pair{640u, 480u}, std::pair{1080u, 1920u}, std::pair{1920u, 1080u}}) {
    for (bool portrait : {false, true}) {
      if (portrait && w != 1920) continue;
      for (bool yuy2 : {false, true}) {
        for (bool letterbox : {false, true}) {
          const olvo::PictureFormat frame = olvo::exchange_frame(portrait);
          const Cell cell{frame.width, frame.height, w, h, yuy2, letterbox};
          const std::string name = std::string(portrait ? "portrait/" : "landscape/") + std::to_string(w) +
                                   "x" + std::to_string(h) + (yuy2 ? "/yuy2" : "/nv12") +
                                   (letterbox ? "/letterbox" : "/crop");
          benchmark::RegisterBenchmark(("olvo/" + name).c_str(), [=](benchmark::State& st) {
            run_olvo(st, cell);
          })->Unit(benchmark::kMicrosecond);
          benchmark::RegisterBenchmark(("libyuv/" + name).c_str(), [=](benchmark::State& st) {
            run_libyuv(st, cell);
          })->Unit(benchmark::kMicrosecond);
        }
      }
    }
  }
  for (bool yuy2 : {false, true}) {
    const std::size_t bytes = std::size_t{1920} * 1080 * (yuy2 ? 2 : 3) / (yuy2 ? 1 : 2);
    benchmark::RegisterBenchmark(yuy2 ? "copy/yuy2_1080p" : "copy/nv12_1080p", [=](benchmark::State& st) {
      run_copy(st, bytes);
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
