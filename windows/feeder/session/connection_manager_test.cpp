/*
 * Runs ConnectionRun from start to exit code on scripted ports, and checks the functions that
 * decide what follows a session or a failed handshake. A test fills a FakeEnvironment, queues one
 * Attempt for each connection it expects and calls run(), which passes ports() to a ConnectionRun.
 * Attempts travel through FakeNetwork and FakeConnection and, with TLS, FakeLink, whose scripted
 * bytes feed the session. The fakes share one ManualClock, so deadlines and pauses are checked in
 * its microseconds. Attempts must be queued before run(), because a connect with none left is
 * refused.
 */
#include "feeder/session/connection_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "feeder/testing/session_test_rig.h"
#include "shared/hex.h"
#include "shared/wire/wire_frame.h"

namespace olvo::feeder {
namespace {

using session_rig::FakeCamera;
using session_rig::FakePhoneStore;
using session_rig::FakePipeline;
using session_rig::ManualClock;
using session_rig::pin_of;
using session_rig::ScriptChannel;
using session_rig::Step;
using session_rig::TextSink;
namespace v1 = olvo::v1;

// The two pins differ so that a mix-up of PC and phone, in the store or in the pairing proof,
// changes a result.
const KeyPin kPcPin = pin_of(0xC1);
const KeyPin kPhonePin = pin_of(0xA5);

// Each row is one call of after_session. A row either names an exit code with a wait of 0, or has
// no code and a wait before the next attempt. An empty waiting state means that the picture on the
// screen stays as it is.
TEST(AfterSession, EndsMapToExitCodesOrWaits) {
  struct Case {
    const char* what;
    Session::End end;
    std::optional<std::uint8_t> bye;
    bool pairing;
    std::optional<ExitCode> code;
    std::uint32_t wait_ms;
    bool searching;
    bool hint;
    std::optional<WaitingState> waiting;
  };
  // The pairing flag matters when a connection closes without a BYE: the picture goes back to
  // pairing instead of open_app. BYE 2 and BYE 3 leave the picture alone, while BYE 1 gives
  // open_app just like a plain close. The 10000 ms of the version row are ten times the usual
  // pause; OlderAppPausesTenSecondsBetweenAttempts follows them through a whole run.
  const Case cases[] = {
      {"stopped", Session::End::stopped, std::nullopt, false, ExitCode::stopped, 0, false, false,
       std::nullopt},
      {"violation", Session::End::protocol_violation, std::nullopt, false, ExitCode::protocol_violation, 0,
       false, false, std::nullopt},
      {"decoder", Session::End::decoder_failed, std::nullopt, false, ExitCode::decoder_failed, 0, false,
       false, std::nullopt},
      {"version", Session::End::no_common_version, std::nullopt, false, std::nullopt, 10000, false, false,
       std::nullopt},
      {"closed", Session::End::reconnect, std::nullopt, false, std::nullopt, 1000, true, false,
       WaitingState::open_app},
      {"closed while pairing", Session::End::reconnect, std::nullopt, true, std::nullopt, 1000, true, false,
       WaitingState::pairing},
      {"bye 1", Session::End::reconnect, 1, false, std::nullopt, 1000, true, false, WaitingState::open_app},
      {"bye 2 keeps background", Session::End::reconnect, 2, false, std::nullopt, 1000, true, false,
       std::nullopt},
      {"bye 3 keeps unpaired", Session::End::reconnect, 3, true, std::nullopt, 1000, true, false,
       std::nullopt},
      {"not paired", Session::End::not_paired, std::nullopt, true, std::nullopt, 1000, false, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const AfterSession next = after_session(c.end, c.bye, c.pairing);
    EXPECT_EQ(next.exit_code, c.code) << c.what;
    EXPECT_EQ(next.wait_ms, c.wait_ms) << c.what;
    EXPECT_EQ(next.searching, c.searching) << c.what;
    EXPECT_EQ(next.not_scanned_hint, c.hint) << c.what;
    EXPECT_EQ(next.waiting, c.waiting) << c.what;
  }
}

// The pause follows from where the phone came from: 1000 ms for a named host, 0 for a phone that
// browsing found. The other results depend on the reason and on whether a pairing is going on.
TEST(AfterTlsFailure, ReasonsMapToSkipsCodesHintsAndPauses) {
  struct Case {
    const char* what;
    TlsReason reason;
    bool pairing;
    bool found;
    bool skipped;
    bool show_code;
    bool hint;
    std::uint32_t wait_ms;
  };
  // A failed or refused handshake gives the hint outside pairing and the code during pairing, not
  // both: a phone that does not know this PC yet is expected to refuse it. An unpaired phone that
  // was found is skipped in both modes, with neither hint nor code.
  const Case cases[] = {
      {"unpaired phone found", TlsReason::phone_not_accepted, false, true, true, false, false, 0},
      {"unpaired phone while pairing", TlsReason::phone_not_accepted, true, true, true, false, false, 0},
      {"handshake at a named host", TlsReason::handshake, false, false, false, false, true, 1000},
      {"handshake of a found phone", TlsReason::handshake, false, true, false, false, true, 0},
      {"handshake while pairing", TlsReason::handshake, true, false, false, true, false, 1000},
      {"phone refusing this PC", TlsReason::pc_not_accepted, false, false, false, false, true, 1000},
      {"phone refusing this PC while pairing", TlsReason::pc_not_accepted, true, true, false, true, false, 0},
  };
  for (const auto& c : cases) {
    const AfterTlsFailure next = after_tls_failure(c.reason, c.pairing, c.found);
    EXPECT_EQ(next.skipped, c.skipped) << c.what;
    EXPECT_EQ(next.show_code, c.show_code) << c.what;
    EXPECT_EQ(next.refused_hint, c.hint) << c.what;
    EXPECT_EQ(next.wait_ms, c.wait_ms) << c.what;
  }
}

// Addresses hold the first octet in the highest byte: 0xC0A8010A is C0.A8.01.0A, which is
// 192.168.1.10.
TEST(FoundPhone, AddressesAreTriedInOrderAndTheHostNamesTheLastOne) {
  EXPECT_EQ(endpoint_text(0xC0A8010Au), "192.168.1.10");
  EXPECT_EQ(endpoint_text(0x0A000001u), "10.0.0.1");

  discovery::PhoneRecord phone;
  std::vector<std::wstring> tried;
  // The call is recorded before the error is picked, so the size is 1 on the first call. The first
  // address then fails with 10061 and later ones with 10060, which lets the test tell whose error
  // is passed on.
  const auto refuse_first = [&](const std::wstring& host, const std::wstring& port) {
    tried.push_back(host + L":" + port);
    return TcpAttempt(Failure<TcpReason>{TcpReason::unreachable, tried.size() == 1 ? 10061 : 10060, {}});
  };
  std::wstring host = L"unchanged";
  // A record without addresses fails with no_address and leaves host as it was. The connector is
  // not called either: the check of tried further down finds just the two calls of the next step.
  const TcpAttempt none = connect_found_phone(phone, L"47801", host, refuse_first);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.failure().reason, TcpReason::no_address);
  EXPECT_EQ(none.failure().code, 10065);
  EXPECT_EQ(host, L"unchanged");
  phone.addresses = {0xC0A8010Au, 0x0A000001u};
  const TcpAttempt last = connect_found_phone(phone, L"47801", host, refuse_first);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.failure().reason, TcpReason::unreachable);
  EXPECT_EQ(last.failure().code, 10060);
  EXPECT_EQ(tried, (std::vector<std::wstring>{L"192.168.1.10:47801", L"10.0.0.1:47801"}));
  EXPECT_EQ(host, L"10.0.0.1");
}

// One scripted connection: whether TCP connects, how the TLS handshake goes and what the phone says.
struct Attempt {
  std::int32_t connect_error = 0;  // 0: connected
  // The first kind goes through the pin check and gives a usable link. With handshake_fails,
  // secure() returns before the pin is looked at. With closes_after_handshake the pin is checked
  // and a link is made, but its await_data() answers false.
  enum class Tls : std::uint8_t { ok, handshake_fails, closes_after_handshake } tls = Tls::ok;
  KeyPin phone_pin = kPhonePin;
  // An empty string plays a phone with which no application protocol was agreed; the run treats it
  // as an older app.
  std::string alpn = "olvo/1";
  std::wstring tls_error = L"the handshake failed (0x80090326)";
  // Bytes of the session, made when the session reads them (so they may depend on the offer).
  std::function<v1::Bytes()> phone_says;
};

class FakeNetwork;

// The TLS side of a connection, reading from a script. The constructor is defined further down
// because it uses members of FakeNetwork, which is only declared at this point.
class FakeLink final : public SecureLink {
 public:
  FakeLink(FakeNetwork& network, const Attempt& attempt);
  ReadResult read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override {
    return channel_.read(buffer, timeout_ms);
  }
  bool write(std::span<const std::uint8_t> bytes) override { return channel_.write(bytes); }
  const std::string& application_protocol() const override { return alpn_; }
  const std::wstring& cipher_suite() const override { return suite_; }
  const KeyPin& phone_pin() const override { return pin_; }
  // In TLS 1.3 a client can finish its handshake before the other side has judged the client's
  // certificate, so a refusal may show only when the first data is awaited. Answering false plays
  // that refusal; the timeout is ignored and the clock does not move.
  bool await_data(std::uint32_t) override { return accepted_; }

