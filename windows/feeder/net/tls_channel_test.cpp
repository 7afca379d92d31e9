/*
 * Tests TlsChannel against a scripted provider and socket in which time is just a number.
 * FakeWorld holds the script (arrivals, handshake steps, certificate, session details) and records
 * what the channel did; FakePort carries it out. The record tests start from connected(), which
 * finishes a handshake in one step and clears the records, while the handshake tests script the
 * steps themselves. Each FakeWorld must outlive its channel, because the port keeps a reference
 * and the channel's destructor may still send through it.
 */
#include "feeder/net/tls_channel.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace olvo::feeder {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A toy record: type, 16-bit big-endian length, payload. 'A' application data, 'T' a message without data (a
// session ticket), 'K' a post-handshake message, 'X' the close notification, 'E' a record that does not
// decrypt, 'Z' a record that the provider claims to decrypt somewhere outside the buffer.
Bytes record(char type, std::string_view payload = {}) {
  // Three header bytes come before the payload: record('A', "hello") is 'A', 0, 5 and the five
  // letters, 8 bytes in all.
  Bytes out(3 + payload.size());
  out[0] = static_cast<std::uint8_t>(type);
  out[1] = static_cast<std::uint8_t>(payload.size() >> 8);
  out[2] = static_cast<std::uint8_t>(payload.size() & 0xFF);
  std::copy(payload.begin(), payload.end(), out.begin() + 3);
  return out;
}

// Joins records into one arrival, as when several reach the socket in a single segment.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// All bytes are equal, so the expected hex text is easy to write: 0xAB gives "ab" repeated.
KeyPin pin_of(std::uint8_t fill) {
  KeyPin pin;
  pin.fill(fill);
  return pin;
}

// The socket and the TLS provider in one scripted fake with its own clock. Bytes "arrive" at given times;
// waiting for them moves the clock, never the test's real time.
struct FakeWorld {
  std::uint64_t now = 1'000'000;
  std::deque<std::pair<std::uint64_t, Bytes>> arrivals;  // (time, bytes)
  bool peer_closes = false;                              // after the last arrival
  std::vector<std::string> log;                          // "wait N", "recv N", "decrypt", "send <text>", ...
  std::vector<Bytes> sent;

  std::uint32_t credentials = sec::ok;
  std::deque<TlsStep> steps;        // handshake and post-handshake steps in order
  std::size_t cert_after_step = 1;  // the phone's certificate is readable from this step on
  std::size_t steps_taken = 0;
  PeerCertificate cert{PeerCertificate::Kind::pin, pin_of(0xAB)};
  // The sizes fit the toy format: 3 header bytes as in record(), and 1 trailer byte, which
  // encrypt() sets to '.'.
  TlsSessionInfo info{kProtocolTls13Client, L"TLS_AES_128_GCM_SHA256", "olvo/1",
                      StreamSizes{3, 1, 16384, 4, 16}};
  bool encrypt_fails = false;
  // Makes encrypt() report one byte more than the record has, to exercise the bounds check in
  // write().
  bool encrypt_overstates = false;
  // Plaintext for 'Z' records. It lives here so that the span handed out stays valid while the
  // channel compares it with its buffer.
  Bytes outside{'o', 'u', 't'};
};

class FakePort final : public TlsPort {
 public:
  explicit FakePort(FakeWorld& w) : w_(w) {}

  std::uint64_t now_us() override { return w_.now; }

  int wait_readable(std::uint32_t timeout_ms) override {
    w_.log.push_back("wait " + std::to_string(timeout_ms));
    // An arrival within the wait moves the clock only to its own time; one that is already due
    // leaves the clock as it is, since max() never turns it back.
    if (!w_.arrivals.empty() && w_.arrivals.front().first <= w_.now + std::uint64_t{timeout_ms} * 1000) {
      w_.now = std::max(w_.now, w_.arrivals.front().first);
      return 1;
    }
    // The close shows only once every arrival has been taken, and then as a readable socket whose
    // recv_some() returns 0.
    if (w_.arrivals.empty() && w_.peer_closes) return 1;
    w_.now += std::uint64_t{timeout_ms} * 1000;
    return 0;
  }

