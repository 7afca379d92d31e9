#include "feeder/session/stats.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "feeder/base/feeder_clock.h"

namespace olvo::feeder {

void Average::add(double value) {
  sum += value;
  maximum = count == 0 ? value : std::max(maximum, value);
  ++count;
}

void Average::merge(const Average& other) {
  if (other.count == 0) return;
  if (count == 0 || other.maximum > maximum) maximum = other.maximum;
  sum += other.sum;
  count += other.count;
}

void StatBlock::merge(const StatBlock& other) {
  frames += other.frames;
  bytes += other.bytes;
  keyframes += other.keyframes;
  missing += other.missing;
  skipped += other.skipped;
  decode_errors += other.decode_errors;
  held += other.held;
  published += other.published;
  camera_drops += other.camera_drops;
  arrival.merge(other.arrival);
  picture_lag.merge(other.picture_lag);
  decode.merge(other.decode);
  copy.merge(other.copy);
  camera_latency.merge(other.camera_latency);
}

namespace {

double ms(double us) {
  return us / 1000.0;
}
double seconds(std::uint64_t us) {
  return static_cast<double>(us) / 1'000'000.0;
}

}  // namespace

void Stats::missing_frame_came() {
  if (second_.missing > 0) {
    --second_.missing;
  } else if (total_.missing > 0) {
    --total_.missing;
  }
}

std::optional<double> Stats::print_second(std::uint64_t now_us, const ClockSync& clock,
                                          std::string_view status) {
  const double elapsed = seconds(elapsed_us(second_start_us_, now_us));
  if (!(elapsed > 0)) return std::nullopt;
  second_start_us_ = now_us;
  const StatBlock& s = second_;
  const double fps = static_cast<double>(s.frames) / elapsed;
  const double mbits = static_cast<double>(s.bytes) * 8 / elapsed / 1'000'000.0;
  out_->write(fmt::format(
      "[{:4.0f}s] {:5.1f} fps {:6.2f} Mbit/s  key {}  missing {}  skipped {}  dec-err {}  cam-drop {}  "
      "arr {:5.1f}/{:5.1f}  lag {:4.1f}  dec {:4.1f}/{:4.1f}  copy {:4.1f}/{:4.1f}  cam {:5.1f}/{:5.1f}  "
      "rtt {:.1f} ms  {}\n",
      seconds(elapsed_us(start_us_, now_us)), fps, mbits, s.keyframes, s.missing, s.skipped, s.decode_errors,
      s.camera_drops, ms(s.arrival.mean()), ms(s.arrival.maximum), ms(s.picture_lag.maximum),
      ms(s.decode.mean()), ms(s.decode.maximum), ms(s.copy.mean()), ms(s.copy.maximum),
      ms(s.camera_latency.mean()), ms(s.camera_latency.maximum), ms(static_cast<double>(clock.latest_rtt())),
      status));
  total_.merge(second_);
  second_ = StatBlock{};
  return fps;
}

void Stats::print_summary(std::uint64_t now_us, std::uint32_t width, std::uint32_t height,
                          const ClockSync& clock) {
  const double duration = seconds(elapsed_us(start_us_, now_us));
  const StatBlock& t = total_;
  const double fps = duration > 0 ? static_cast<double>(t.frames) / duration : 0.0;
  const double mbits = duration > 0 ? static_cast<double>(t.bytes) * 8 / duration / 1'000'000.0 : 0.0;
  std::string text = "\n--- summary ---\n";
  text += fmt::format("duration     {:.1f} s, stream {}x{}\n", duration, width, height);
  text += fmt::format("frames       {} received ({:.1f} fps), {} keyframes, {:.2f} Mbit/s\n", t.frames, fps,
                      t.keyframes, mbits);
  text += fmt::format(
      "losses       {} missing (sender drops), {} skipped, {} decode errors, {} held by the decoder, {} "
      "camera "
      "drops on the phone\n",
      t.missing, t.skipped, t.decode_errors, t.held, t.camera_drops);
  text += fmt::format("camera       {} pictures published\n", t.published);
  const std::pair<std::string_view, const Average*> averages[] = {{"capture->arrival", &t.arrival},
                                                                  {"decoder lag ", &t.picture_lag},
                                                                  {"decode      ", &t.decode},
                                                                  {"copy        ", &t.copy},
                                                                  {"capture->camera", &t.camera_latency}};
  for (const auto& [label, average] : averages) {
    text +=
        fmt::format("{} avg {:.2f} ms, max {:.2f} ms\n", label, ms(average->mean()), ms(average->maximum));
  }
  if (const auto rtt = clock.best_rtt()) {
    text += fmt::format("clock offset from the fastest of the last {} PINGs, rtt {:.2f} ms\n",
                        ClockSync::kWindow, ms(static_cast<double>(*rtt)));
  }
  out_->write(text);
}

}  // namespace olvo::feeder