 private:
  ScriptChannel channel_;
  std::string alpn_;
  std::wstring suite_ = L"TLS_AES_128_GCM_SHA256";
  KeyPin pin_;
  bool accepted_;
};

// Hands out queued phones in order and records the tag of each call and the phones reported back.
// It does not filter by tag, so a test has to check the recorded tags itself.
class FakeFinder final : public PhoneFinder {
 public:
  std::optional<discovery::PhoneRecord> wait_for_phone(
      const std::optional<pairing::PairingTag>& tag) override;
  void note_failure(const discovery::PhoneRecord& phone) override { failures.push_back(phone.instance); }
  void note_connected(const discovery::PhoneRecord& phone) override { connected.push_back(phone.instance); }

  // Must be set before wait_for_phone() is called with no phone queued; the constructor of
  // FakeNetwork does it.
  ManualClock* clock = nullptr;
  std::deque<discovery::PhoneRecord> phones;  // handed out one a call; none: a second passes
  std::vector<std::optional<pairing::PairingTag>> tags;
  std::vector<std::string> failures;
  std::vector<std::string> connected;
};

std::optional<discovery::PhoneRecord> FakeFinder::wait_for_phone(
    const std::optional<pairing::PairingTag>& tag) {
  tags.push_back(tag);
  if (phones.empty()) {
    // One second in microseconds. Without this step a browsing run with no phone left would ask
    // again at the same time and not come to its deadline.
    clock->now += 1'000'000;
    return std::nullopt;
  }
  discovery::PhoneRecord phone = phones.front();
  phones.pop_front();
  return phone;
}

// Connections scripted one per attempt, over the hand-driven clock; the browser is one finder shared by
// every browse.
class FakeNetwork final : public NetworkPort {
 public:
  explicit FakeNetwork(ManualClock& clock) : time(&clock) { finder.clock = &clock; }

