#pragma once
// One connection's protocol engine on the PC side of wire protocol v1. run() sends this PC's HELLO, then
// reads the channel in 50 ms steps, feeds the bytes to the wire decoder, whose messages go to the handlers,
// and between reads watches the link's time-outs, tells the phone whether video is wanted, forwards "set"
// commands, asks for keyframes and prints the statistics once a second. It returns how the connection ended;
// the connection manager decides what comes next. Everything runs on the calling thread; the session takes no
// lock of its own.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/camera/camera_port.h"
#include "feeder/decode/encoded_frame.h"
#include "feeder/decode/h264_stream_policy.h"
#include "feeder/net/channel.h"
#include "feeder/base/feeder_clock.h"
#include "feeder/program/control_command.h"
#include "feeder/program/csv_writer.h"
#include "feeder/base/event_line.h"
#include "feeder/base/output_sink.h"
#include "feeder/session/clock_sync.h"
#include "feeder/session/link_monitor.h"
#include "feeder/session/session_pipeline.h"
#include "feeder/session/session_ports.h"
#include "feeder/session/stats.h"
#include "shared/pairing/key_pin.h"
#include "shared/pairing/pairing_offer.h"
#include "shared/pictures/picture_format.h"
#include "shared/wire/wire_decoder.h"
#include "shared/wire/wire_protocol.h"

namespace olvo::feeder {

// Present while a pairing must still be confirmed on this connection.
struct PairingGate {
  const olvo::pairing::PairingOffer* offer = nullptr;
  KeyPin phone_pin{};
  KeyPin pc_pin{};
  // The phone is not in the paired-phone store: the first message after HELLO must be a valid PAIR_PROOF.
  bool proof_required = true;
  // Called once when the pairing is confirmed (closes the pairing window and drops the offer).
  std::function<void()> on_paired;
};

// Everything a session reads or drives besides its channel and its pipeline. Defaults are the process's own.
struct SessionPorts {
  Clock* clock = &system_clock();
  CameraPort* camera = nullptr;  // null: no application ever uses the camera
  WaitingScreenPort* waiting_screen = nullptr;
  PhoneStore* phones = nullptr;  // null: nothing is stored, updated or forgotten
  CommandState* commands = &command_state();
  EventLines* events = nullptr;  // null: the process's event lines
  Console console;
  // The stop test (console control event or "quit"); empty: the quit flag of `commands`.
  std::function<bool()> stop_requested;
  CsvWriter* csv = nullptr;
};

// This PC's HELLO (olvo::v1::pc_hello) under this computer's name (windows build).
olvo::v1::Hello make_hello();

class Session {
 public:
  enum class End : std::uint8_t {
    stopped = 0,             // stop requested or the run's deadline reached
    reconnect = 1,           // the connection ended, went silent, or the phone said BYE
    protocol_violation = 2,  // the phone broke the protocol
    not_paired = 3,          // the pairing gate refused the phone
    no_common_version = 4,   // no protocol version both sides speak
    decoder_failed = 5,      // the decode pipeline gave up
  };

  static constexpr std::size_t kReadBufferBytes = 65536;
  static constexpr std::uint32_t kReadTimeoutMs = 50;
  static constexpr std::uint64_t kTickUs = 1'000'000;
  // Video the session asks for: the camera's landscape frame, which then needs no crop and no padding.
  static constexpr std::uint16_t kDemandWidth = kExchangeFrame.width;
  static constexpr std::uint16_t kDemandHeight = kExchangeFrame.height;
  static constexpr std::uint8_t kDemandFps = 30;

  // `phone_pin` is present on TLS connections; `deadline_us` (0: none) ends the run in order.
  Session(std::unique_ptr<Channel> channel, std::optional<KeyPin> phone_pin,
          const olvo::v1::Hello& local_hello, std::unique_ptr<SessionPipeline> pipeline,
          std::uint64_t deadline_us, std::optional<PairingGate> gate, SessionPorts ports = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Called once.
  End run();

  // After run(): the end-of-session statistics with the stream's size and the phone's clock.
  void print_summary();
  // After run(): the reason of the phone's BYE, none when it sent none.
  std::optional<std::uint8_t> bye_reason() const {
    return bye_received_ ? std::optional<std::uint8_t>(bye_reason_) : std::nullopt;
  }

  // Outgoing messages; a failed write shows up later as a read error or as silence.
  void send_demand(bool wanted);
  void send_ping();
  // Only when the link allows one now (a demand went out, the phone streams to this PC, none in the last 0.5
  // s).
  void request_keyframe(std::uint64_t now);
  bool poll_camera_in_use(std::uint64_t now);
  void tick_second(std::uint64_t now);

  // The message handlers, called inside the decoder's feed.
  void on_message(const olvo::v1::Message& message);
  bool check_pairing(const olvo::v1::Message& message);
  void finish_pairing();
  void on_hello(const olvo::v1::Hello& hello);
  void on_bye(const olvo::v1::Bye& bye);
  void on_session(const olvo::v1::Session& session);
  void on_status(const olvo::v1::Status& status);
  void on_settings(const olvo::v1::Settings& settings);
  void on_stream_config(const olvo::v1::StreamConfig& config);
  void on_video_frame(const olvo::v1::VideoFrame& frame);
  void on_pong(const olvo::v1::Pong& pong);

 private:
  std::uint64_t now() { return ports_.clock->now_us(); }
  bool stop_requested();
  // A HELLO whose versions did not meet is kept by the decoder, but nothing more is said to that phone.
  bool hello_arrived() const { return decoder_.peer_hello().has_value() && decoder_.negotiation().ok; }
  void write(const olvo::v1::Bytes& frame);
  void write(const std::optional<olvo::v1::Bytes>& frame);
  void print(std::string_view text) { ports_.console.out->write(text); }
  void print_error(std::string_view text) { ports_.console.err->write(text); }
  void emit(const Event& event);
  void set_waiting(WaitingState state, std::wstring_view text = {});
  void check_camera_and_preview(std::uint64_t now);
  void send_settings();

  End stop_ending();
  End violation_ending(olvo::v1::Error error);
  End version_ending();
  End closed_ending();
  End finish(End end);

  std::unique_ptr<Channel> channel_;
  SessionPorts ports_;
  std::uint64_t deadline_us_;
  std::optional<KeyPin> phone_pin_;
  std::optional<PairingGate> gate_;
  olvo::v1::Hello local_hello_;
  olvo::v1::Decoder decoder_;
  std::uint64_t started_us_;
  LinkMonitor link_;
  Stats stats_;
  std::unique_ptr<SessionPipeline> pipeline_;
  bool not_paired_ = false;
  std::uint8_t bye_reason_ = 0;
  bool bye_received_ = false;
  bool camera_in_use_ = false;
  bool preview_shown_ = false;
  std::array<std::uint8_t, 4> last_status_{};  // camera, thermal, battery, flags
  bool have_status_ = false;
  std::optional<olvo::v1::Error> violation_;
  // The parameter sets that keyframes carry, and what the slices say about reordering.
  H264StreamPolicy h264_;
  std::uint32_t stream_width_ = 0;
  std::uint32_t stream_height_ = 0;
  std::uint32_t stream_fps_ = 0;
  std::uint32_t last_frame_number_ = 0;
  bool have_last_frame_ = false;
  // Of reordered video: the highest frame number so far, against which gaps count.
  std::uint32_t highest_frame_number_ = 0;
  std::vector<EncodedFrame> dropped_;
  bool drop_reported_ = false;
  ClockSync clock_;
};

}  // namespace olvo::feeder
