#pragma once
// Stand-ins for the decode side's platform: a hand-driven clock, a scripted decoder that can be made to hang,
// a camera and a preview that record what reaches them, and a console that keeps its lines.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "feeder/camera/camera_port.h"
#include "feeder/base/feeder_clock.h"
#include "feeder/decode/decode_worker.h"
#include "feeder/base/output_sink.h"
#include "feeder/camera/preview_port.h"
#include "feeder/decode/video_decoder.h"
#include "shared/sections/exchange_layout.h"
#include "shared/pictures/nv12_pictures.h"
#include "shared/thread_annotations.h"

namespace olvo::feeder::testing {

// Polls a condition that another thread makes true; bounded so that a fault fails instead of hanging.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FakeClock : public Clock {
 public:
  explicit FakeClock(std::uint64_t start) : now(start) {}
  std::uint64_t now_us() override { return now.load(); }
  void sleep_ms(std::uint32_t ms) override {
    if (on_sleep) on_sleep();
    MutexLock lock(mutex);
    sleeps.push_back(ms);
  }
  std::function<void()> on_sleep;
  std::atomic<std::uint64_t> now;
  Mutex mutex;
  std::vector<std::uint32_t> sleeps OLVO_GUARDED_BY(mutex);
};

class Lines : public OutputSink {
 public:
  void write(std::string_view text) override {
    MutexLock lock(mutex);
    lines.emplace_back(text);
  }
  std::vector<std::string> get() {
    MutexLock lock(mutex);
    return lines;
  }
  bool has(std::string_view line) {
    MutexLock lock(mutex);
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  Mutex mutex;
  std::vector<std::string> lines OLVO_GUARDED_BY(mutex);
};

// One decoded picture of the given size backed by the decoder's own buffer.
struct PictureBuffer {
  PictureBuffer(std::uint32_t w, std::uint32_t h) : bytes(nv12_bytes(w, h), 16), width(w), height(h) {}
  nv12::Planes planes() const { return nv12::packed_planes(bytes, width, height); }
  std::vector<std::uint8_t> bytes;
  std::uint32_t width;
  std::uint32_t height;
};

class FakeDecoder : public VideoDecoder {
 public:
  explicit FakeDecoder(std::wstring name = L"software") : name_(std::move(name)) {}

  DecodeResult configure(std::uint32_t, std::uint32_t, std::uint32_t) override {
    return decode_result(DecodeStep::configure, configure_result.load());
  }

  DecodeResult feed(std::span<const std::uint8_t>, std::int64_t sample_time, bool,
                    const PictureCallback& picture) override {
    ++fed;
    if (throw_next.exchange(false)) throw std::runtime_error("scripted decoder failure");
    {
      UniqueMutexLock lock(mutex);
      if (hang_next) {
        hang_next = false;
        hanging = true;
        cv.notify_all();
        lock.wait(cv, [&]() OLVO_REQUIRES(mutex) { return !hanging; });
      }
    }
    if (feed_result.load() < 0) return decode_result(DecodeStep::feed, feed_result.load());
    std::optional<std::int64_t> time = sample_time;
    {
      MutexLock lock(mutex);
      if (!script.empty()) {
        time = script.front();
        script.pop_front();
      }
    }
    if (time) picture(picture_buffer.planes(), *time);
    return std::monostate{};
  }

  void flush() override { ++flushes; }
  void set_reordering(bool on) override { reordering = on; }
  const std::wstring& description() const override { return name_; }

  // Makes the next feed hang until release(); returns once a feed hangs.
  void hang_next_feed() {
    MutexLock lock(mutex);
    hang_next = true;
  }
  bool wait_hanging() {
    UniqueMutexLock lock(mutex);
    return lock.wait_for(cv, std::chrono::seconds(60), [&]() OLVO_REQUIRES(mutex) { return hanging; });
  }
  void release() {
    MutexLock lock(mutex);
    hanging = false;
    cv.notify_all();
  }

