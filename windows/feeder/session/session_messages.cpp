#include "feeder/session/session_messages.h"

#include <fmt/format.h>

#include <variant>

#include "feeder/session/session.h"
#include "shared/h264/annex_b.h"
#include "shared/hex.h"
#include "shared/text.h"

namespace olvo::feeder {

namespace v1 = olvo::v1;

namespace {

// How far behind the highest number a late picture of reordered video can be: a decoder holds back at most
// 16 pictures (H.264's largest picture buffer), and frames the phone dropped between them widen the distance.
// A number further back is the phone counting anew.
constexpr std::int32_t kLateFrameReach = 32;

}  // namespace

std::array<std::string, 3> settings_event_values(const v1::Settings& settings) {
  const events::Settings event = settings_event(settings);
  return {events::json_choice(event.camera), events::json_choice(event.capture),
          events::json_choice(event.orientation)};
}

const char* video_source_name(std::uint8_t source) {
  switch (source) {
    case 0:
      return "back";
    case 1:
      return "front";
    case 2:
      return "pattern";
    default:
      return "?";
  }
}

void Session::on_message(const v1::Message& message) {
  // The decoder delivers HELLO only as the first message; it is needed before any pairing can be checked.
  if (const auto* hello = std::get_if<v1::Hello>(&message)) {
    on_hello(*hello);
    return;
  }
  if (gate_ && !check_pairing(message)) return;
  std::visit(
      [this](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, v1::Bye>) {
          on_bye(m);
        } else if constexpr (std::is_same_v<T, v1::Session>) {
          on_session(m);
        } else if constexpr (std::is_same_v<T, v1::Status>) {
          on_status(m);
        } else if constexpr (std::is_same_v<T, v1::Settings>) {
          on_settings(m);
        } else if constexpr (std::is_same_v<T, v1::StreamConfig>) {
          on_stream_config(m);
        } else if constexpr (std::is_same_v<T, v1::VideoFrame>) {
          on_video_frame(m);
        } else if constexpr (std::is_same_v<T, v1::Pong>) {
          on_pong(m);
        }
        // A PAIR_PROOF outside pairing and the PC-to-phone types have nothing to do here.
      },
      message);
}

bool Session::check_pairing(const v1::Message& message) {
  PairingGate& gate = *gate_;
  if (const auto* proof = std::get_if<v1::PairProof>(&message)) {
    if (gate.offer == nullptr ||
        !olvo::pairing::verify_pair_proof(gate.offer->secret, gate.phone_pin, gate.pc_pin, proof->proof)) {
      not_paired_ = true;
      return false;
    }
    const std::optional<v1::Hello>& hello = decoder_.peer_hello();
    const std::wstring name = hello ? olvo::to_utf16(hello->name) : std::wstring();
    const bool stored = ports_.phones != nullptr && ports_.phones->store(gate.phone_pin, name);
    const std::string pin = olvo::to_hex_narrow(gate.phone_pin);
    if (stored) {
      print(fmt::format("Paired with the phone (key pin {}), for this Windows user.\n", pin));
    } else {
      // The phone counts as paired for this connection (the phone and the helper go on from the "paired"
      // event), but the user must know that the next connection will ask for pairing again.
      print_error("cannot store the pairing in the registry\n");
      print(
          fmt::format("Paired with the phone (key pin {}) for this connection only: the pairing was not "
                      "stored, so the phone "
                      "must be paired again next time.\n",
                      pin));
    }
    emit(events::Paired{});
    finish_pairing();
    return false;
  }
  if (!gate.proof_required) {
    print("This phone is paired with this Windows user already.\n");
    emit(events::Paired{});
    finish_pairing();
    return true;
  }
  not_paired_ = true;
  return false;
}

void Session::finish_pairing() {
  std::function<void()> on_paired = std::move(gate_->on_paired);
  gate_.reset();
  if (on_paired) on_paired();
}

