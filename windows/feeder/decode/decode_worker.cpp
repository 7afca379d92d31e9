#include "feeder/decode/decode_worker.h"

#include <fmt/format.h>

#include "feeder/decode/picture_origins.h"
#include "feeder/decode/thread_apartment.h"
#include "shared/pictures/nv12_pictures.h"
#include "shared/scope_exit.h"
#include "shared/sections/exchange_layout.h"
#include "shared/thread_annotations.h"

namespace olvo::feeder {
namespace {

std::atomic<std::uint32_t> g_abandoned{0};

constexpr std::uint64_t kFirstStall = 300;
constexpr std::uint64_t kStallEvery = 900;

std::uint32_t hresult_bits(std::int32_t hr) {
  return static_cast<std::uint32_t>(hr);
}

}  // namespace

std::uint32_t abandoned_decoders() {
  return g_abandoned.load();
}

struct DecodeWorker::State {
  State(std::shared_ptr<VideoDecoder> d, std::shared_ptr<EncodedFrameQueue> q, CameraPort* c, PreviewPort* p,
        CsvWriter* w, std::uint32_t stall, const DecodeEnv& e)
      : decoder(std::move(d)), queue(std::move(q)), camera(c), preview(p), csv(w), stall_ms(stall), env(e) {}

  void run();
  bool decode(const EncodedFrame& frame) OLVO_EXCLUDES(mutex);
  void deliver(const EncodedFrame& frame, const nv12::Planes& picture, std::int64_t sample_time,
               std::uint64_t t0, FrameTiming& timing) OLVO_EXCLUDES(mutex);
  void write_row(const EncodedFrame& frame, const FrameTiming& timing) {
    if (csv != nullptr) csv->write_row(frame, timing);
  }

  std::shared_ptr<VideoDecoder> decoder;
  std::shared_ptr<EncodedFrameQueue> queue;
  CameraPort* camera;
  PreviewPort* preview;
  CsvWriter* csv;
  std::uint32_t stall_ms;
  DecodeEnv env;
  std::atomic<std::uint64_t> pending_start{0};
  std::atomic<bool> keyframe_wanted{false};
  std::atomic<bool> stop_requested{false};

