#pragma once

#include "camera.h"
#include "channel.h"
#include "options.h"
#include "shared/pairing/key_pin.h"
#include "shared/pairing/pairing_offer.h"
#include "shared/wire/wire_decoder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace olvo::phone {

// The pins and secret of a pairing in progress: the phone proves it knows the secret for these two pins.
struct PairingProofInput {
  pairing::Secret secret{};
  KeyPin phone_pin{};
  KeyPin pc_pin{};
};

struct SessionConfig {
  std::string name = "Test iPhone";
  std::string model;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t keyframe_interval = 60;
  std::uint32_t bframes = 0;
  std::uint64_t frames = 0;  // end with BYE after this many video frames; 0: no limit
  std::uint8_t bye_reason = 1;
  Fault fault = Fault::none;
  std::uint64_t fault_at = 0;  // video frames sent before the fault
  std::uint64_t turn_at =
      0;  // video frames sent before the phone is turned (the other orientation); 0: never
  std::string busy_with;       // non-empty: in use by that PC
  std::optional<PairingProofInput> pairing;
};

// How a session ended.
enum class SessionEnd {
  pc_bye,          // the PC said BYE
  closed,          // the PC closed the connection
  pc_violation,    // the PC broke the protocol (the phone said BYE 4)
  done,            // the phone sent its frames and said BYE
  fault,           // the scripted fault ended the connection
  broken,          // a read or write failed
  stopped,         // the program was asked to stop (the phone said BYE 1)
  encoder_failed,  // libx264 gave up
};

const char* session_end_name(SessionEnd end);

// The phone's side of one connection: its HELLO first, then what the PC's messages ask for, live video while
// the PC demands it, and the scripted fault. Every received message is logged as one line "recv " followed by
// its one-line description; other lines begin with "note ".
class PhoneSession {
 public:
  using Clock = std::function<std::uint64_t()>;  // microseconds, monotonic
  using Log = std::function<void(const std::string&)>;

  PhoneSession(Channel& channel, SessionConfig config, Camera& camera, Clock clock, Log log,
               const std::atomic<bool>* stop = nullptr);

  SessionEnd run();

  // The PC's name from its HELLO, once it arrived.
  std::optional<std::string> pc_name() const;
  bool proof_sent() const { return proof_sent_; }
  // The phone told the PC it removed it (BYE 3).
  bool removed_pc() const { return removed_pc_; }

  // The phone's clock: its own time line, far from the PC's.
  std::uint64_t phone_us() const;

 private:
  void on_message(const v1::Message& message);
  void open_session();
  void start_stream();
  void stop_stream();
  void apply_setting(const v1::SetSetting& set);
  bool send(const std::optional<v1::Bytes>& frame);
  bool send_settings();
  bool send_stream_config();
  std::optional<SessionEnd> send_video_frame(std::uint64_t now);
  // Moves the next capture time on by one frame period.
  void pace();
  std::optional<SessionEnd> fire_fault(bool at_frame);
  bool fault_due(bool at_frame) const;
  void note(const std::string& text) const;

  Channel& channel_;
  SessionConfig config_;
  Camera& camera_;
  Clock clock_;
  Log log_;
  const std::atomic<bool>* stop_;
  v1::Decoder decoder_;

  bool broken_ = false;
  bool pc_bye_ = false;
  bool proof_sent_ = false;
  bool removed_pc_ = false;
  bool fault_fired_ = false;
  std::optional<SessionEnd> fault_end_;
  bool streaming_ = false;
  bool force_idr_ = true;
  bool turned_ = false;
  std::uint64_t next_frame_us_ = 0;
  std::uint32_t frame_number_ = 0;
  std::uint64_t frames_sent_ = 0;
  std::uint16_t camera_drops_ = 0;  // pictures the camera dropped since the last frame sent
  // Settings: camera 0 back / 1 front; capture 0 1920x1080 / 1 1280x720; orientation 0 landscape / 1
  // portrait.
  std::uint16_t camera_setting_ = 0;
  std::uint16_t capture_setting_ = 0;
  std::uint16_t orientation_setting_ = 0;
};

}  // namespace olvo::phone
