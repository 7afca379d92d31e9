#include "phone_session.h"

#include "shared/wire/wire_describe.h"
#include "shared/wire/wire_media.h"
#include "shared/wire/wire_messages.h"
#include "shared/wire/wire_protocol.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace olvo::phone {

namespace {

constexpr const char* kAppVersion = "1.0";
// The phone's clock counts from its own start, days before this PC's time line: offsets must be estimated.
constexpr std::uint64_t kPhoneClockOffsetUs = 1'000'000'000'000;
// How long a pass waits for the PC when no frame is due sooner.
constexpr int kIdleReadMs = 50;
// The phone's status while idle and while the camera runs (camera 0 off, 2 running; battery 80 %, charging).
constexpr v1::Status kIdleStatus{0, 0, 80, 1};
constexpr v1::Status kRunningStatus{2, 0, 80, 1};

constexpr std::uint16_t kSettingCamera = 1;
constexpr std::uint16_t kSettingCapture = 2;
constexpr std::uint16_t kSettingOrientation = 3;

v1::Hello phone_hello(const SessionConfig& config) {
  v1::Hello hello;
  hello.min_version = v1::kProtocolVersion;
  hello.max_version = v1::kProtocolVersion;
  hello.role = v1::Role::phone;
  hello.name = config.name;
  hello.app = kAppVersion;
  hello.codecs = {v1::kCodecH264};
  hello.model = config.model;
  return hello;
}

std::uint32_t elapsed_us(std::uint64_t from, std::uint64_t to) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(to > from ? to - from : 0, UINT32_MAX));
}

}  // namespace

const char* session_end_name(SessionEnd end) {
  switch (end) {
    case SessionEnd::pc_bye:
      return "pc-bye";
    case SessionEnd::closed:
      return "closed";
    case SessionEnd::pc_violation:
      return "pc-violation";
    case SessionEnd::done:
      return "done";
    case SessionEnd::fault:
      return "fault";
    case SessionEnd::broken:
      return "broken";
    case SessionEnd::stopped:
      return "stopped";
    case SessionEnd::encoder_failed:
      return "encoder-failed";
  }
  return "?";
}

PhoneSession::PhoneSession(Channel& channel, SessionConfig config, Camera& camera, Clock clock, Log log,
                           const std::atomic<bool>* stop)
    : channel_(channel),
      config_(std::move(config)),
      camera_(camera),
      clock_(std::move(clock)),
      log_(std::move(log)),
      stop_(stop),
      decoder_(phone_hello(config_)) {
  orientation_setting_ = config_.height > config_.width ? 1 : 0;
  capture_setting_ = std::max(config_.width, config_.height) == 1280 ? 1 : 0;
}

std::uint64_t PhoneSession::phone_us() const {
  return clock_() + kPhoneClockOffsetUs;
}

std::optional<std::string> PhoneSession::pc_name() const {
  if (!decoder_.peer_hello()) return std::nullopt;
  return decoder_.peer_hello()->name;
}

void PhoneSession::note(const std::string& text) const {
  log_("note " + text);
}

bool PhoneSession::send(const std::optional<v1::Bytes>& frame) {
  if (broken_) return false;
  if (!frame || !channel_.write(*frame)) {
    broken_ = true;
    return false;
  }
  return true;
}

