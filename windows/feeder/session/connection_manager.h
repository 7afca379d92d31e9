#pragma once
// The connection manager: after start-up, finds or names the phone, connects, secures the connection, checks
// the phone's key pin against the paired phones, runs one session after another and decides from the way each
// ended whether to wait and connect again or to end the process with an exit code. It also owns the pairing
// offer and the waiting picture's idle states.
//
// The decisions are platform-free (ConnectionRun); everything they reach outside themselves goes through
// three ports, network, identity and video output (ConnectionPorts): connection_manager_win.cpp puts
// Winsock, Schannel, the registry, DNS-SD, Media Foundation and the camera behind them, the tests scripted
// fakes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/net/channel.h"
#include "feeder/net/secure_link.h"
#include "feeder/net/tcp.h"
#include "feeder/base/feeder_clock.h"
#include "feeder/program/command_line.h"
#include "feeder/program/control_command.h"
#include "feeder/program/csv_writer.h"
#include "feeder/base/event_line.h"
#include "feeder/base/output_sink.h"
#include "feeder/program/stop.h"
#include "feeder/session/connection_waits.h"
#include "feeder/session/session.h"
#include "feeder/session/session_pipeline.h"
#include "feeder/session/session_ports.h"
#include "feeder/waiting/waiting_screen.h"
#include "shared/discovery/service_cache.h"
#include "shared/pairing/key_pin.h"
#include "shared/pairing/paired_phones.h"
#include "shared/pairing/pairing_offer.h"

namespace olvo::feeder {

// Exit codes of the process that the connection manager decides.
enum class ExitCode : int {
  stopped = 0,
  error = 1,
  protocol_violation = 2,
  not_paired = 3,
  pairing_expired = 4,
  decoder_failed = 6,
};

// Pauses between attempts.
inline constexpr std::uint32_t kRetryWaitMs = 1000;
inline constexpr std::uint32_t kVersionWaitMs = 10000;
// How long a phone may take after the handshake to show that it accepted this PC's certificate: a phone that
// does not know the key closes the connection right away.
inline constexpr std::uint32_t kPostHandshakeWaitMs = 3000;
// The wait without phones looks at the stop and the deadline this often.
inline constexpr std::uint32_t kNoPhonesTickMs = 200;

// What follows a session's end.
struct AfterSession {
  std::optional<ExitCode> exit_code;    // end the run with it
  std::uint32_t wait_ms = 0;            // else wait this long, the connection still open, then try again
  bool searching = false;               // announce the search for the phone again ("searching")
  bool not_scanned_hint = false;        // the phone has not proved the pairing code
  std::optional<WaitingState> waiting;  // the idle picture to put back
};

// `bye_reason`: the phone's BYE, if any; `pairing`: a pairing offer exists.
AfterSession after_session(Session::End end, std::optional<std::uint8_t> bye_reason, bool pairing);

// What follows a TLS connection that made no session.
struct AfterTlsFailure {
  bool skipped = false;       // a phone this user has not paired: noted once, tried again without a pause
  bool show_code = false;     // the pairing code is shown now: the phone does not know this PC yet
  bool refused_hint = false;  // the phone may have removed this PC: the hint, "refused", the unpaired picture
  std::uint32_t wait_ms = 0;  // the pause before the next attempt
};

// `pairing`: a pairing offer exists; `found`: the phone was found on the network (whose browser keeps its
// own back-off).
AfterTlsFailure after_tls_failure(TlsReason reason, bool pairing, bool found);

// The dotted decimal text of a found phone's IPv4 address (first octet in the high byte).
std::string endpoint_text(std::uint32_t address);

// The caption under the pairing window's QR code.
std::wstring pairing_caption(std::string_view pc_name);

using PinAcceptor = std::function<bool(const KeyPin&)>;

// A connected TCP socket, before it becomes a channel. Destroying it closes the socket.
class PhoneConnection {
 public:
  virtual ~PhoneConnection() = default;
  virtual std::unique_ptr<Channel> plain() = 0;
  // The TLS handshake with this PC's certificate and the application protocol "olvo/1".
  virtual SecureResult<> secure(const PinAcceptor& accept) = 0;
};

// A connection (never null), or why there is none with the Winsock error.
using TcpAttempt = Result<std::unique_ptr<PhoneConnection>, TcpReason>;

using TcpConnector = std::function<TcpAttempt(const std::wstring& host, const std::wstring& port)>;

// Tries the found phone's addresses in order, each as `host` (left naming the last one tried); the first
// success wins. No address gives no_address with error 10065 (host unreachable); else the last attempt's
// failure.
TcpAttempt connect_found_phone(const discovery::PhoneRecord& phone, const std::wstring& port,
                               std::wstring& host, const TcpConnector& connect);

// Phones found on the network.
class PhoneFinder {
 public:
  virtual ~PhoneFinder() = default;
  // A phone to try now (with `tag`: only one that advertises it), or none after waiting about a second.
  virtual std::optional<discovery::PhoneRecord> wait_for_phone(
      const std::optional<pairing::PairingTag>& tag) = 0;
  virtual void note_failure(const discovery::PhoneRecord& phone) = 0;
  virtual void note_connected(const discovery::PhoneRecord& phone) = 0;
};

// The ports a run reaches outside its own decisions. The windows build puts Winsock, DNS-SD and Schannel
// (network), the certificate store, the registry and the pairing window (identity) and Media Foundation
// with the camera section (video) behind them; the tests script fakes of each. Every call is made on the
// run's thread.

// The way to the phone.
class NetworkPort {
 public:
  virtual ~NetworkPort() = default;
  // Winsock; false when it cannot start. Called once, before anything else of this port; cleaned up with
  // the port.
  virtual bool start() = 0;
  // Starts browsing DNS-SD; the browse is cancelled when the finder is destroyed.
  virtual std::unique_ptr<PhoneFinder> start_browser() = 0;
  // A TCP connection to the host and port (a service name); a connection it makes secures itself with the
  // identity that the identity port loaded.
  virtual TcpAttempt connect(const std::wstring& host, const std::wstring& port) = 0;
};

// Who this PC is and whom it knows: its identity and HELLO, the paired phones, the pairing code's window.
class IdentityPort {
 public:
  virtual ~IdentityPort() = default;
  // This PC's HELLO, with its name.
  virtual olvo::v1::Hello hello() = 0;
  // This PC's identity; prints why it failed. The certificate stays with the port for the connections.
  virtual std::optional<KeyPin> load_identity() = 0;
  virtual std::optional<pairing::PairingOffer> make_offer(const KeyPin& pc_pin, std::uint64_t now_us) = 0;
  // Shows the code in a window of its own, replacing one shown before; false when it cannot.
  virtual bool show_pairing_window(const std::string& uri, const std::wstring& caption) = 0;
  virtual void close_pairing_window() = 0;
  virtual std::vector<pairing::PairedPhone> paired_phones() = 0;
  // The same phones as the session changes them; lives as long as the port.
  virtual PhoneStore& phone_store() = 0;
};

// Where the phone's video goes: the decoder kept across connections, the camera and the waiting screen on
// it.
class VideoOutputPort {
 public:
  virtual ~VideoOutputPort() = default;
  // The decoder choice, made once (it prints the decoder); false when no decoder can be made.
  virtual bool prepare_decoder() = 0;
  // Once per connection: confirmed, or renewed when the power source changed or a fallback runs.
  virtual bool renew_decoder() = 0;
  // One connection's decoding, writing a CSV row per frame into `csv`.
  virtual std::unique_ptr<SessionPipeline> make_pipeline(CsvWriter& csv) = 0;
  // The camera; lives as long as the port.
  virtual CameraPort& camera() = 0;
  // The waiting screen on the camera; its thread ends when it is destroyed.
  virtual std::unique_ptr<WaitingScreenPort> start_waiting_screen() = 0;
};

// Everything a run reaches outside its own decisions; the ports outlive the run. Defaults are the
// process's own.
struct ConnectionPorts {
  // Required.
  NetworkPort* network = nullptr;
  IdentityPort* identity = nullptr;
  VideoOutputPort* video = nullptr;
  Clock* clock = &system_clock();
  // The stop test: a console control event or "quit".
  std::function<bool()> stop_requested = &feeder::stop_requested;
  // Installs the console control handler once the run starts (windows build); empty: nothing to install.
  std::function<void()> watch_stop;
  Console console;
  EventLines* events = nullptr;  // null: the process's event lines
  CommandState* commands = &command_state();
};

// One run of the connection manager with its options.
class ConnectionRun {
 public:
  ConnectionRun(const PhoneOptions& options, ConnectionPorts ports);
  ~ConnectionRun();
  ConnectionRun(const ConnectionRun&) = delete;
  ConnectionRun& operator=(const ConnectionRun&) = delete;