void Session::on_hello(const v1::Hello& hello) {
  print(fmt::format("Phone: {} ({}, Olvo {})\n", printable(hello.name),
                    hello.model.empty() ? std::string("?") : printable(hello.model), printable(hello.app)));
  set_waiting(WaitingState::starting);
  if (phone_pin_ && ports_.phones != nullptr)
    ports_.phones->update_name(*phone_pin_, olvo::to_utf16(hello.name));
  emit(events::Phone{hello.name, hello.model, hello.app});
  // Taken over silently: only later changes are reported.
  const std::uint64_t now = this->now();
  camera_in_use_ = poll_camera_in_use(now);
  preview_shown_ = ports_.commands->preview_wanted();
  send_demand(link_.set_demand(camera_in_use_ || preview_shown_, now));
  send_ping();
}

void Session::on_bye(const v1::Bye& bye) {
  switch (bye.reason) {
    case v1::bye_reason::background:
      print("Olvo on the phone went to the background.\n");
      set_waiting(WaitingState::background);
      break;
    case v1::bye_reason::unpaired:
      if (phone_pin_ && ports_.phones != nullptr && ports_.phones->forget(*phone_pin_)) {
        print("The phone removed this PC, and this PC forgot it. Pair it again (--pair).\n");
      } else {
        print("The phone removed this PC. Pair it again (--pair).\n");
      }
      set_waiting(WaitingState::unpaired);
      break;
    default:
      print("The phone ended the connection.\n");
      break;
  }
  emit(events::Bye{bye.reason});
  bye_reason_ = bye.reason;
  bye_received_ = true;
}

void Session::on_session(const v1::Session& session) {
  if (link_.on_streaming(session.state == 2, now())) write(v1::encode_keyframe_request());
  switch (session.state) {
    case 1:
      print("The phone is free.\n");
      break;
    case 2:
      print("The phone streams to this PC.\n");
      set_waiting(WaitingState::starting);
      break;
    case 3:
      print(fmt::format("The phone is in use by {}.\n", printable(session.pc_name)));
      set_waiting(WaitingState::busy, olvo::to_utf16(session.pc_name));
      break;
    default:
      break;
  }
  emit(events::Session{session.state, session.state == 3 ? session.pc_name : std::string()});
}

void Session::on_status(const v1::Status& status) {
  link_.set_camera_running(status.camera == 2, now());
  if (!have_status_ || status.camera != last_status_[0] || status.thermal != last_status_[1]) {
    print(fmt::format("Phone: camera {}, heat {}, battery {}%\n", status.camera, status.thermal,
                      status.battery));
  }
  last_status_ = {status.camera, status.thermal, status.battery, status.flags};
  have_status_ = true;
  emit(events::PhoneStatus{status.camera, status.thermal, status.battery, (status.flags & 1U) != 0,
                           (status.flags & 2U) != 0});
}

void Session::on_settings(const v1::Settings& settings) {
  emit(settings_event(settings));
}

void Session::on_stream_config(const v1::StreamConfig& config) {
  h264_.take_sets(config.sets);
  if (config.width == stream_width_ && config.height == stream_height_) {
    stream_fps_ = config.fps;
    return;
  }
  stream_width_ = config.width;
  stream_height_ = config.height;
  // A stream of the exchange frame's size, in either orientation, reaches the camera unchanged.
  const PictureFormat stream{PixelFormat::nv12, config.width, config.height};
  const bool camera_size = stream == exchange_frame(stream.portrait());
  const PictureFormat portrait = exchange_frame(true);
  print(fmt::format(
      "stream {}x{} at {} fps{}\n", config.width, config.height, config.fps,
      camera_size ? ""
                  : fmt::format(" (the camera takes {}x{} or {}x{}: cropped or padded)", kExchangeFrame.width,
                                kExchangeFrame.height, portrait.width, portrait.height)));
  emit(events::Streaming{config.width, config.height, config.fps});
  stream_fps_ = config.fps;
}

