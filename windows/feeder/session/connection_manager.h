#pragma once
// The connection manager: after start-up, finds or names the phone, connects, secures the connection, checks
// the phone's key pin against the paired phones, runs one session after another and decides from the way each
// ended whether to wait and connect again or to end the process with an exit code. It also owns the pairing
// offer and the waiting picture's idle states.
//
// The decisions are platform-free (ConnectionRun); everything they reach outside themselves goes through
// ConnectionEnvironment: connection_manager_win.cpp puts Winsock, Schannel, the registry, DNS-SD, Media
// Foundation and the camera behind it, the tests a scripted fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/net/channel.h"
#include "feeder/program/clock.h"
#include "feeder/program/command_line.h"
#include "feeder/session/connection_waits.h"
#include "feeder/program/control_command.h"
#include "feeder/program/csv_writer.h"
#include "feeder/program/event_line.h"
#include "feeder/program/output_sink.h"
#include "feeder/session/session.h"
#include "feeder/session/session_ports.h"
#include "feeder/waiting/waiting_screen.h"
#include "shared/pairing/key_pin.h"
#include "shared/pairing/paired_phones.h"
#include "shared/pairing/pairing_offer.h"
#include "shared/discovery/service_cache.h"

namespace olvo::feeder {

class TlsChannel;

// Exit codes of the process that the connection manager decides.
inline constexpr int kExitStopped = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitProtocolViolation = 2;
inline constexpr int kExitNotPaired = 3;
inline constexpr int kExitPairingExpired = 4;
inline constexpr int kExitDecoderFailed = 6;

// Pauses between attempts.
inline constexpr std::uint32_t kRetryWaitMs = 1000;
inline constexpr std::uint32_t kVersionWaitMs = 10000;
// How long a phone may take after the handshake to show that it accepted this PC's certificate: a phone that
// does not know the key closes the connection right away.
inline constexpr std::uint32_t kPostHandshakeWaitMs = 3000;
// The wait without phones looks at the stop and the deadline this often.
inline constexpr std::uint32_t kNoPhonesTickMs = 200;
// A pairing code is valid this long from its first showing.
inline constexpr std::uint64_t kPairingCodeValidUs = 120'000'000;
inline constexpr std::string_view kApplicationProtocol = "olvo/1";

// What follows a session's end.
struct AfterSession {
  std::optional<int> exit_code;         // end the run with it
  std::uint32_t wait_ms = 0;            // else wait this long, the connection still open, then try again
  bool searching = false;               // announce the search for the phone again ("searching")
  bool not_scanned_hint = false;        // the phone has not proved the pairing code
  std::optional<WaitingState> waiting;  // the idle picture to put back
};

// `bye_reason`: the phone's BYE, if any; `pairing`: a pairing offer exists.
AfterSession after_session(Session::End end, std::optional<std::uint8_t> bye_reason, bool pairing);

// The dotted decimal text of a found phone's IPv4 address (first octet in the high byte).
std::string endpoint_text(std::uint32_t address);

// The caption under the pairing window's QR code.
std::wstring pairing_caption(std::string_view pc_name);

// A TLS connection as the connection manager uses it.
class SecureLink : public Channel {
 public:
  virtual const std::string& application_protocol() const = 0;
  virtual const std::wstring& cipher_suite() const = 0;
  virtual KeyPin phone_pin() const = 0;
  // Waits at most `ms` for the phone's first bytes: false when the phone closed the connection or it failed.
  virtual bool await_data(std::uint32_t ms) = 0;
};

// The TLS channel behind a SecureLink.
std::unique_ptr<SecureLink> make_secure_link(std::unique_ptr<TlsChannel> channel);

struct SecureResult {
  std::unique_ptr<SecureLink> link;  // empty on failure
  std::uint8_t reason = 0;           // 1: this PC refused the phone's key pin
  std::wstring error;                // the failure text
};

using PinAcceptor = std::function<bool(const KeyPin&)>;

// A connected TCP socket, before it becomes a channel. Destroying it closes the socket.
class PhoneConnection {
 public:
  virtual ~PhoneConnection() = default;
  virtual std::unique_ptr<Channel> plain() = 0;
  // The TLS handshake with this PC's certificate and the application protocol "olvo/1".
  virtual SecureResult secure(const PinAcceptor& accept) = 0;
};

struct TcpAttempt {
  std::unique_ptr<PhoneConnection> connection;  // empty on failure
  std::int32_t error = 0;                       // the Winsock error otherwise
};

using TcpConnector = std::function<TcpAttempt(const std::wstring& host, const std::wstring& port)>;

// Tries the found phone's addresses in order, each as `host` (left naming the last one tried); the first
// success wins. No address gives error 10065 (host unreachable); else the last attempt's error.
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

// Everything a run reaches outside its own decisions.
class ConnectionEnvironment {
 public:
  virtual ~ConnectionEnvironment() = default;