  bool start() override { return network_ok; }
  // The run owns and destroys the finder it gets, so it receives a thin Forward. The real
  // FakeFinder stays in the network, where its queue and records outlast the run and can be read
  // by the test.
  std::unique_ptr<PhoneFinder> start_browser() override {
    ++browsers;
    return std::make_unique<Forward>(finder);
  }
  TcpAttempt connect(const std::wstring& host, const std::wstring& port) override;

  ManualClock* time;
  FakeFinder finder;
  bool network_ok = true;
  int browsers = 0;
  std::deque<Attempt> attempts;  // none left: the connection is refused (10061)
  std::vector<std::wstring> connects;
  std::vector<bool> offered_pins_accepted;  // what the key-pin check answered, one per handshake
  // Written by sessions: the wire bytes this PC sent.
  std::vector<v1::Bytes> written;

 private:
  class Forward final : public PhoneFinder {
   public:
    explicit Forward(FakeFinder& f) : f_(&f) {}
    std::optional<discovery::PhoneRecord> wait_for_phone(
        const std::optional<pairing::PairingTag>& t) override {
      return f_->wait_for_phone(t);
    }
    void note_failure(const discovery::PhoneRecord& p) override { f_->note_failure(p); }
    void note_connected(const discovery::PhoneRecord& p) override { f_->note_connected(p); }

   private:
    FakeFinder* f_;
  };
};

// This PC's identity and its paired phones in memory; the pairing window only records what it showed.
class FakeIdentity final : public IdentityPort {
 public:
  v1::Hello hello() override { return v1::samples::pc_hello(); }
  // Without an identity the run gets no pin, which the test of exit code 1 uses to break the
  // start.
  std::optional<KeyPin> load_identity() override {
    return identity_ok ? std::optional(kPcPin) : std::nullopt;
  }
  // A copy of the offer is kept because the secret, tag and URI are made during the run. The
  // scripted phone needs the secret for its proof, and the tests compare the other two with what
  // was sent or shown.
  std::optional<pairing::PairingOffer> make_offer(const KeyPin& pc_pin, std::uint64_t now_us) override {
    offer = pairing::make_pairing_offer(pc_pin, now_us, "Test PC");
    return offer;
  }
  bool show_pairing_window(const std::string& uri, const std::wstring& caption) override {
    windows.push_back(uri);
    caption_shown = caption;
    return window_ok;
  }
  void close_pairing_window() override { ++windows_closed; }
  // Built afresh from the same store that phone_store() returns, so a phone stored by a pairing
  // appears in the next list.
  std::vector<pairing::PairedPhone> paired_phones() override {
    std::vector<pairing::PairedPhone> list;
    for (const auto& [pin, name] : store.phones) list.push_back({pin, name});
    return list;
  }
  PhoneStore& phone_store() override { return store; }

  FakePhoneStore store;
  bool identity_ok = true;
  bool window_ok = true;
  int windows_closed = 0;
  std::vector<std::string> windows;
  std::wstring caption_shown;
  std::optional<pairing::PairingOffer> offer;
};

// Writes to a list owned by FakeVideo, so the states can still be read after the run has destroyed
// its screen. Since repeats are dropped, the tests compare changes of the picture, not calls.
class FakeWaiting final : public WaitingScreenPort {
 public:
  explicit FakeWaiting(std::vector<WaitingState>& states) : states_(&states) {}
  // Like the real screen, a state set again changes nothing.
  void set_state(WaitingState state, std::wstring_view) override {
    if (states_->empty() || states_->back() != state) states_->push_back(state);
  }

 private:
  std::vector<WaitingState>* states_;
};

// Decoders that are made or not as told, recording pipelines, a camera and the waiting screen's states.
class FakeVideo final : public VideoOutputPort {
 public:
  // The two flags fail at different points: decoder_ok breaks the preparation of the run, renew_ok
  // the check made for a connection. That is why the test of exit code 1 has a case for each.
  bool prepare_decoder() override { return decoder_ok; }
  bool renew_decoder() override { return renew_ok; }
  std::unique_ptr<SessionPipeline> make_pipeline(CsvWriter&) override {
    return std::make_unique<FakePipeline>();
  }
  CameraPort& camera() override { return camera_port; }
  std::unique_ptr<WaitingScreenPort> start_waiting_screen() override {
    ++screens;
    return std::make_unique<FakeWaiting>(states);
  }

  FakeCamera camera_port;
  bool decoder_ok = true;
  bool renew_ok = true;
  int screens = 0;
  std::vector<WaitingState> states;
};

// The three ports with the clock, the console, the event lines and the stop of one run.
struct FakeEnvironment {
  explicit FakeEnvironment(bool event_lines_on = true) {
    if (event_lines_on) event_lines.enable();
  }