  // Called once; returns the process exit code.
  int run();

 private:
  // None when the loop is to run.
  std::optional<ExitCode> start_up();
  std::optional<ExitCode> attempt();
  std::optional<ExitCode> secure(PhoneConnection& connection, const std::wstring& host,
                                 const std::wstring& port,
                                 const std::optional<discovery::PhoneRecord>& found);
  std::optional<ExitCode> run_session(std::unique_ptr<Channel> channel, std::optional<KeyPin> phone_pin,
                                      std::optional<PairingGate> gate, const std::wstring& host,
                                      const std::wstring& port,
                                      const std::optional<discovery::PhoneRecord>& found);

  bool show_pairing_code();
  void on_paired();
  // Sleeps `ms` in slices; false when a stop or the deadline ended it.
  bool wait(std::uint32_t ms);
  bool deadline_passed();
  void print(std::string_view text);
  void print_error(std::string_view text);
  void emit(const Event& event);
  bool events_on() const;
  void set_waiting(WaitingState state);

  const PhoneOptions& options_;
  ConnectionPorts ports_;
  NetworkPort& network_;
  IdentityPort& identity_;
  VideoOutputPort& video_;
  bool browsing_ = false;
  FailureNotes notes_;
  CsvWriter csv_;
  olvo::v1::Hello hello_;
  KeyPin pc_pin_{};
  std::optional<pairing::PairingOffer> offer_;
  bool code_offered_ = false;  // show_pairing_code ran once
  bool code_shown_ = false;
  std::uint64_t code_expiry_us_ = 0;
  bool window_open_ = false;
  std::unique_ptr<PhoneFinder> browser_;
  std::unique_ptr<WaitingScreenPort> waiting_;
  std::uint64_t deadline_us_ = 0;
};

// TLS without pairing and no paired phone: the no-phone picture until a stop or the `seconds` limit.
// Returns ExitCode::stopped.
ExitCode wait_without_phones(std::uint64_t seconds, const ConnectionPorts& ports);

// Windows: the whole run with the options; returns the process exit code. Starts and cleans up
// Winsock itself.
int run_phone_stream(const PhoneOptions& options);

}  // namespace olvo::feeder