  virtual Clock& clock() = 0;
  virtual bool stop_requested() = 0;
  virtual void register_stop_handler() = 0;
  // Winsock; false when it cannot start. Cleaned up with the environment.
  virtual bool start_network() = 0;
  // The decoder choice, made once (it prints the decoder); confirmed or renewed for each connection.
  virtual bool prepare_decoder() = 0;
  virtual bool renew_decoder() = 0;
  virtual std::unique_ptr<SessionPipeline> make_pipeline(CsvWriter& csv) = 0;
  virtual olvo::v1::Hello hello() = 0;
  // This PC's identity; prints why it failed. The certificate stays with the environment.
  virtual std::optional<KeyPin> load_identity() = 0;
  virtual std::optional<pairing::PairingOffer> make_offer(const KeyPin& pc_pin, std::uint64_t now_us) = 0;
  // Shows the code in a window of its own, replacing one shown before; false when it cannot.
  virtual bool show_pairing_window(const std::string& uri, const std::wstring& caption) = 0;
  virtual void close_pairing_window() = 0;
  virtual std::vector<pairing::PairedPhone> paired_phones() = 0;
  virtual PhoneStore& phone_store() = 0;
  // Starts browsing DNS-SD; cancelled when the finder is destroyed.
  virtual std::unique_ptr<PhoneFinder> start_browser() = 0;
  virtual TcpAttempt connect(const std::wstring& host, const std::wstring& port) = 0;
  virtual CameraPort& camera() = 0;
  // The waiting screen on the camera; its thread ends when it is destroyed.
  virtual std::unique_ptr<WaitingScreenPort> start_waiting_screen() = 0;

  Console console;
  EventLines* events = nullptr;  // null: the process's event lines
  CommandState* commands = &command_state();
};

// One run of the connection manager with its options; the environment outlives it.
class ConnectionRun {
 public:
  ConnectionRun(const PhoneOptions& options, ConnectionEnvironment& env);
  ~ConnectionRun();
  ConnectionRun(const ConnectionRun&) = delete;
  ConnectionRun& operator=(const ConnectionRun&) = delete;

  // Called once; returns the process exit code.
  int run();

 private:
  // None when the loop is to run.
  std::optional<int> start_up();
  std::optional<int> attempt();
  std::optional<int> secure(PhoneConnection& connection, const std::wstring& host, const std::wstring& port,
                            const std::optional<discovery::PhoneRecord>& found);
  std::optional<int> run_session(std::unique_ptr<Channel> channel, std::optional<KeyPin> phone_pin,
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
  ConnectionEnvironment& env_;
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
// Returns 0.
int wait_without_phones(std::uint64_t seconds, ConnectionEnvironment& env);

// Windows: the whole run with the options; returns the process exit code. Starts and cleans up
// Winsock itself.
int run_phone_stream(const PhoneOptions& options);

}  // namespace olvo::feeder