  int recv_some(std::span<std::uint8_t> into) override {
    if (w_.arrivals.empty()) return w_.peer_closes ? 0 : -1;
    Bytes& next = w_.arrivals.front().second;
    // A buffer smaller than the arrival takes just the front; the rest stays queued for the next
    // call.
    const std::size_t n = std::min(into.size(), next.size());
    std::copy_n(next.begin(), n, into.begin());
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
    if (next.empty()) w_.arrivals.pop_front();
    w_.log.push_back("recv " + std::to_string(n));
    return static_cast<int>(n);
  }

  bool send_all(std::span<const std::uint8_t> b) override {
    w_.sent.emplace_back(b.begin(), b.end());
    w_.log.push_back("send " + std::string(b.begin(), b.end()));
    return true;
  }

  std::int32_t socket_error() override { return 10054; }
  std::uint32_t acquire_credentials() override { return w_.credentials; }

  TlsStep handshake_step(bool first, std::span<const std::uint8_t> received) override {
    w_.log.push_back(first ? "step first" : "step " + std::to_string(received.size()));
    // Counted even when the step below only asks for more bytes, so cert_after_step refers to
    // calls, not to scripted steps used up.
    ++w_.steps_taken;
    if (w_.steps.empty()) return {sec::incomplete_message, {}, 0};
    TlsStep s = w_.steps.front();
    // A step needs the phone's flight: without any bytes it asks for more.
    if (!first && received.empty()) return {sec::incomplete_message, {}, 0};
    // Removed only once it is really answered; a call that lacked input leaves the script where it
    // was.
    w_.steps.pop_front();
    return s;
  }

  PeerCertificate peer_certificate() override {
    // With cert_after_step 1 the certificate is absent after the first step and readable after the
    // second; with 0 it is readable as soon as one step was taken.
    if (w_.steps_taken <= w_.cert_after_step) return {};
    return w_.cert;
  }
  TlsSessionInfo session_info() override { return w_.info; }

  TlsDecrypted decrypt(std::span<std::uint8_t> received) override {
    w_.log.push_back("decrypt");
    if (received.size() < 3) return {sec::incomplete_message, {}, 0};
    // Big-endian, as record() writes it. Whatever lies behind header and payload is reported as
    // extra: 17 bytes that begin with a 9-byte record leave 8.
    const std::size_t len = std::size_t{received[1]} << 8 | received[2];
    if (received.size() < 3 + len) return {sec::incomplete_message, {}, 0};
    const std::size_t extra = received.size() - 3 - len;
    switch (received[0]) {
      case 'A':
        return {sec::ok, {received.subspan(3, len)}, extra};
      case 'T':
        return {sec::ok, {}, extra};
      case 'K':
        return {sec::renegotiate, {}, extra};
      case 'X':
        return {sec::context_expired, {}, 0};
      case 'Z':
        return {sec::ok, {std::span<const std::uint8_t>(w_.outside)}, extra};
      default:
        return {sec::illegal_message, {}, 0};
    }
  }

  std::optional<std::size_t> encrypt(std::span<std::uint8_t> rec, const StreamSizes& sizes,
                                     std::size_t data_size) override {
    if (w_.encrypt_fails) return std::nullopt;
    rec[0] = 'A';
    // The header goes into the room in front of the data, so a sent record reads like one from
    // record() with a '.' behind it.
    rec[1] = static_cast<std::uint8_t>(data_size >> 8);
    rec[2] = static_cast<std::uint8_t>(data_size & 0xFF);
    rec[sizes.header + data_size] = '.';
    return sizes.header + data_size + sizes.trailer + (w_.encrypt_overstates ? 1 : 0);
  }