  // The ports point into this object, and the two lambdas hold its address, so the environment
  // must stay in place and outlive the run that uses them.
  ConnectionPorts ports() {
    ConnectionPorts p;
    p.network = &network;
    p.identity = &identity;
    p.video = &video;
    p.clock = &time;
    // Read anew on each call, so a script can set stop in the middle of a session and the run sees
    // it.
    p.stop_requested = [this] { return stop; };
    p.watch_stop = [this] { ++stop_handlers; };
    p.console = Console{&out, &err};
    p.events = &event_lines;
    p.commands = &command_state;
    return p;
  }

  // Rows of the console and the event lines, for finding things in them.
  std::size_t count(const std::string& text) const {
    // Console output, errors and event lines are searched together, so a text that appears in two
    // of them counts twice. A count of 0 therefore proves that none of the three has it.
    std::size_t n = 0;
    const std::string all = out.text + err.text + event_text.text;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  std::uint64_t clock_now() const { return time.now; }

  // Members are built in the order they are declared: event_text must come before event_lines, and
  // time before network, because the later one of each pair is given a reference to the earlier.
  ManualClock time;
  TextSink out;
  TextSink err;
  TextSink event_text;
  EventLines event_lines{event_text};
  CommandState command_state;
  bool stop = false;
  int stop_handlers = 0;
  FakeNetwork network{time};
  FakeIdentity identity;
  FakeVideo video;
};

// A connection whose TCP part has succeeded. The run then takes either plain() or secure(), and
// the attempt decides how that goes.
class FakeConnection final : public PhoneConnection {
 public:
  FakeConnection(FakeNetwork& network, Attempt attempt) : network_(&network), attempt_(std::move(attempt)) {}
  std::unique_ptr<Channel> plain() override;
  SecureResult<> secure(const PinAcceptor& accept) override {
    if (attempt_.tls == Attempt::Tls::handshake_fails) {
      return Failure<TlsReason>{TlsReason::handshake, 0, attempt_.tls_error};
    }
    // The run's own check judges the pin, so the test exercises the real decision. Its answer is
    // recorded even when it is a refusal; a handshake that failed earlier leaves no entry in the
    // list.
    const bool accepted = accept(attempt_.phone_pin);
    network_->offered_pins_accepted.push_back(accepted);
    if (!accepted) {
      return Failure<TlsReason>{TlsReason::phone_not_accepted, 0,
                                L"refused the phone with key pin " + olvo::to_hex(attempt_.phone_pin)};
    }
    return std::make_unique<FakeLink>(*network_, attempt_);
  }

 private:
  FakeNetwork* network_;
  Attempt attempt_;
};

// The session's reads: the phone's bytes once, then it closes.
std::deque<Step>& script_for(const Attempt& attempt) {
  // The channel refers to its script, so the script must not move or go away. Appending to a deque
  // leaves references to its elements valid, which a vector would not promise when it grows.
  // Scripts are kept until the program ends.
  static std::deque<std::deque<Step>> scripts;  // kept for the channel's life
  scripts.emplace_back();
  // An attempt without bytes has just the closing step, so a session on it would find the
  // connection closed at its first read.
  if (attempt.phone_says) {
    scripts.back().push_back(session_rig::make_step(ReadStatus::data, {}, 0, {}, attempt.phone_says));
  }
  scripts.back().push_back(session_rig::make_step(ReadStatus::closed));
  return scripts.back();
}

// Takes its own copies of the protocol name and the pin. The channel works on the network's clock
// and adds what the PC sends to network.written.
FakeLink::FakeLink(FakeNetwork& network, const Attempt& attempt)
    : channel_(*network.time, script_for(attempt), network.written),
      alpn_(attempt.alpn),
      pin_(attempt.phone_pin),
      accepted_(attempt.tls != Attempt::Tls::closes_after_handshake) {}

std::unique_ptr<Channel> FakeConnection::plain() {
  return std::make_unique<ScriptChannel>(*network_->time, script_for(attempt_), network_->written);
}

// The target is recorded before the queue is looked at, so refused connects count as well. Each
// call uses up one attempt, including one that ends in a connect error.
TcpAttempt FakeNetwork::connect(const std::wstring& host, const std::wstring& port) {
  connects.push_back(host + L":" + port);
  if (attempts.empty()) return Failure<TcpReason>{TcpReason::unreachable, 10061, {}};
  Attempt attempt = std::move(attempts.front());
  attempts.pop_front();
  if (attempt.connect_error != 0)
    return Failure<TcpReason>{TcpReason::unreachable, attempt.connect_error, {}};
  return std::make_unique<FakeConnection>(*this, std::move(attempt));
}

// A session's bytes begin with the phone's HELLO; whatever is given as more follows it in the same
// read.
v1::Bytes hello_then(std::optional<v1::Bytes> more = std::nullopt) {
  v1::Bytes bytes = session_rig::phone_hello_bytes();
  if (more) bytes.insert(bytes.end(), more->begin(), more->end());
  return bytes;
}

// Uses port 47801 with TLS and 47800 without, and names a host; tests of browsing clear it. With
// seconds at 0 the runs here have no deadline and go on until a stop, a violation or an expired
// code ends them.
PhoneOptions host_options(bool tls, bool pair = false, std::uint64_t seconds = 30) {
  PhoneOptions o;
  o.host = L"phone.local";
  o.port = tls ? L"47801" : L"47800";
  o.tls = tls;
  o.pair = pair;
  o.seconds = seconds;
  return o;
}

int run(const PhoneOptions& options, FakeEnvironment& env) {
  ConnectionRun run(options, env.ports());
  return run.run();
}

TEST(ConnectionRun, PairedPhoneOverTlsRunsSessionsUntilTheDeadline) {
  FakeEnvironment env;
  env.identity.store.phones[kPhonePin] = L"Phone";
  Attempt a;
  a.phone_says = [] { return hello_then(v1::encode_bye(1)); };
  // Queued twice for two sessions. After them the queue is empty, so each further connect fails
  // with 10061, about once a second for the rest of the 30 seconds. That explains more than 20
  // connects and a single printed error.
  env.network.attempts.push_back(a);
  env.network.attempts.push_back(a);

  EXPECT_EQ(run(host_options(true), env), 0);
  EXPECT_EQ(env.count("TLS 1.3. This PC's key pin: " + olvo::to_hex_narrow(kPcPin) + "\n"), 1u);
  EXPECT_EQ(env.count("TLS 1.3 handshake in "), 2u);
  EXPECT_EQ(
      env.count(", TLS_AES_128_GCM_SHA256. The phone's key pin: " + olvo::to_hex_narrow(kPhonePin) + "\n"),
      2u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"connected\",\"address\":\"phone.local\"}\n"), 2u);
  EXPECT_EQ(env.count("connected to phone.local:47801 (Ctrl+C stops and prints the summary)\n"), 2u);
  EXPECT_EQ(env.count("--- summary ---"), 2u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"searching\"}\n"), 2u) << "after each session's reconnect";
  // The connect error of the phone gone away is printed once, however often it repeats.
  EXPECT_EQ(env.count("cannot connect to phone.local:47801 (Winsock error 10061)"), 1u);
  EXPECT_GT(env.network.connects.size(), 20u) << "retried about once a second until the deadline";
  EXPECT_EQ(env.network.offered_pins_accepted, (std::vector<bool>{true, true}))
      << "a named host's pin is taken";
  // Idle picture at the start, "starting" on HELLO, idle again after the BYE.
  EXPECT_EQ(env.video.states,
            (std::vector<WaitingState>{WaitingState::open_app, WaitingState::starting, WaitingState::open_app,
                                       WaitingState::starting, WaitingState::open_app}));
  EXPECT_EQ(env.video.screens, 1);
  EXPECT_EQ(env.stop_handlers, 1);
}