  // The HRESULTs the next calls answer with.
  std::atomic<std::int32_t> configure_result{0};
  std::atomic<std::int32_t> feed_result{0};
  std::atomic<bool> throw_next{false};  // the next feed throws instead of returning
  std::atomic<int> fed{0};
  std::atomic<int> flushes{0};
  std::atomic<bool> reordering{false};
  // Per feed, in order: the sample time of the picture to return, or none for no picture; once empty, each
  // feed returns its own frame's picture.
  std::deque<std::optional<std::int64_t>> script OLVO_GUARDED_BY(mutex);
  PictureBuffer picture_buffer{1920, 1080};
  Mutex mutex;
  std::condition_variable cv;
  bool hang_next OLVO_GUARDED_BY(mutex) = false;
  bool hanging OLVO_GUARDED_BY(mutex) = false;

 private:
  std::wstring name_;
};

class FakeCamera : public CameraPort {
 public:
  std::vector<ExchangeFrameInfo> get() {
    MutexLock lock(record_mutex);
    return published;
  }

  std::atomic<bool> is_open{true};
  std::atomic<bool> throw_next{false};  // the next publish throws, inside the decoder's picture callback
  std::vector<std::uint8_t> slot = std::vector<std::uint8_t>(ExchangeLayout::kPictureSize);
  Mutex record_mutex;
  std::vector<ExchangeFrameInfo> published OLVO_GUARDED_BY(record_mutex);
  std::vector<bool> real OLVO_GUARDED_BY(record_mutex);

 private:
  bool open_locked(std::uint64_t) override { return is_open; }
  std::span<std::uint8_t> begin_locked() override { return slot; }
  void publish_locked(const ExchangeFrameInfo& info, bool real_video) override {
    if (throw_next.exchange(false)) throw std::runtime_error("scripted camera failure");
    MutexLock lock(record_mutex);
    published.push_back(info);
    real.push_back(real_video);
  }
  bool camera_in_use_locked(std::uint64_t) override { return is_open; }
};

class FakePreview : public PreviewPort {
 public:
  void publish(const nv12::Planes&) override { ++pictures; }
  std::atomic<int> pictures{0};
};

class FakeFactory : public DecoderFactory {
 public:
  std::shared_ptr<VideoDecoder> create(DecoderKind kind, std::wstring_view gpu) override {
    MutexLock lock(mutex);
    kinds.push_back(kind);
    gpus.emplace_back(gpu);
    const bool software = kind == DecoderKind::software;
    if (software ? fail_software : fail_hardware) return nullptr;
    auto made = std::make_shared<FakeDecoder>(
        software ? L"software" : L"hardware, GPU " + std::to_wstring(++hardware_made));
    made_decoders.push_back(made);
    return made;
  }
  bool on_battery() override { return battery; }

  std::shared_ptr<FakeDecoder> last() {
    MutexLock lock(mutex);
    return made_decoders.empty() ? nullptr : made_decoders.back();
  }

  Mutex mutex;
  std::vector<DecoderKind> kinds OLVO_GUARDED_BY(mutex);
  std::vector<std::wstring> gpus OLVO_GUARDED_BY(mutex);
  std::vector<std::shared_ptr<FakeDecoder>> made_decoders OLVO_GUARDED_BY(mutex);
  bool fail_hardware = false;
  bool fail_software = false;
  bool battery = false;
  int hardware_made OLVO_GUARDED_BY(mutex) = 0;
};

inline EncodedFrame frame(std::uint32_t sequence, bool keyframe, std::uint64_t capture_us = 0) {
  EncodedFrame f;
  f.bytes.assign(100, 0);
  f.keyframe = keyframe;
  f.sequence = sequence;
  f.capture_us = capture_us == 0 ? 1'000'000 + sequence * 33'333ull : capture_us;
  f.width = 1920;
  f.height = 1080;
  f.frame_rate = 30;
  f.source = "back";
  f.wire_bytes = 128;
  return f;
}

}  // namespace olvo::feeder::testing