  std::optional<std::vector<std::uint8_t>> close_notify() override { return bytes("bye"); }

 private:
  FakeWorld& w_;
};

// The failure's text of a connect; empty when it succeeded.
std::wstring error_of(const SecureResult<TlsChannel>& r) {
  return r ? std::wstring() : r.failure().text;
}

// A channel whose handshake completed at the first step.
std::unique_ptr<TlsChannel> connected(FakeWorld& w) {
  // Finishes at the first step, so the certificate is judged only after the handshake loop; that
  // is why cert_after_step has to be 0 here.
  w.steps = {TlsStep{sec::ok, bytes("hello"), 0}};
  w.cert_after_step = 0;
  auto r = TlsChannel::connect(std::make_unique<FakePort>(w), {});
  EXPECT_TRUE(r) << ::testing::PrintToString(error_of(r));
  // Cleared so that a test sees only its own waits and sends, not the handshake's "hello".
  w.log.clear();
  w.sent.clear();
  return r ? std::move(r).value() : nullptr;
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

std::string read_text(TlsChannel& c, std::size_t max, std::uint32_t timeout_ms,
                      ReadStatus expect = ReadStatus::data) {
  Bytes buf(max);
  const ReadResult r = c.read(buf, timeout_ms);
  // The bytes count is 0 for the other statuses, so the returned text is then empty.
  EXPECT_EQ(r.status, expect);
  buf.resize(static_cast<std::size_t>(r.bytes));
  return text(buf);
}

TEST(TlsRecords, DecryptsWhatIsBufferedAfterARecordWithoutDataBeforeWaiting) {
  FakeWorld w;
  auto c = connected(w);
  // A session ticket and an application record in one segment: the data is there, so even a zero time-out
  // delivers it, with a single receive.
  w.arrivals.push_back({w.now, record('T', "ticket") + record('A', "hello")});
  EXPECT_EQ(read_text(*c, 64, 0), "hello");
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "wait 0"), 1);
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "decrypt"), 2);
}