// A phone that is not paired ends the run with code 3 at a named host. A refusal or a failed
// handshake does not end it: the run keeps trying and returns 0 at its deadline of 25 seconds.
TEST(ConnectionRun, TlsFailuresAndTheirExitCodes) {
  struct Case {
    const char* what;
    Attempt attempt;
    bool other_phone_paired;
    int code;
    std::vector<std::string> printed;  // each once
    std::vector<WaitingState> states;
  };
  // A default attempt completes its handshake and presents kPhonePin. It counts as unpaired
  // because this case stores a different pin.
  Attempt unpaired;
  Attempt closes;
  closes.tls = Attempt::Tls::closes_after_handshake;
  Attempt fails;
  fails.tls = Attempt::Tls::handshake_fails;
  const Case cases[] = {
      {"unpaired phone at a named host",
       unpaired,
       true,
       3,
       {"This phone is not paired with this Windows user. Run with --pair to pair it.\n"},
       {WaitingState::open_app}},
      {"phone refusing this PC",
       closes,
       false,
       0,
       {"The phone refused this PC: it does not know this PC's key.\n",
        "If this PC was removed on the phone, pair it again with --pair.\n",
        "@olvo {\"event\":\"refused\",\"address\":\"phone.local\"}\n"},
       {WaitingState::open_app, WaitingState::unpaired}},
      {"handshake failure",
       fails,
       false,
       0,
       {"the handshake failed (0x80090326)\n", "@olvo {\"event\":\"refused\",\"address\":\"phone.local\"}\n"},
       {WaitingState::open_app, WaitingState::unpaired}},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    // Another phone is stored instead of none, because a TLS run with an empty store reports
    // no_phones and waits without connecting, so the pin would not be checked at all.
    env.identity.store.phones[c.other_phone_paired ? pin_of(0x01) : kPhonePin] = L"Phone";
    // The same failure twice: it is reported once.
    env.network.attempts = {c.attempt, c.attempt};
    EXPECT_EQ(run(host_options(true, false, 25), env), c.code) << c.what;
    for (const auto& text : c.printed) EXPECT_EQ(env.count(text), 1u) << c.what << ": " << text;
    EXPECT_EQ(env.count("connected"), 0u) << c.what;
    EXPECT_EQ(env.video.states, c.states) << c.what;
  }
}

