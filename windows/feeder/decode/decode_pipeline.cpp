#include "feeder/decode/decode_pipeline.h"

#include <fmt/format.h>

#include <utility>

namespace olvo::feeder {

DecodePipeline::DecodePipeline(DecoderChoice& choice, CameraPort* camera, PreviewPort* preview,
                               CsvWriter* csv, const DecodeEnv& env)
    : choice_(&choice),
      camera_(camera),
      preview_(preview),
      csv_(csv),
      env_(env),
      queue_(std::make_shared<EncodedFrameQueue>()) {
  start_worker();
}

DecodePipeline::~DecodePipeline() {
  finish();
}

void DecodePipeline::start_worker() {
  // Never two threads on one queue: the old one goes first.
  worker_.reset();
  if (!choice_->decoder) return;
  worker_ = std::make_unique<DecodeWorker>(choice_->decoder, queue_, camera_, preview_, csv_,
                                           choice_->fallback ? 0 : choice_->stall_ms(), env_);
}

SessionPipeline::Check DecodePipeline::check(std::uint64_t now_us) {
  bool keyframe_wanted = worker_ && worker_->take_keyframe_wanted();
  if (!keyframe_wanted) keyframe_wanted = queue_->is_stalled(now_us);
  const std::uint64_t pending = worker_ ? worker_->pending_since() : 0;
  switch (watchdog_.decide(now_us, pending, choice_->fallback, abandoned_decoders())) {
    case DecoderWatchdog::Decision::stuck:
      if (!replace_stuck_decoder(now_us, pending)) return Check::decoder_failed;
      break;
    case DecoderWatchdog::Decision::go_back:
      if (return_to_original()) keyframe_wanted = true;
      break;
    case DecoderWatchdog::Decision::nothing:
      break;
  }
  return keyframe_wanted ? Check::want_keyframe : Check::nothing;
}

bool DecodePipeline::push(EncodedFrame frame, bool keyframe, std::uint64_t bytes, std::uint64_t now_us,
                          std::vector<EncodedFrame>& dropped) {
  return queue_->push(std::move(frame), keyframe, bytes, now_us, dropped);
}

bool DecodePipeline::replace_stuck_decoder(std::uint64_t now_us, std::uint64_t pending_start_us) {
  const std::string stuck = choice_->decoder ? printable(choice_->decoder->description()) : std::string("?");
  const double seconds = static_cast<double>(elapsed_us(pending_start_us, now_us)) / 1'000'000.0;
  const bool was_fallback = choice_->fallback;
  if (worker_) {
    stats_.merge(worker_->take_stats());
    worker_->abandon();
    worker_.reset();
  }
  // The thread given up keeps its own reference to the stuck decoder.
  choice_->decoder.reset();
  if (!watchdog_.should_replace(was_fallback, abandoned_decoders())) {
    env_.console.err->write(fmt::format(
        "The decoder ({}) has not answered for {:.1f} s and cannot be replaced.\n", stuck, seconds));
    return false;
  }
  auto software = choice_->factory().create(DecoderKind::software, {});
  if (!software) return false;
  choice_->decoder = std::move(software);
  choice_->fallback = true;
  env_.console.out->write(
      fmt::format("The decoder ({}) has not answered for {:.1f} s: going on with a new one ({}) "
                  "for now.\n",
                  stuck, seconds, printable(choice_->decoder->description())));
  start_worker();
  return true;
}

bool DecodePipeline::return_to_original() {
  auto original = choice_->factory().create(choice_->kind(), choice_->gpu_name());
  if (!original) {
    watchdog_.grow_backoff();
    return false;
  }
  if (worker_) {
    stats_.merge(worker_->take_stats());
    if (!worker_->stop(env_.stop_wait_ms)) worker_->abandon();
    stats_.merge(worker_->take_stats());
    worker_.reset();
  }
  env_.console.out->write(fmt::format("The stuck call returned {:.0f} s ago: going back to {}.\n",
                                      static_cast<double>(watchdog_.backoff_us()) / 1'000'000.0,
                                      printable(original->description())));
  choice_->decoder = std::move(original);
  choice_->fallback = false;
  choice_->on_battery = choice_->factory().on_battery();
  watchdog_.note_went_back();
  start_worker();
  return true;
}

StatBlock DecodePipeline::stats_snapshot() {
  StatBlock snapshot = stats_;
  stats_ = StatBlock{};
  if (worker_) snapshot.merge(worker_->take_stats());
  return snapshot;
}

void DecodePipeline::finish() {
  queue_->close();
  if (!worker_) return;
  if (!worker_->stop(env_.stop_wait_ms)) {
    env_.console.out->write("The decoder is still busy at the end of the connection; leaving it.\n");
    worker_->abandon();
    // The next connection makes a new decoder rather than share this one with the thread left behind.
    choice_->decoder.reset();
  }
  stats_.merge(worker_->take_stats());
  worker_.reset();
}

}  // namespace olvo::feeder