TEST(TlsRecords, ReadsAcrossPartialRecordsAndPartialReads) {
  FakeWorld w;
  auto c = connected(w);
  const Bytes both = record('A', "hello") + record('A', "world");
  // The split falls inside the first payload: 3 header bytes and the 'h'. The first decrypt asks
  // for more, and the remaining 12 bytes come 10 ms later, within the 50 ms.
  w.arrivals.push_back({w.now, Bytes(both.begin(), both.begin() + 4)});
  w.arrivals.push_back({w.now + 10'000, Bytes(both.begin() + 4, both.end())});
  EXPECT_EQ(read_text(*c, 2, 50), "he");
  EXPECT_EQ(read_text(*c, 64, 0), "llo");  // from what was decrypted, no socket
  // The second record was left in the ciphertext buffer, so a zero time-out is enough to decrypt
  // it without touching the socket.
  EXPECT_EQ(read_text(*c, 64, 0), "world");
  EXPECT_EQ(c->buffered_ciphertext(), 0u);
}

TEST(TlsRecords, FillDeadlineCountsTheWholeWaitAndZeroStillPolls) {
  FakeWorld w;
  auto c = connected(w);
  EXPECT_EQ(c->fill(0).status, ReadStatus::timeout);
  EXPECT_EQ(w.log, (std::vector<std::string>{"wait 0"}));
  EXPECT_EQ(c->fill(-5).status, ReadStatus::timeout);  // negative counts as 0

  // Half a record at +30 ms, the rest only after the 50 ms deadline.
  const Bytes r = record('A', "late");
  w.arrivals.push_back({w.now + 30'000, Bytes(r.begin(), r.begin() + 2)});
  w.arrivals.push_back({w.now + 80'000, Bytes(r.begin() + 2, r.end())});
  const std::uint64_t start = w.now;
  // The first wait ends at 30 ms with two bytes, too few for a header. Only 20 ms remain for the
  // second wait, and the rest is due at 80 ms, so fill() ends at exactly 50 ms instead of starting
  // a new 50 ms wait.
  EXPECT_EQ(c->fill(50).status, ReadStatus::timeout);
  EXPECT_EQ(w.now - start, 50'000u);
  // The two bytes survived the time-out; the record completes when the remainder arrives 30 ms
  // later.
  EXPECT_EQ(read_text(*c, 64, 100), "late");
}

TEST(TlsRecords, EndsAndFailures) {
  struct Case {
    const char* what;
    Bytes arriving;
    bool peer_closes;
    ReadStatus status;
    std::int32_t error;
  };
  // The two closed cases reach the same status by different ways, one through decrypt() and one
  // through recv_some(). The two errors tell a refusal by the provider from a check made by the
  // channel itself.
  const Case cases[] = {
      {"close notification", record('X'), false, ReadStatus::closed, 0},
      {"socket closed", {}, true, ReadStatus::closed, 0},
      {"record that does not decrypt", record('E', "x"), false, ReadStatus::error,
       static_cast<std::int32_t>(sec::illegal_message)},
      {"plaintext outside the buffer", record('Z', "x"), false, ReadStatus::error,
       static_cast<std::int32_t>(sec::internal_error)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeWorld w;
    auto c = connected(w);
    if (!k.arriving.empty()) w.arrivals.push_back({w.now, k.arriving});
    w.peer_closes = k.peer_closes;
    const ReadResult r = c->fill(3000);
    EXPECT_EQ(r.status, k.status);
    // The error code is compared only for the error status; the table's 0 in the closed cases is
    // not checked.
    if (k.status == ReadStatus::error) {
      EXPECT_EQ(r.error, k.error);
    }
  }
}

// After the handshake the connection manager waits for the phone's first bytes: a phone that does not know
// this PC's key closes at once, one that stays silent has accepted it.
TEST(TlsRecords, AwaitDataTakesSilenceAsAcceptance) {
  struct Case {
    const char* what;
    Bytes arriving;
    bool peer_closes;
    bool accepted;
  };
  const Case cases[] = {
      {"first record", record('A', "hello"), false, true},
      {"silence", {}, false, true},
      {"close notification", record('X'), false, false},
      {"socket closed", {}, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeWorld w;
    auto c = connected(w);
    if (!k.arriving.empty()) w.arrivals.push_back({w.now, k.arriving});
    w.peer_closes = k.peer_closes;
    // Silence costs the full 3000 ms on the fake clock only, and the time-out then counts as
    // accepted.
    EXPECT_EQ(c->await_data(3000), k.accepted);
  }
}

TEST(TlsRecords, CiphertextIsCappedAt64KiB) {
  FakeWorld w;
  auto c = connected(w);
  // A record header that announces more than can ever be buffered.
  Bytes huge = record('A', std::string(65535, 'x'));
  // The full record would take 65538 bytes, so cutting it at 65536 leaves it two short and
  // decrypt() keeps asking for more. The next receive is refused because the buffer is full, and
  // the 100 further bytes are never taken.
  huge.resize(kMaxReceived);
  w.arrivals.push_back({w.now, huge});
  w.arrivals.push_back({w.now, Bytes(100, 'y')});
  const ReadResult r = c->fill(1000);
  EXPECT_EQ(r.status, ReadStatus::error);
  EXPECT_EQ(r.error, static_cast<std::int32_t>(sec::illegal_message));
  EXPECT_EQ(c->buffered_ciphertext(), kMaxReceived);
}

TEST(TlsRecords, PostHandshakeMessageIsAnsweredAndDataFollows) {
  FakeWorld w;
  auto c = connected(w);
  // Set after connected(), which puts its own step into the script.
  w.steps = {TlsStep{sec::ok, bytes("ack"), 0}};
  // The provider needs more than the first record to answer; the rest comes within its 1000 ms.
  w.arrivals.push_back({w.now, record('K')});
  w.arrivals.push_back({w.now + 5'000, Bytes{'p'}});
  w.arrivals.push_back({w.now + 6'000, record('A', "after")});
  // The 10 ms deadline still holds: the message is there at once, its missing byte comes at 5 ms,
  // and the 5 ms that remain cover the data at 6 ms.
  EXPECT_EQ(read_text(*c, 64, 10), "after");
  EXPECT_EQ(c->post_handshake_count(), 1u);
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(text(w.sent[0]), "ack");
}

TEST(TlsRecords, WritesSplitIntoRecordsOfTheMaximumMessageSize) {
  FakeWorld w;
  // Has to be set before connecting, since check_session() copies the sizes into the channel once.
  w.info.sizes = StreamSizes{3, 1, 4, 4, 16};
  auto c = connected(w);
  EXPECT_TRUE(c->write(bytes("abcdefghij")));
  // Ten bytes with a maximum of 4 make records of 4, 4 and 2, each with its own header and
  // trailer.
  ASSERT_EQ(w.sent.size(), 3u);
  EXPECT_EQ(w.sent[0], record('A', "abcd") + Bytes{'.'});
  EXPECT_EQ(w.sent[1], record('A', "efgh") + Bytes{'.'});
  EXPECT_EQ(w.sent[2], record('A', "ij") + Bytes{'.'});
  // Nothing to write is a success and sends no empty record.
  EXPECT_TRUE(c->write({}));
  EXPECT_EQ(w.sent.size(), 3u);

  // For one byte the buffer has 3 + 1 + 1 = 5 bytes and encrypt() claims 6, so write() stops
  // before sending. The count of 3 checked at the end shows that neither failure sent anything.
  w.encrypt_overstates = true;
  EXPECT_FALSE(c->write(bytes("x")));
  w.encrypt_overstates = false;
  w.encrypt_fails = true;
  EXPECT_FALSE(c->write(bytes("x")));
  EXPECT_EQ(w.sent.size(), 3u);
}

TEST(TlsRecords, CloseNotificationOnceAfterACompletedHandshake) {
  FakeWorld w;
  {
    auto c = connected(w);
    // The destructor calls shutdown() again at the end of this block, yet only one "bye" may be
    // recorded.
    c->shutdown();
  }
  EXPECT_EQ(w.sent, (std::vector<Bytes>{bytes("bye")}));

  FakeWorld never;
  // Fails before the first handshake step, so the destructor finds no completed handshake and
  // sends nothing.
  never.credentials = sec::no_credentials;
  EXPECT_FALSE(TlsChannel::connect(std::make_unique<FakePort>(never), {}));
  EXPECT_TRUE(never.sent.empty());
}

// --- handshake ---

// A two-step handshake: our hello, the phone's flight (with its certificate), our answer (with our
// certificate).
void script_handshake(FakeWorld& w, std::uint32_t second_status = sec::ok) {
  // The first step leaves nothing buffered and asks to continue, which sends the channel to the
  // socket for the flight due 20 ms later. Tests choose the second status to end the handshake in
  // success or failure.
  w.steps = {TlsStep{sec::continue_needed, bytes("client-hello"), 0},
             TlsStep{second_status, bytes("client-certificate"), 0}};
  w.cert_after_step = 1;
  w.arrivals.push_back({w.now + 20'000, bytes("server-flight")});
}

TEST(TlsHandshake, RefusedPinStopsBeforeOurCertificateGoesOut) {
  FakeWorld w;
  script_handshake(w);
  std::vector<KeyPin> asked;
  auto r = TlsChannel::connect(std::make_unique<FakePort>(w), [&](const KeyPin& p) {
    asked.push_back(p);
    return false;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().reason, TlsReason::phone_not_accepted);
  std::wstring hex;
  for (int i = 0; i < 32; ++i) hex += L"ab";
  EXPECT_EQ(r.failure().text, L"refused the phone with key pin " + hex);
  // Asked exactly once, with the pin from the second step.
  EXPECT_EQ(asked, (std::vector<KeyPin>{pin_of(0xAB)}));
  // The second step had already produced its token, but check_peer() runs before the send, so only
  // the hello went out. No "bye" follows either, as the handshake never completed.
  EXPECT_EQ(w.sent, (std::vector<Bytes>{bytes("client-hello")}));
}

TEST(TlsHandshake, AcceptedPinCompletesWithSessionDetails) {
  FakeWorld w;
  script_handshake(w);
  w.steps[1].extra = 0;
  auto r =
      TlsChannel::connect(std::make_unique<FakePort>(w), [](const KeyPin& p) { return p == pin_of(0xAB); });
  ASSERT_TRUE(r) << ::testing::PrintToString(error_of(r));
  const TlsChannel& channel = *r.value();
  EXPECT_EQ(channel.phone_pin(), pin_of(0xAB));
  EXPECT_EQ(channel.application_protocol(), "olvo/1");
  EXPECT_EQ(channel.cipher_suite(), L"TLS_AES_128_GCM_SHA256");
  // The channel is still alive here, so its close notification is not among the sent messages yet.
  EXPECT_EQ(w.sent, (std::vector<Bytes>{bytes("client-hello"), bytes("client-certificate")}));
}

TEST(TlsHandshake, ExtraBytesAreStepsWithoutReceiving) {
  FakeWorld w;
  // The flight has 15 bytes. The second step leaves 4 of them, which go straight into the third
  // step, and that one leaves 2.
  w.steps = {TlsStep{sec::continue_needed, bytes("client-hello"), 0}, TlsStep{sec::continue_needed, {}, 4},
             TlsStep{sec::ok, bytes("finished"), 2}};
  w.arrivals.push_back({w.now, bytes("flight-and-more")});
  auto r = TlsChannel::connect(std::make_unique<FakePort>(w), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "recv 15"), 1);
  EXPECT_NE(std::find(w.log.begin(), w.log.end(), "step 4"), w.log.end());
  EXPECT_EQ(r.value()->buffered_ciphertext(), 2u);  // what followed the handshake stays for the records
}

TEST(TlsHandshake, FailureTexts) {
  struct Case {
    const char* what;
    std::uint32_t second_status;
    bool silent;
    bool closes;
    std::wstring error;
    std::uint32_t code;  // the status that ended the handshake
  };
  // The hex code in each text is the status itself. The last two cases end without a provider
  // status, so their code is 0: one runs into the deadline, the other sees an orderly close of the
  // socket.
  const Case cases[] = {
      {"no TLS 1.3", sec::unsupported_function, false, false,
       L"TLS: the phone does not offer TLS 1.3 (0x80090302)", sec::unsupported_function},
      {"not TLS", sec::illegal_message, false, false,
       L"TLS: the phone did not answer with TLS (is this the TLS port?), or refused our certificate "
       L"(0x80090326)",
       sec::illegal_message},
      {"no common suite", sec::algorithm_mismatch, false, false,
       L"TLS: no TLS 1.3 cipher suite in common (0x80090331)", sec::algorithm_mismatch},
      {"unlisted status", 0x80090327, false, false, L"TLS: handshake failed (0x80090327)", 0x80090327},
      {"silent phone", sec::ok, true, false, L"TLS: the phone did not finish the handshake in time", 0},
      {"phone hangs up", sec::ok, true, true,
       L"TLS: the phone dropped the connection during the handshake (0): it does not know this PC, or this "
       L"is not "
       L"its TLS port (47801)",
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeWorld w;
    script_handshake(w, k.second_status);
    // Without arrivals the fake either times out or, with peer_closes, reports the end of the
    // stream at once.
    if (k.silent) w.arrivals.clear();
    w.peer_closes = k.closes;
    const std::uint64_t start = w.now;
    auto r = TlsChannel::connect(std::make_unique<FakePort>(w), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().reason, TlsReason::handshake);
    EXPECT_EQ(r.failure().text, k.error);
    EXPECT_EQ(r.failure().code, static_cast<std::int32_t>(k.code));
    if (k.silent && !k.closes) {
      // The single wait lasts 5001 ms, just past the 5,000,000 us limit, so the loop gives up at
      // its next look at the clock.
      EXPECT_GE(w.now - start, 5'000'000u);
    }
  }
  // Tested outside the table because it fails before any step and has a text of its own, without
  // the "TLS:" prefix.
  FakeWorld w;
  w.credentials = sec::no_credentials;
  const auto r = TlsChannel::connect(std::make_unique<FakePort>(w), {});
  EXPECT_EQ(error_of(r), L"Schannel refused our certificate: 0x8009030E");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().code, static_cast<std::int32_t>(sec::no_credentials));
}

TEST(TlsHandshake, SessionChecks) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> protocol;
    TlsVersion lowest;
    std::uint32_t max_message;
    PeerCertificate::Kind cert;
    std::wstring error;  // empty: connected
  };
  using K = PeerCertificate::Kind;
  // The last two cases share a text but fail in different places: check_peer() refuses not_p256
  // during the handshake, while absent passes there and is stopped by check_session(). The value
  // 0x200 matches neither accepted bit, even with TLS 1.2 allowed.
  const Case cases[] = {
      {"TLS 1.3", kProtocolTls13Client, TlsVersion::tls1_3, 16384, K::pin, L""},
      {"TLS 1.2 refused by the production channel", kProtocolTls12Client, TlsVersion::tls1_3, 16384, K::pin,
       L"TLS: the session is not TLS 1.3"},
      {"TLS 1.2 taken by a channel built for it", kProtocolTls12Client, TlsVersion::tls1_2, 16384, K::pin,
       L""},
      {"TLS 1.1 never", 0x200, TlsVersion::tls1_2, 16384, K::pin, L"TLS: the session is not TLS 1.3"},
      {"protocol unreadable", std::nullopt, TlsVersion::tls1_3, 16384, K::pin,
       L"TLS: the session is not TLS 1.3"},
      {"no record sizes", kProtocolTls13Client, TlsVersion::tls1_3, 0, K::pin,
       L"TLS: cannot read the record sizes"},
      {"RSA certificate", kProtocolTls13Client, TlsVersion::tls1_3, 16384, K::not_p256,
       L"TLS: the phone's certificate does not hold a P-256 key"},
      {"no certificate", kProtocolTls13Client, TlsVersion::tls1_3, 16384, K::absent,
       L"TLS: the phone's certificate does not hold a P-256 key"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeWorld w;
    script_handshake(w);
    w.info.protocol = k.protocol;
    w.info.sizes->maximum_message = k.max_message;
    w.cert.kind = k.cert;
    auto r = TlsChannel::connect(std::make_unique<FakePort>(w), {}, k.lowest);
    EXPECT_EQ(error_of(r), k.error);
    EXPECT_EQ(r.ok(), k.error.empty());
  }
}

TEST(TlsHandshake, ApplicationProtocolOffer) {
  const Bytes offer = alpn_offer("olvo/1");
  // 13 is 4 + 2 + 1 + 6, 7 is the length byte plus the name, and 6 is the name alone. The integers
  // are spelled out with the low byte first, so the expectation holds on a little-endian machine.
  EXPECT_EQ(offer, (Bytes{13, 0, 0, 0, 2, 0, 0, 0, 7, 0, 6, 'o', 'l', 'v', 'o', '/', '1'}));
}

}  // namespace
}  // namespace olvo::feeder