SessionEnd PhoneSession::run() {
  {
    std::string error;
    const EncoderConfig& current = camera_.encoder().config();
    if ((current.width != config_.width || current.height != config_.height || current.fps != config_.fps ||
         current.keyframe_interval != config_.keyframe_interval) &&
        !camera_.reconfigure(
            {config_.width, config_.height, config_.fps, config_.keyframe_interval, config_.bframes},
            error)) {
      note(error);
      return SessionEnd::encoder_failed;
    }
    camera_.set_source(Source::back);
  }
  if (!send(v1::encode_hello(phone_hello(config_)))) return SessionEnd::broken;

  std::array<std::uint8_t, 65536> buffer{};
  while (true) {
    if (stop_ && stop_->load()) {
      send(v1::encode_bye(1));
      return SessionEnd::stopped;
    }
    std::uint64_t now = clock_();
    int timeout_ms = kIdleReadMs;
    if (streaming_) {
      const std::uint64_t wait_us = next_frame_us_ > now ? next_frame_us_ - now : 0;
      timeout_ms = static_cast<int>(std::min<std::uint64_t>((wait_us + 999) / 1000, kIdleReadMs));
    }
    const ReadResult read = channel_.read(buffer, timeout_ms);
    if (read.status == ReadStatus::closed) {
      note("the PC closed the connection");
      return SessionEnd::closed;
    }
    if (read.status == ReadStatus::error) {
      note("the connection broke");
      return SessionEnd::broken;
    }
    if (read.status == ReadStatus::data) {
      v1::ByteView input(buffer.data(), read.count);
      const auto error = decoder_.feed(input, [this](const v1::Message& m) { on_message(m); });
      if (error) {
        note(std::string("the PC broke the protocol: ") + std::string(v1::error_name(*error)) + " (" +
             std::string(v1::error_text(*error)) + ")");
        if (config_.fault != Fault::silent_after_hello) send(v1::encode_bye(4));
        return SessionEnd::pc_violation;
      }
    }
    if (fault_end_) return *fault_end_;
    if (broken_) return SessionEnd::broken;
    if (pc_bye_) return SessionEnd::pc_bye;

    now = clock_();
    if (streaming_ && now >= next_frame_us_) {
      if (const auto end = send_video_frame(now)) return *end;
    }
  }
}

void PhoneSession::on_message(const v1::Message& message) {
  log_("recv " + v1::describe(message));
  if (std::holds_alternative<v1::Bye>(message)) pc_bye_ = true;
  // A phone that has gone silent answers nothing, but still reads, so that the PC's time-out decides (or its
  // BYE).
  if (config_.fault == Fault::silent_after_hello) return;
  std::visit(
      [this](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, v1::Hello>) {
          open_session();
        } else if constexpr (std::is_same_v<T, v1::Ping>) {
          send(v1::encode_pong({m.pc_us, phone_us()}));
        } else if constexpr (std::is_same_v<T, v1::Demand>) {
          // The phone streams at its capture setting; the PC's size and rate are preferences it may pass
          // over.
          if (m.wanted && !streaming_ && config_.busy_with.empty()) start_stream();
          if (!m.wanted && streaming_) stop_stream();
        } else if constexpr (std::is_same_v<T, v1::KeyframeRequest>) {
          force_idr_ = true;
        } else if constexpr (std::is_same_v<T, v1::SetSetting>) {
          apply_setting(m);
        }
      },
      message);
}

void PhoneSession::open_session() {
  if (config_.pairing) {
    const auto proof = pairing::compute_pair_proof(config_.pairing->secret, config_.pairing->phone_pin,
                                                   config_.pairing->pc_pin);
    if (!proof) {
      note("cannot compute the pairing proof");
      broken_ = true;
      return;
    }
    // The proof must be the very first message after HELLO.
    if (send(v1::encode_raw(v1::msg_type::pair_proof, *proof))) proof_sent_ = true;
  }
  if (config_.busy_with.empty()) {
    send(v1::encode_session({1, ""}));
  } else {
    send(v1::encode_session({3, config_.busy_with}));
  }
  send(v1::encode_status(kIdleStatus));
  send_settings();
  if (const auto end = fire_fault(false)) fault_end_ = end;
}

bool PhoneSession::send_settings() {
  std::vector<v1::Setting> entries;
  entries.push_back({kSettingCamera, v1::SettingChoice{{0, 1}, camera_setting_}});
  entries.push_back({kSettingCapture, v1::SettingChoice{{0, 1}, capture_setting_}});
  entries.push_back({kSettingOrientation, v1::SettingChoice{{0, 1}, orientation_setting_}});
  return send(v1::encode_settings(entries));
}

bool PhoneSession::send_stream_config() {
  const EncoderConfig& config = camera_.encoder().config();
  v1::Bytes payload;
  v1::put_be(payload, v1::kCodecH264, 1);
  v1::put_be(payload, 0, 1);
  v1::put_be(payload, config.width, 2);
  v1::put_be(payload, config.height, 2);
  v1::put_be(payload, config.fps, 1);
  const auto& sets = camera_.encoder().parameter_sets();
  v1::put_be(payload, sets.size(), 1);
  for (const auto& set : sets) {
    v1::put_be(payload, set.size(), 2);
    payload.insert(payload.end(), set.begin(), set.end());
  }
  return send(v1::encode_raw(v1::msg_type::stream_config, payload));
}