// Each case starts from a setup that works, with a paired phone and a good connection, and breaks
// one thing. Error output is compared as a whole: an empty text means that the run itself adds no
// message. No summary may appear, since no session took place.
TEST(ConnectionRun, WhatCannotBeMadeEndsTheRunWithExitCodeOne) {
  struct Case {
    const char* what;
    std::function<void(FakeEnvironment&, PhoneOptions&)> break_it;
    const char* printed;
  };
  const Case cases[] = {
      {"Winsock", [](FakeEnvironment& e, PhoneOptions&) { e.network.network_ok = false; },
       "Winsock could not start\n"},
      {"decoder", [](FakeEnvironment& e, PhoneOptions&) { e.video.decoder_ok = false; }, ""},
      {"CSV file", [](FakeEnvironment&, PhoneOptions& o) { o.csv_path = L"/nonexistent-folder/frames.csv"; },
       "cannot open /nonexistent-folder/frames.csv\n"},
      {"identity", [](FakeEnvironment& e, PhoneOptions&) { e.identity.identity_ok = false; }, ""},
      {"decoder for the connection", [](FakeEnvironment& e, PhoneOptions&) { e.video.renew_ok = false; }, ""},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.identity.store.phones[kPhonePin] = L"Phone";
    Attempt a;
    a.phone_says = [] { return hello_then(); };
    env.network.attempts = {a};
    PhoneOptions options = host_options(true, false, 5);
    c.break_it(env, options);
    EXPECT_EQ(run(options, env), 1) << c.what;
    EXPECT_EQ(env.err.text, c.printed) << c.what;
    EXPECT_EQ(env.count("--- summary ---"), 0u) << c.what;
  }
}

// An empty protocol name leads to the version result with its pause of 10 seconds. A fourth
// attempt would fall at 30 seconds, after the deadline of 25. The message and the event come each
// time, unlike a repeated connect error, while the picture changes once.
TEST(ConnectionRun, OlderAppPausesTenSecondsBetweenAttempts) {
  FakeEnvironment env;
  env.identity.store.phones[kPhonePin] = L"Phone";
  Attempt old_app;
  old_app.alpn = "";
  env.network.attempts = {old_app, old_app, old_app};
  EXPECT_EQ(run(host_options(true, false, 25), env), 0);
  EXPECT_EQ(env.network.connects.size(), 3u) << "at 0, 10 and 20 s";
  EXPECT_EQ(env.count("The app on the iPhone is older than Olvo on this PC: update it.\n"), 3u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"version\",\"update\":\"phone\"}\n"), 3u);
  EXPECT_EQ(env.video.states,
            (std::vector<WaitingState>{WaitingState::open_app, WaitingState::update_phone}));
  EXPECT_EQ(env.count("connected"), 0u);
}

// With neither a paired phone nor --pair there is nobody to connect to, so the run shows no_phone
// and lets its 5 seconds pass without a browser or a connect.
TEST(ConnectionRun, NoPairedPhoneWaitsWithoutTouchingTheNetwork) {
  FakeEnvironment env;
  PhoneOptions options = host_options(true, false, 5);
  options.host.clear();
  const std::uint64_t start = env.clock_now();
  EXPECT_EQ(run(options, env), 0);
  EXPECT_EQ(env.count("No phone is paired with this Windows user yet. Add one in Olvo on this PC, or run "
                      "olvo-feeder --pair.\n"),
            1u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"no_phones\"}\n"), 1u);
  EXPECT_EQ(env.video.states, std::vector<WaitingState>{WaitingState::no_phone});
  EXPECT_TRUE(env.network.connects.empty());
  EXPECT_EQ(env.network.browsers, 0);
  EXPECT_EQ(env.stop_handlers, 1);
  EXPECT_EQ(env.clock_now() - start, 5'000'000u);

  // A stop ends the wait at once.
  FakeEnvironment stopped;
  stopped.stop = true;
  // This run names a host and still reports no_phones, so the rule is not limited to browsing. It
  // has no deadline; the stop alone ends it.
  EXPECT_EQ(run(host_options(true, false, 0), stopped), 0);
  EXPECT_EQ(stopped.count("no_phones"), 1u);
}

// The phone's answer on a pairing connection: HELLO and the proof for the offer that the run made.
std::function<v1::Bytes()> proof_from(FakeEnvironment& env, const KeyPin& phone_pin) {
  // The offer is read when the session reads, not when the script is queued, because the run makes
  // it in between. The environment is held by reference and must outlive the script; the pin is
  // copied.
  return [&env, phone_pin] {
    const auto proof = pairing::compute_pair_proof(env.identity.offer->secret, phone_pin, kPcPin).value();
    return hello_then(v1::encode_raw(v1::msg_type::pair_proof, proof));
  };
}