  // The feeder's one nesting of locks. Order: this mutex first; under it, one after the other and never
  // together, the preview writer's lock (taken and released inside its publish) and the camera port's (a
  // CameraFrame in deliver). Nothing that runs under either of those two takes another lock.
  Mutex mutex;
  std::condition_variable finished;
  bool abandoned OLVO_GUARDED_BY(mutex) = false;
  bool thread_done OLVO_GUARDED_BY(mutex) = false;
  StatBlock stats OLVO_GUARDED_BY(mutex);
  bool waiting_for_keyframe OLVO_GUARDED_BY(mutex) = true;
  bool configure_failure_reported OLVO_GUARDED_BY(mutex) = false;
  bool copy_failure_reported OLVO_GUARDED_BY(mutex) = false;
  // Only the decode thread touches these.
  std::uint64_t stall_counter = 0;
  std::uint64_t next_stall = kFirstStall;
  // The frames fed whose pictures have not come out yet: a picture's frame number and latency figures are
  // those of the frame it belongs to, not of the time the decoder stamps on it.
  PictureOrigins origins;
};

void DecodeWorker::State::run() {
  // Whatever ends the loop, an exception included, the thread's end is recorded: no call stays marked as
  // pending (the watchdog would give up a thread that is not stuck) and a thread given up is counted out
  // again.
  const ScopeExit ended([this] {
    pending_start = 0;
    {
      MutexLock lock(mutex);
      thread_done = true;
      if (abandoned) --g_abandoned;
    }
    finished.notify_all();
  });
  const ThreadApartment apartment;
  // The decoder goes while the apartment is still there.
  const ScopeExit release([this] { decoder.reset(); });
  pending_start = env.clock->now_us();
  decoder->flush();
  pending_start = 0;
  keyframe_wanted = true;
  while (!stop_requested) {
    if (auto frame = queue->pop(std::chrono::milliseconds(100))) {
      if (!decode(*frame)) break;
    } else if (queue->is_closed()) {
      break;
    }
  }
}

bool DecodeWorker::State::decode(const EncodedFrame& frame) {
  {
    MutexLock lock(mutex);
    if (waiting_for_keyframe && !frame.keyframe) {
      keyframe_wanted = true;
      if (abandoned) return false;
      ++stats.skipped;
      write_row(frame, {});
      return true;
    }
  }
  origins.fed({frame.capture_us, frame.sequence});
  const std::uint64_t t0 = env.clock->now_us();
  pending_start = t0;
  if (stall_ms > 0 && ++stall_counter == next_stall) {
    // The "--stall-decoder" test: the call counts as pending while it sleeps, so the watchdog sees a stuck
    // decoder.
    next_stall += kStallEvery;
    env.clock->sleep_ms(stall_ms);
  }
  FrameTiming timing;
  bool configured = false;
  DecodeResult result = std::monostate{};
  {
    const ScopeExit returned([this] { pending_start = 0; });
    // An exception from the decoder, or from a picture on its way to the camera, fails this frame like a
    // failed call. The picture's own is caught inside the callback, so that the decoder still collects the
    // rest of the frame's output (its buffer locks are scoped owners, so an exception would leave none
    // locked either).
    bool picture_threw = false;
    try {
      decoder->set_reordering(frame.reordering);
      result = decoder->configure(frame.width, frame.height, frame.frame_rate);
      if (result.ok()) {
        configured = true;
        result = decoder->feed(frame.bytes, static_cast<std::int64_t>(frame.capture_us) * 10, frame.keyframe,
                           [&](const nv12::Planes& picture, std::int64_t sample_time) {
                             try {
                               deliver(frame, picture, sample_time, t0, timing);
                             } catch (...) {
                               picture_threw = true;
                             }
                           });
      }
    } catch (...) {
      result = decode_result(configured ? DecodeStep::feed : DecodeStep::configure, kUnexpected);
    }
    if (picture_threw && result.ok()) result = decode_result(DecodeStep::feed, kUnexpected);
  }

  MutexLock lock(mutex);
  if (abandoned) {
    const double seconds = static_cast<double>(elapsed_us(t0, env.clock->now_us())) / 1'000'000.0;
    env.console.out->write(fmt::format("The decoder given up returned after {:.1f} s.\n", seconds));
    return false;
  }
  if (!result.ok()) {
    const std::uint32_t code = hresult_bits(result.failure().code);
    if (result.failure().reason == DecodeStep::feed) {
      env.console.err->write(fmt::format("decode failed: 0x{:08X}\n", code));
    } else if (!configure_failure_reported) {
      configure_failure_reported = true;
      env.console.err->write(fmt::format("cannot configure the decoder for {}x{} at {} fps: 0x{:08X}\n",
                                         frame.width, frame.height, frame.frame_rate, code));
    }
    ++stats.decode_errors;
    origins.clear();
    waiting_for_keyframe = true;
    keyframe_wanted = true;
  } else {
    waiting_for_keyframe = false;
    configure_failure_reported = false;
    if (timing.pictures == 0) ++stats.held;
  }
  if (timing.picture_lag_us) stats.picture_lag.add(static_cast<double>(*timing.picture_lag_us));
  if (timing.decode_us) stats.decode.add(static_cast<double>(*timing.decode_us));
  if (timing.copy_us) stats.copy.add(static_cast<double>(*timing.copy_us));
  write_row(frame, timing);
  return true;
}

void DecodeWorker::State::deliver(const EncodedFrame& frame, const nv12::Planes& picture,
                                  std::int64_t sample_time, std::uint64_t t0, FrameTiming& timing) {
  const std::uint64_t now = env.clock->now_us();
  ++timing.pictures;
  timing.decode_us = elapsed_us(t0, now);
  const std::int64_t picture_time = sample_time / 10;
  const PictureOrigins::Frame origin =
      origins.picture(static_cast<std::uint64_t>(picture_time), {frame.capture_us, frame.sequence});
  timing.picture_lag_us =
      static_cast<std::int64_t>(frame.capture_us) - static_cast<std::int64_t>(origin.capture_us);

  MutexLock lock(mutex);
  if (abandoned) return;
  if (preview != nullptr && env.preview_wanted()) preview->publish(picture);

  CameraFrame camera_frame(*camera);
  if (!camera_frame.open(now)) return;
  const bool portrait = nv12::is_portrait(picture);
  const PictureFormat slot_format = exchange_frame(portrait);
  const std::span<std::uint8_t> slot = camera_frame.begin();
  if (!nv12::copy_into(picture, slot, slot_format)) {
    if (!copy_failure_reported) {
      copy_failure_reported = true;
      env.console.err->write(fmt::format(
          "the decoder returned a picture we cannot copy: {}x{}, pitches {}/{}, planes {}/{} bytes\n",
          picture.width, picture.height, picture.luma_pitch, picture.chroma_pitch, picture.luma.size(),
          picture.chroma.size()));
    }
    return;
  }
  ExchangeFrameInfo info;
  info.frame_number = origin.sequence;
  // Phone clock minus the offset (phone minus PC) is the PC clock.
  info.capture_time =
      frame.clock_offset_us ? origin.capture_us - static_cast<std::uint64_t>(*frame.clock_offset_us) : 0;
  info.portrait = portrait;
  info.publish_time = env.clock->now_us();
  camera_frame.publish(info, true);
  timing.copy_us = elapsed_us(now, info.publish_time);
  ++stats.published;
  if (frame.clock_offset_us) {
    // A capture stamp a little in the future (offset estimate) is no latency, not an enormous one.
    timing.camera_latency_us = elapsed_us(info.capture_time, info.publish_time);
    stats.camera_latency.add(static_cast<double>(*timing.camera_latency_us));
  }
}

DecodeWorker::DecodeWorker(std::shared_ptr<VideoDecoder> decoder, std::shared_ptr<EncodedFrameQueue> queue,
                           CameraPort* camera, PreviewPort* preview, CsvWriter* csv, std::uint32_t stall_ms,
                           const DecodeEnv& env)
    : state_(std::make_shared<State>(std::move(decoder), std::move(queue), camera, preview, csv, stall_ms,
                                     env)) {
  thread_ = std::thread([state = state_] {
    try {
      state->run();
    } catch (...) {
      // Nothing leaves a thread; run records the thread's end on every way out.
    }
  });
}

DecodeWorker::~DecodeWorker() {
  if (thread_.joinable() && !stop(state_->env.stop_wait_ms)) abandon();
}

bool DecodeWorker::stop(std::uint32_t timeout_ms) {
  state_->stop_requested = true;
  {
    UniqueMutexLock lock(state_->mutex);
    if (!lock.wait_for(state_->finished, std::chrono::milliseconds(timeout_ms),
                       [&]() OLVO_REQUIRES(state_->mutex) { return state_->thread_done; })) {
      return false;
    }
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return true;
}

void DecodeWorker::abandon() {
  bool done = false;
  {
    MutexLock lock(state_->mutex);
    if (!state_->abandoned) {
      state_->abandoned = true;
      if (!state_->thread_done) ++g_abandoned;
    }
    done = state_->thread_done;
  }
  state_->stop_requested = true;
  if (!thread_.joinable()) return;
  if (done && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

std::uint64_t DecodeWorker::pending_since() const {
  return state_->pending_start.load();
}

bool DecodeWorker::take_keyframe_wanted() {
  return state_->keyframe_wanted.exchange(false);
}

StatBlock DecodeWorker::take_stats() {
  MutexLock lock(state_->mutex);
  StatBlock taken = state_->stats;
  state_->stats = StatBlock{};
  return taken;
}

}  // namespace olvo::feeder
