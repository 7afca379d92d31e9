// The camera library's per-sample conversion, a 1920x1080 (landscape) or 1080x1920 (portrait) NV12 picture
// into the offered sizes and layouts with the camera's stores, next to libyuv's bilinear NV12 scaling of the
// same regions as the reference, each with a warm and a cold cache (see cache_pools.h), and the memory limit:
// the bytes of a 1080p target copied from main memory.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cache_pools.h"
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
  olvo::PictureFormat from, to;
  bool letterbox;
  olvo::bench::Cache cache;
};

// The sources of one benchmark: copies of source() to rotate through when cold.
olvo::bench::Rotation sources(olvo::bench::Cache cache) {
  olvo::bench::Rotation r(source().size(), cache, olvo::bench::Role::source);
  r.fill_with(source());
  return r;
}

// Bytes counted as NV12's for either layout, so that the rates of a size compare.
void set_counters(benchmark::State& state, const olvo::PictureFormat& to) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(to.as(olvo::PixelFormat::nv12).bytes()));
}

void run_olvo(benchmark::State& state, const Cell& c) {
  const std::uint64_t size = c.to.bytes();
  olvo::bench::Rotation from = sources(c.cache), to(size, c.cache, olvo::bench::Role::target);
  std::size_t k = 0;
  for (auto _ : state) {
    const olvo::nv12::Target target{to.at(k), size, c.to.stride(), c.to, olvo::nv12::Stores::cached};
    benchmark::DoNotOptimize(olvo::nv12::scale({{from.at(k), source().size()}, c.from}, target, c.letterbox));
    benchmark::ClobberMemory();
    ++k;
  }
  set_counters(state, c.to);
}

// The same regions through libyuv: NV12Scale for NV12; for YUY2, luma and chroma scaled to the full height,
// split and packed, which is libyuv's way to the same layout.
void run_libyuv(benchmark::State& state, const Cell& c) {
  const std::uint32_t pw = c.from.width, ph = c.from.height, dw = c.to.width, dh = c.to.height;
  const bool yuy2 = c.to.pixels == olvo::PixelFormat::yuy2;
  const bool letterbox = c.letterbox;
  const olvo::bench::Cache cache = c.cache;
  olvo::nv12::Rect s{0, 0, pw, ph};
  olvo::nv12::Rect d{0, 0, dw, dh};
  if (letterbox) {
    d = olvo::nv12::letterbox_rect(pw, ph, dw, dh);
  } else {
    s = olvo::nv12::crop_rect(pw, ph, dw, dh);
  }
  const bool bars = d != olvo::nv12::Rect{0, 0, dw, dh};
  const std::size_t sy = std::size_t{s.y} * pw + s.x;
  const std::size_t suv = std::size_t{pw} * ph + std::size_t{s.y / 2} * pw + s.x;
  const int sw = static_cast<int>(s.width), sh = static_cast<int>(s.height);
  const int stride = static_cast<int>(pw);
  const int w = static_cast<int>(d.width), h = static_cast<int>(d.height);
  olvo::bench::Rotation from = sources(cache);
  std::size_t k = 0;
  if (!yuy2) {
    const std::size_t luma = std::size_t{dw} * dh;
    olvo::bench::Rotation to(c.to.bytes(), cache, olvo::bench::Role::target);
    const std::size_t y = std::size_t{d.y} * dw + d.x;
    const std::size_t uv = luma + std::size_t{d.y / 2} * dw + d.x;
    for (auto _ : state) {
      std::uint8_t* out = to.at(k);
      const std::uint8_t* in = from.at(k);
      if (bars) {
        std::memset(out, 16, luma);
        std::memset(out + luma, 128, luma / 2);
      }
      benchmark::DoNotOptimize(libyuv::NV12Scale(in + sy, stride, in + suv, stride, sw, sh, out + y,
                                                 static_cast<int>(dw), out + uv, static_cast<int>(dw), w, h,
                                                 libyuv::kFilterBilinear));
      benchmark::ClobberMemory();
      ++k;
    }
  } else {
    const std::size_t size = c.to.bytes();
    olvo::bench::Rotation to(size, cache, olvo::bench::Role::target);
    const std::size_t n = std::size_t{d.width} * d.height;
    std::vector<std::uint8_t> y(n), uv(n), u(n / 2), v(n / 2);
    const std::size_t start = std::size_t{d.y} * dw * 2 + std::size_t{d.x} * 2;
    for (auto _ : state) {
      std::uint8_t* out = to.at(k);
      const std::uint8_t* in = from.at(k);
      if (bars) {
        for (std::size_t i = 0; i < size; i += 2) out[i] = 16, out[i + 1] = 128;
      }
      libyuv::ScalePlane(in + sy, stride, sw, sh, y.data(), w, w, h, libyuv::kFilterBilinear);
      libyuv::UVScale(in + suv, stride, sw / 2, sh / 2, uv.data(), w, w / 2, h, libyuv::kFilterBilinear);
      libyuv::SplitUVPlane(uv.data(), w, u.data(), w / 2, v.data(), w / 2, w / 2, h);
      benchmark::DoNotOptimize(libyuv::I422ToYUY2(y.data(), w, u.data(), w / 2, v.data(), w / 2, out + start,
                                                  static_cast<int>(dw) * 2, w, h));
      benchmark::ClobberMemory();
      ++k;
    }
  }
  set_counters(state, c.to);
}

// One target's bytes copied from main memory with memcpy: source and destination rotate as in a cold cell, so
// every copy reads and writes memory.
void run_copy(benchmark::State& state, std::size_t bytes) {
  olvo::bench::Rotation from(bytes, olvo::bench::Cache::cold, olvo::bench::Role::source);
  olvo::bench::Rotation to(bytes, olvo::bench::Cache::cold, olvo::bench::Role::target);
  std::size_t k = 0;
  for (auto _ : state) {
    std::memcpy(to.at(k), from.at(k), bytes);
    benchmark::ClobberMemory();
    ++k;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

}  // namespace

// Each case is registered twice in a row, ours then the reference, so that both run under the same machine
// load. Names: <ours or libyuv>/<warm or cold>/<source orientation>/<target size>/<layout>/<crop or
// letterbox>.
int main(int argc, char** argv) {
  for (auto [w, h] :
       {std::pair{1280u, 720u}, std::pair{640u, 480u}, std::pair{1080u, 1920u}, std::pair{1920u, 1080u}}) {
    for (bool portrait : {false, true}) {
      if (portrait && w != 1920) continue;
      for (bool yuy2 : {false, true}) {
        for (bool letterbox : {false, true}) {
          for (auto cache : {olvo::bench::Cache::warm, olvo::bench::Cache::cold}) {
            const olvo::PictureFormat to{yuy2 ? olvo::PixelFormat::yuy2 : olvo::PixelFormat::nv12, w, h};
            const Cell cell{olvo::exchange_frame(portrait), to, letterbox, cache};
            const std::string name = std::string(olvo::bench::cache_name(cache)) +
                                     (portrait ? "/portrait/" : "/landscape/") + std::to_string(w) + "x" +
                                     std::to_string(h) + (yuy2 ? "/yuy2" : "/nv12") +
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
  }
  for (bool yuy2 : {false, true}) {
    const std::size_t bytes =
        olvo::kExchangeFrame.as(yuy2 ? olvo::PixelFormat::yuy2 : olvo::PixelFormat::nv12).bytes();
    benchmark::RegisterBenchmark(yuy2 ? "copy/yuy2_1080p" : "copy/nv12_1080p", [=](benchmark::State& st) {
      run_copy(st, bytes);
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