// At a named host the run first connects without showing a code. The first refused handshake
// brings up the code, the second is a retry that prints nothing new, and the third connection
// carries the proof.
TEST(ConnectionRun, PairingShowsTheCodeOnlyWhenThePhoneDoesNotKnowThisPc) {
  FakeEnvironment env;
  Attempt refused;
  refused.tls = Attempt::Tls::handshake_fails;
  Attempt proving;
  proving.phone_says = proof_from(env, kPhonePin);
  env.network.attempts = {refused, refused, proving};

  EXPECT_EQ(run(host_options(true, true, 20), env), 0);
  ASSERT_TRUE(env.identity.offer.has_value());
  EXPECT_EQ(env.count("Pairing: connecting to the phone first, to see whether it is paired already.\n"), 1u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"pairing_code\",\"text\":\"" + env.identity.offer->uri +
                      "\",\"seconds\":120}\n"),
            1u);
  EXPECT_TRUE(env.identity.windows.empty()) << "with event lines the helper shows the code";
  EXPECT_EQ(env.count("the handshake failed (0x80090326)\n"), 1u);
  EXPECT_EQ(env.count("\"event\":\"refused\""), 0u) << "a refusal while pairing is expected";
  // The proof stored the phone and confirmed the pairing.
  EXPECT_EQ(env.identity.store.phones.count(kPhonePin), 1u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"paired\"}\n"), 1u);
  EXPECT_EQ(env.video.states.front(), WaitingState::pairing);
  EXPECT_EQ(env.video.states.back(), WaitingState::open_app)
      << "after the pairing the idle picture is open-app";
  // The code stopped expiring with the pairing: the run went on to its deadline.
  EXPECT_EQ(env.count("expired"), 0u);

  // A phone that is paired already gets no code and confirms the pairing by its HELLO.
  FakeEnvironment known;
  // Pairing mode with a phone already in the store: the handshake succeeds at once, so there is no
  // refusal to call for a code.
  known.identity.store.phones[kPhonePin] = L"Phone";
  Attempt hello;
  hello.phone_says = [] { return hello_then(v1::encode_status(v1::Status{1, 0, 50, 0}).value()); };
  known.network.attempts = {hello};
  EXPECT_EQ(run(host_options(true, true, 5), known), 0);
  EXPECT_EQ(known.count("pairing_code"), 0u);
  EXPECT_EQ(known.count("This phone is paired with this Windows user already.\n"), 1u);
  EXPECT_EQ(known.count("@olvo {\"event\":\"paired\"}\n"), 1u);
}

// The two minutes count from the first showing, not from the start. Ten failed connects a second
// apart take 10 seconds, the next attempt is refused and shows the code, and 120 seconds later it
// expires: 130 seconds in all. Counting from the start would end the run near 120 and miss the
// lower bound.
TEST(ConnectionRun, PairingCodeExpiresTwoMinutesAfterItWasFirstShown) {
  FakeEnvironment env;
  Attempt refused;
  refused.tls = Attempt::Tls::handshake_fails;
  // Ten seconds of a phone that is not there before the code is needed.
  Attempt absent;
  absent.connect_error = 10060;
  for (int i = 0; i < 10; ++i) env.network.attempts.push_back(absent);
  // More refusals than the 120 or so that fit into the code's lifetime, so the queue does not run
  // dry before the expiry.
  for (int i = 0; i < 200; ++i) env.network.attempts.push_back(refused);
  const std::uint64_t start = env.clock_now();
  EXPECT_EQ(run(host_options(true, true, 0), env), 4);
  EXPECT_EQ(env.count("The pairing code expired. Run with --pair again.\n"), 1u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"pairing_expired\"}\n"), 1u);
  const std::uint64_t ran = env.clock_now() - start;
  EXPECT_GE(ran, 130'000'000u);
  EXPECT_LT(ran, 132'000'000u);
}

// With event lines off nobody else displays the code, so the run opens the pairing window itself.
// The PC name in the caption is the one given to the offer by FakeIdentity.
TEST(ConnectionRun, PairingWindowWithoutEventLines) {
  FakeEnvironment env(false);
  Attempt refused;
  refused.tls = Attempt::Tls::handshake_fails;
  Attempt proving;
  proving.phone_says = proof_from(env, kPhonePin);
  env.network.attempts = {refused, proving};
  EXPECT_EQ(run(host_options(true, true, 10), env), 0);
  ASSERT_EQ(env.identity.windows.size(), 1u);
  EXPECT_EQ(env.identity.windows.front(), env.identity.offer->uri);
  EXPECT_EQ(env.identity.caption_shown,
            L"Open Olvo on your iPhone, tap \u201CPair with a PC\u201D and scan this code.\nTest PC \u00B7 "
            L"valid for 2 "
            L"minutes");
  EXPECT_EQ(
      env.count(
          "Pairing: open Olvo on the iPhone, tap \"Pair with a PC\" and scan the code in the window. It "
          "is valid for 2 minutes.\n"),
      1u);
  EXPECT_EQ(env.identity.windows_closed, 1) << "closed by the pairing";
  EXPECT_TRUE(env.event_text.text.empty());

  FakeEnvironment no_window(false);
  // The refused handshake calls for the code, the window cannot be shown, and the run ends with 1
  // because the user would have nothing to scan.
  no_window.identity.window_ok = false;
  no_window.network.attempts = {refused};
  EXPECT_EQ(run(host_options(true, true, 10), no_window), 1);
  EXPECT_EQ(no_window.count("cannot show the pairing code\n"), 1u);
}

// Builds a record with a single address, given as one number with the first octet highest:
// 0xC0A80102 is 192.168.1.2.
discovery::PhoneRecord found_phone(const std::string& instance, std::uint32_t address, std::uint16_t port) {
  discovery::PhoneRecord phone;
  phone.instance = instance;
  phone.addresses = {address};
  phone.port = port;
  return phone;
}