void PhoneSession::start_stream() {
  note("camera on: " + std::to_string(camera_.encoder().config().width) + "x" +
       std::to_string(camera_.encoder().config().height) + "@" +
       std::to_string(camera_.encoder().config().fps));
  streaming_ = true;
  force_idr_ = true;
  next_frame_us_ = clock_();
  send(v1::encode_session({2, ""}));
  send(v1::encode_status(kRunningStatus));
  send_stream_config();
}

void PhoneSession::stop_stream() {
  note("camera off");
  streaming_ = false;
  send(v1::encode_session({1, ""}));
  send(v1::encode_status(kIdleStatus));
}

void PhoneSession::apply_setting(const v1::SetSetting& set) {
  const auto* option = std::get_if<std::uint16_t>(&set.value);
  // Only the three choices are known, each with the options 0 and 1; anything else leaves the settings as
  // they are, and the SETTINGS answer tells the PC what holds.
  if (option && *option <= 1) {
    if (set.id == kSettingCamera) {
      camera_setting_ = *option;
      camera_.set_source(*option == 0 ? Source::back : Source::front);
    } else if (set.id == kSettingCapture || set.id == kSettingOrientation) {
      (set.id == kSettingCapture ? capture_setting_ : orientation_setting_) = *option;
      std::uint32_t width = capture_setting_ == 0 ? 1920 : 1280;
      std::uint32_t height = capture_setting_ == 0 ? 1080 : 720;
      if (orientation_setting_ == 1) std::swap(width, height);
      const EncoderConfig& current = camera_.encoder().config();
      if (width != current.width || height != current.height) {
        std::string error;
        if (!camera_.reconfigure({width, height, current.fps, current.keyframe_interval, current.bframes},
                                 error)) {
          note(error);
          fault_end_ = SessionEnd::encoder_failed;
          return;
        }
        note("capture now " + std::to_string(width) + "x" + std::to_string(height));
        force_idr_ = true;
        if (streaming_) send_stream_config();
      }
    }
  }
  send_settings();
}

bool PhoneSession::fault_due(bool at_frame) const {
  if (fault_fired_ || frames_sent_ != config_.fault_at) return false;
  switch (config_.fault) {
    case Fault::bad_reserved:
    case Fault::truncated:
    case Fault::out_of_order:
    case Fault::bye_removed:
      // With fault_at 0 these come right after the opening messages; later, before the frame that would
      // follow.
      return at_frame == (config_.fault_at > 0);
    case Fault::close_mid_frame:
    case Fault::frame_gap:
      return at_frame;
    case Fault::none:
    case Fault::silent_after_hello:
      return false;
  }
  return false;
}

std::optional<SessionEnd> PhoneSession::fire_fault(bool at_frame) {
  if (!fault_due(at_frame)) return std::nullopt;
  fault_fired_ = true;
  note(std::string("fault ") + fault_name(config_.fault));
  switch (config_.fault) {
    case Fault::bad_reserved: {
      auto status = v1::encode_status(streaming_ ? kRunningStatus : kIdleStatus);
      if (status) (*status)[2] = 1;
      send(status);
      break;
    }
    case Fault::truncated: {
      // State 3 announces a 10-byte PC name; only 5 follow.
      const v1::Bytes payload = {3, 10, 'O', 't', 'h', 'e', 'r'};
      send(v1::frame(v1::msg_type::session, payload));
      break;
    }
    case Fault::out_of_order:
      if (!streaming_) {
        // Video before any STREAM_CONFIG: a made-up IDR slice is enough, the PC must refuse it unread.
        v1::Bytes payload(v1::kVideoFrameHead, 0);
        payload[v1::kVideoFrameFlagsOffset] = 1;
        v1::put_be(payload, 4, 4);
        payload.insert(payload.end(), {0x65, 0x88, 0x84, 0x00});
        send(v1::encode_raw(v1::msg_type::video_frame, payload));
      } else {
        // A new STREAM_CONFIG must be followed by a key frame; send_video_frame then sends a non-key one.
        send_stream_config();
      }
      break;
    case Fault::bye_removed:
      removed_pc_ = true;
      send(v1::encode_bye(3));
      return SessionEnd::fault;
    case Fault::close_mid_frame:
    case Fault::frame_gap:
    case Fault::none:
    case Fault::silent_after_hello:
      break;
  }
  return std::nullopt;
}