void Session::on_video_frame(const v1::VideoFrame& frame) {
  const std::uint64_t now = this->now();
  link_.restart_video_timer(now);
  h264_.take_frame(frame.nals);

  StatBlock& second = stats_.second();
  const std::uint64_t wire_bytes = frame.nals.size() + v1::kVideoFrameHead;
  second.frames += 1;
  second.bytes += wire_bytes;
  if (frame.keyframe) second.keyframes += 1;
  second.camera_drops += frame.camera_drops;
  // Gaps in the phone's numbers are frames it dropped. The steps are signed 32-bit, so that numbers that wrap
  // around go on counting; reordered video counts against the highest number so far.
  const auto step = static_cast<std::int32_t>(
      frame.frame - (h264_.reordered() ? highest_frame_number_ : last_frame_number_));
  bool restarted = !have_last_frame_;
  if (have_last_frame_ && step > 0) {
    second.missing += static_cast<std::uint32_t>(step) - 1U;
  } else if (have_last_frame_ && h264_.reordered() && step < 0 && step >= -kLateFrameReach) {
    // A picture sent after later ones fills the gap counted when they came.
    stats_.missing_frame_came();
  } else if (step < 0) {
    // The phone started counting again: no frames were lost.
    restarted = true;
  }
  if (restarted || step > 0) highest_frame_number_ = frame.frame;
  last_frame_number_ = frame.frame;
  have_last_frame_ = true;

  EncodedFrame encoded;
  if (frame.keyframe) encoded.bytes = h264_.keyframe_sets();
  if (!olvo::h264::to_annex_b(frame.nals, encoded.bytes)) {
    violation_ = v1::Error::bad_field;
    return;
  }
  encoded.keyframe = frame.keyframe;
  encoded.sequence = frame.frame;
  encoded.capture_us = frame.capture_us;
  encoded.clock_offset_us = clock_.best_offset();
  encoded.width = stream_width_;
  encoded.height = stream_height_;
  encoded.frame_rate = stream_fps_;
  encoded.reordering = h264_.reordered();
  encoded.source = video_source_name(frame.source);
  encoded.wire_bytes = wire_bytes;
  encoded.camera_drops = frame.camera_drops;
  encoded.drop_reasons = frame.drop_reasons;
  encoded.capture_delay_us = frame.capture_delay_us;
  encoded.exposure_us = frame.exposure_us;
  encoded.encode_us = frame.encode_us;
  if (encoded.clock_offset_us) {
    const std::int64_t latency = static_cast<std::int64_t>(now) -
                                 (static_cast<std::int64_t>(frame.capture_us) - *encoded.clock_offset_us);
    encoded.arrival_latency_us = latency;
    second.arrival.add(static_cast<double>(latency));
  }

  if (h264_.hold_back(frame.keyframe)) {
    second.skipped += 1;
    if (ports_.csv != nullptr) write_csv_row(*ports_.csv, encoded, FrameTiming{});
    request_keyframe(now);
    return;
  }

  const std::uint64_t size = encoded.bytes.size();
  dropped_.clear();
  const bool want_keyframe = pipeline_->push(std::move(encoded), frame.keyframe, size, now, dropped_);
  if (!dropped_.empty()) {
    second.skipped += dropped_.size();
    if (ports_.csv != nullptr) {
      for (const EncodedFrame& lost : dropped_) write_csv_row(*ports_.csv, lost, FrameTiming{});
    }
    if (!drop_reported_) print("The decoder is behind: dropping frames up to the next keyframe.\n");
    drop_reported_ = true;
  } else {
    drop_reported_ = false;
  }
  if (want_keyframe) request_keyframe(now);
}

void Session::on_pong(const v1::Pong& pong) {
  const std::uint64_t now = this->now();
  // An echo of a time that has not come yet cannot be the answer to a PING of ours.
  if (pong.pc_us > now) return;
  clock_.add(pong.pc_us, pong.phone_us, now);
}

}  // namespace olvo::feeder