// The stranger is found twice and refused twice by its pin, yet its two messages are printed once.
// Both failures still reach the finder, which also hears of the successful connection.
TEST(ConnectionRun, BrowsingTakesFoundPhonesAndSkipsUnpairedOnes) {
  FakeEnvironment env;
  env.identity.store.phones[kPhonePin] = L"Phone";
  const discovery::PhoneRecord stranger = found_phone("Stranger", 0xC0A80102u, 50001);
  const discovery::PhoneRecord mine = found_phone("My iPhone", 0xC0A80103u, 50002);
  // Phones and attempts go together by position: each phone handed out uses up the next attempt.
  // Once both queues are empty no phone is found, so no connect is made and no connect error
  // appears.
  env.network.finder.phones = {stranger, stranger, mine};
  Attempt strange;
  strange.phone_pin = pin_of(0x77);
  Attempt known;
  known.phone_says = [] { return hello_then(v1::encode_bye(1)); };
  env.network.attempts = {strange, strange, known};
  PhoneOptions options = host_options(true, false, 10);
  options.host.clear();
  // Differs from the ports in the records, which shows that with TLS the record's own port is
  // used.
  options.port = L"47801";

  EXPECT_EQ(run(options, env), 0);
  EXPECT_EQ(env.network.browsers, 1);
  EXPECT_EQ(
      env.count("Looking for the phone on the network (open Olvo on it, on the same network as this PC).\n"),
      1u);
  EXPECT_EQ(env.count("Found a phone on the network: Stranger at 192.168.1.2\n"), 1u);
  EXPECT_EQ(env.count("Found a phone on the network: My iPhone at 192.168.1.3\n"), 1u);
  EXPECT_EQ(
      env.count("Skipped a phone at 192.168.1.2 that this Windows user has not paired (refused the phone "
                "with key pin " +
                olvo::to_hex_narrow(pin_of(0x77)) + ").\n"),
      1u);
  EXPECT_EQ(env.network.offered_pins_accepted, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(env.network.connects.at(0), L"192.168.1.2:50001") << "the record's port with TLS";
  EXPECT_EQ(env.network.finder.failures, (std::vector<std::string>{"Stranger", "Stranger"}));
  EXPECT_EQ(env.network.finder.connected, std::vector<std::string>{"My iPhone"});
  EXPECT_EQ(env.count("connected to 192.168.1.3:50002, found on the network as My iPhone (Ctrl+C stops and "
                      "prints the summary)\n"),
            1u);
  EXPECT_EQ(env.count("@olvo {\"event\":\"searching\"}\n"), 2u) << "at the start and after the session";
  EXPECT_EQ(env.count("cannot connect"), 0u);
  EXPECT_TRUE(std::all_of(env.network.finder.tags.begin(), env.network.finder.tags.end(),
                          [](const auto& t) { return !t; }));
}

// When browsing there is no named host to try first, so the code must come before any connection.
// The search starts with the offer's tag, which picks out the phone that scanned this code, and
// drops the tag once the pairing is done.
TEST(ConnectionRun, BrowsingWhilePairingLooksForTheOffersTagAndShowsTheCodeAtOnce) {
  FakeEnvironment env;
  const discovery::PhoneRecord phone = found_phone("New iPhone", 0x7F000001u, 47801);
  Attempt proving;
  proving.phone_says = proof_from(env, kPhonePin);
  env.network.finder.phones = {phone};
  env.network.attempts = {proving};
  PhoneOptions options = host_options(true, true, 5);
  options.host.clear();

  EXPECT_EQ(run(options, env), 0);
  EXPECT_EQ(env.count("pairing_code"), 1u);
  EXPECT_LT(env.event_text.text.find("pairing_code"), env.event_text.text.find("connected"));
  ASSERT_FALSE(env.network.finder.tags.empty());
  EXPECT_EQ(env.network.finder.tags.front(), env.identity.offer->tag);
  EXPECT_EQ(env.identity.store.phones.count(kPhonePin), 1u);
  EXPECT_FALSE(env.network.finder.tags.back().has_value()) << "once paired, any paired phone will do";
}

// Without TLS the record supplies just the address: its port 50000 gives way to 47800 from the
// options. No phone is stored here, so a plain run does not wait for a pairing as a TLS run does.
TEST(ConnectionRun, PlainBrowsingUsesThePlainPort) {
  FakeEnvironment env;
  env.network.finder.phones = {found_phone("Phone", 0x7F000001u, 50000)};
  Attempt hello;
  hello.phone_says = [] { return hello_then(); };
  env.network.attempts = {hello};
  PhoneOptions options = host_options(false, false, 3);
  options.host.clear();
  EXPECT_EQ(run(options, env), 0);
  EXPECT_EQ(env.network.connects, std::vector<std::wstring>{L"127.0.0.1:47800"});
  EXPECT_TRUE(env.network.offered_pins_accepted.empty()) << "no handshake";
}

// Both runs have no deadline, so the end of the session alone decides the code. The summary is
// printed in either case, even after a violation.
TEST(ConnectionRun, SessionEndsDecideTheExitCode) {
  struct Case {
    const char* what;
    bool stop_during_session;
    int code;
  };
  const Case cases[] = {{"protocol violation", false, 2}, {"stopped", true, 0}};
  for (const auto& c : cases) {
    FakeEnvironment env;
    Attempt a;
    // Runs while the session is reading, so a stop set here arrives in the middle of a session and
    // not before the connection. Both captured references belong to the loop and outlive the run.
    a.phone_says = [&env, &c] {
      v1::Bytes status = v1::encode_status(v1::Status{1, 0, 50, 0}).value();
      if (!c.stop_during_session) status[1] = 1;  // a reserved header byte
      env.stop = c.stop_during_session;
      return hello_then(status);
    };
    env.network.attempts = {a};
    EXPECT_EQ(run(host_options(false, false, 0), env), c.code) << c.what << env.err.text;
    EXPECT_EQ(env.count("--- summary ---"), 1u) << c.what;
  }
}

}  // namespace
}  // namespace olvo::feeder