std::optional<SessionEnd> PhoneSession::send_video_frame(std::uint64_t now) {
  if (config_.turn_at != 0 && frames_sent_ == config_.turn_at && !turned_) {
    // Turned in the hand: the orientation setting follows, with a new STREAM_CONFIG and an IDR of the new
    // size, as when the PC sets it.
    turned_ = true;
    note("turned");
    apply_setting({kSettingOrientation, static_cast<std::uint16_t>(1 - orientation_setting_)});
    if (fault_end_) return fault_end_;
  }
  const bool fault_here = fault_due(true);
  const Fault fault = fault_here ? config_.fault : Fault::none;
  if (const auto end = fire_fault(true)) return end;
  if (fault == Fault::frame_gap) frame_number_ += 3;

  const bool idr = force_idr_ && fault != Fault::out_of_order;
  const auto picture = camera_.capture(frame_number_, idr, phone_us());
  if (!picture) {
    note("the encoder failed");
    return SessionEnd::encoder_failed;
  }
  // The encoder honours a forced IDR even when B-frames make it come out later.
  if (picture->keyframe || idr) force_idr_ = false;
  if (picture->nals.empty()) {
    // Held back for B-frames that follow it in display order: nothing to send this time.
    ++frame_number_;
    pace();
    return std::nullopt;
  }
  const std::uint32_t encode_us = elapsed_us(now, clock_());

  // A picture's number and capture time are its own, also when B-frames send it after a later one.
  v1::Bytes payload;
  v1::put_be(payload, picture->tag.frame, 4);
  v1::put_be(payload, picture->tag.capture_us, 8);
  v1::put_be(payload, encode_us, 4);
  v1::put_be(payload, 2000, 4);                   // capture delay: sensor to encoder
  v1::put_be(payload, 500'000 / config_.fps, 4);  // exposure: half the frame time
  const bool keyframe = picture->keyframe && fault != Fault::out_of_order;
  v1::put_be(payload, keyframe ? 1 : 0, 1);
  v1::put_be(payload, static_cast<std::uint8_t>(camera_.source()), 1);
  v1::put_be(payload, camera_drops_, 2);
  for (const auto& nal : picture->nals) {
    v1::put_be(payload, nal.size(), 4);
    payload.insert(payload.end(), nal.begin(), nal.end());
  }
  const auto frame = v1::encode_raw(v1::msg_type::video_frame, payload);
  if (!frame) {
    note("a frame too large for VIDEO_FRAME");
    return SessionEnd::encoder_failed;
  }
  if (fault == Fault::close_mid_frame) {
    channel_.write(std::span(*frame).first(frame->size() / 2));
    return SessionEnd::fault;
  }
  if (!send(frame)) return SessionEnd::broken;
  camera_drops_ = 0;
  ++frame_number_;
  ++frames_sent_;
  pace();
  if (config_.frames != 0 && frames_sent_ >= config_.frames) {
    note("sent " + std::to_string(frames_sent_) + " frames");
    send(v1::encode_bye(config_.bye_reason));
    return SessionEnd::done;
  }
  return std::nullopt;
}

void PhoneSession::pace() {
  // Paced on the phone's own schedule; a pass that fell behind by more than a frame drops the missed ones, as
  // a camera does, and the next frame reports them.
  const std::uint64_t period = 1'000'000 / config_.fps;
  next_frame_us_ += period;
  const std::uint64_t after = clock_();
  if (next_frame_us_ + period < after) {
    const std::uint64_t missed = (after - next_frame_us_) / period;
    camera_drops_ = static_cast<std::uint16_t>(std::min<std::uint64_t>(camera_drops_ + missed, UINT16_MAX));
    next_frame_us_ += missed * period;
  }
}

}  // namespace olvo::phone
