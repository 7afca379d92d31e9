#include "feeder/session/session.h"

#include <fmt/format.h>

#include <utility>

#include "shared/wire/wire_media.h"

namespace olvo::feeder {

namespace v1 = olvo::v1;

Session::Session(std::unique_ptr<Channel> channel, std::optional<KeyPin> phone_pin,
                 const v1::Hello& local_hello, std::unique_ptr<SessionPipeline> pipeline,
                 std::uint64_t deadline_us, std::optional<PairingGate> gate, SessionPorts ports)
    : channel_(std::move(channel)),
      ports_(std::move(ports)),
      deadline_us_(deadline_us),
      phone_pin_(phone_pin),
      gate_(std::move(gate)),
      local_hello_(local_hello),
      decoder_(local_hello),
      started_us_(ports_.clock->now_us()),
      link_(started_us_),
      stats_(started_us_, *ports_.console.out),
      pipeline_(std::move(pipeline)),
      h264_([this](std::string_view text) { print(text); }) {}

// The channel is the first member, so it goes last: the connection closes after everything that used it.
Session::~Session() = default;

bool Session::stop_requested() {
  if (ports_.stop_requested) return ports_.stop_requested();
  return ports_.commands->quit_requested();
}

void Session::write(const v1::Bytes& frame) {
  channel_->write(frame);
}

void Session::write(const std::optional<v1::Bytes>& frame) {
  if (frame) write(*frame);
}

void Session::emit(const Event& event) {
  if (ports_.events != nullptr) {
    ports_.events->emit(event);
  } else {
    emit_event(event);
  }
}

void Session::set_waiting(WaitingState state, std::wstring_view text) {
  if (ports_.waiting_screen != nullptr) ports_.waiting_screen->set_state(state, text);
}

void Session::send_demand(bool wanted) {
  write(v1::encode_demand(v1::Demand{wanted, kDemandWidth, kDemandHeight, kDemandFps}));
}

void Session::send_ping() {
  write(v1::encode_ping(now()));
}

void Session::request_keyframe(std::uint64_t now) {
  if (link_.may_request_keyframe(now)) write(v1::encode_keyframe_request());
}

bool Session::poll_camera_in_use(std::uint64_t now) {
  if (ports_.camera == nullptr) return false;
  return ports_.camera->camera_in_use(now);
}

void Session::tick_second(std::uint64_t now) {
  stats_.second().merge(pipeline_->stats_snapshot());
  const std::string_view label = camera_in_use_   ? kStatusCameraOn
                                 : preview_shown_ ? kStatusPreview
                                                  : kStatusNoApp;
  const std::optional<double> fps = stats_.print_second(now, clock_, label);
  if (!fps) return;
  emit(events::Stats{*fps, camera_in_use_});
  if (hello_arrived()) send_ping();
}

void Session::check_camera_and_preview(std::uint64_t now) {
  const bool in_use = poll_camera_in_use(now);
  const bool preview = ports_.commands->preview_wanted();
  if (in_use != camera_in_use_) {
    print(in_use ? "An app opened the Olvo camera.\n" : "No app uses the Olvo camera now.\n");
    camera_in_use_ = in_use;
  }
  if (preview != preview_shown_) {
    print(preview ? "The Olvo app shows the camera's picture.\n"
                  : "The Olvo app no longer shows the camera's picture.\n");
    preview_shown_ = preview;
  }
  const LinkMonitor::Demand demand = link_.update_demand(in_use || preview, now);
  if (demand.changed) {
    print(demand.wanted ? "Asking the phone for video.\n"
                        : "Video no longer wanted: the phone may turn its camera off.\n");
    send_demand(demand.wanted);
  }
}

void Session::send_settings() {
  // Before the phone's HELLO a setting has nowhere to go: it is taken and dropped.
  while (const std::optional<SetCommand> command = ports_.commands->settings().pop()) {
    if (hello_arrived()) write(v1::encode_set_setting(v1::SetSetting{command->setting_id, command->option}));
  }
}

Session::End Session::run() {
  write(v1::encode_hello(local_hello_));
  std::vector<std::uint8_t> buffer(kReadBufferBytes, 0);
  const auto handler = [this](const v1::Message& message) { on_message(message); };
  std::uint64_t next_tick = started_us_ + kTickUs;
  if (stop_requested()) return finish(stop_ending());

  for (;;) {
    const std::uint64_t now = this->now();
    if (deadline_us_ != 0 && now >= deadline_us_) return finish(stop_ending());
    if (link_.is_silent(now)) {
      print(fmt::format("no word from the phone for {:.0f} s; reconnecting\n",
                        static_cast<double>(LinkMonitor::kSilenceUs) / 1e6));
      return finish(End::reconnect);
    }
    switch (pipeline_->check(now)) {
      case SessionPipeline::Check::decoder_failed:
        return finish(End::decoder_failed);
      case SessionPipeline::Check::want_keyframe:
        request_keyframe(now);
        break;
      case SessionPipeline::Check::nothing:
        break;
    }
    if (hello_arrived()) {
      check_camera_and_preview(now);
      const LinkMonitor::VideoCheck video = link_.video_timeout(now);
      if (video.timed_out) {
        if (video.kind == LinkMonitor::VideoTimeout::no_video) {
          print(fmt::format("no video for {:.0f} s; reconnecting\n",
                            static_cast<double>(LinkMonitor::kNoVideoUs) / 1e6));
        } else {
          print(fmt::format("the phone's camera did not start in {:.0f} s; reconnecting\n",
                            static_cast<double>(LinkMonitor::kCameraStartUs) / 1e6));
        }
        return finish(End::reconnect);
      }
    }
    if (ports_.camera != nullptr) ports_.camera->open(now);
    if (now >= next_tick) {
      // One tick per pass: a loop that fell behind catches up over the next passes.
      next_tick += kTickUs;
      tick_second(now);
    }
    send_settings();

    const ReadResult read = channel_->read(buffer, kReadTimeoutMs);
    switch (read.status) {
      case ReadStatus::timeout:
        break;
      case ReadStatus::data: {
        link_.on_receive(this->now());
        v1::ByteView input(buffer.data(), static_cast<std::size_t>(read.bytes));
        const std::optional<v1::Error> error = decoder_.feed(input, handler);
        if (not_paired_) return finish(End::not_paired);
        if (error) {
          if (*error == v1::Error::no_common_version) return finish(version_ending());
          return finish(violation_ending(*error));
        }
        if (violation_) return finish(violation_ending(*violation_));
        if (bye_received_) return finish(End::reconnect);
        break;
      }
      case ReadStatus::closed:
        print("the phone closed the connection\n");
        return finish(closed_ending());
      case ReadStatus::error:
        print(fmt::format("connection lost (error {}, 0x{:08X})\n", read.error,
                          static_cast<std::uint32_t>(read.error)));
        return finish(closed_ending());
    }
    if (stop_requested()) return finish(stop_ending());
  }
}

Session::End Session::stop_ending() {
  const QuitCommand quit = ports_.commands->quit_request();
  // Only the phone that the command names is told that this PC forgot it.
  const bool unpaired = quit.has_pin && phone_pin_ && *phone_pin_ == quit.pin;
  write(v1::encode_bye(unpaired ? v1::bye_reason::unpaired : v1::bye_reason::goodbye));
  return End::stopped;
}

Session::End Session::violation_ending(v1::Error error) {
  print_error(fmt::format("protocol violation: {}; closing\n", v1::error_text(error)));
  write(v1::encode_bye(v1::bye_reason::protocol_error));
  return End::protocol_violation;
}

Session::End Session::version_ending() {
  const bool pc_older = decoder_.negotiation().local_older;
  print_error(fmt::format("The phone and this PC speak no common protocol version: update {}.\n",
                          pc_older ? "Olvo on this PC" : "the app on the iPhone"));
  emit(events::Version{pc_older ? "pc" : "phone"});
  set_waiting(pc_older ? WaitingState::update_pc : WaitingState::update_phone);
  return End::no_common_version;
}

Session::End Session::closed_ending() {
  if (!hello_arrived()) {
    std::string text =
        "The phone closed the connection before its HELLO. Build the app and olvo-feeder from the same "
        "commit.";
    // Only a plain connection can have met a phone that listens for TLS.
    if (!phone_pin_) text += fmt::format(" Port {} expects TLS: add --tls.", v1::kTlsPort);
    print(text + "\n");
  }
  return End::reconnect;
}

void Session::print_summary() {
  stats_.print_summary(now(), stream_width_, stream_height_, clock_);
}

Session::End Session::finish(End end) {
  pipeline_->finish();
  tick_second(now());
  return end;
}

}  // namespace olvo::feeder
