/*
 * Runs the TLS client side over a TlsPort. connect() chains handshake(), check_session() and
 * check_peer(), and on failure hands out the reason that fail() stored. Incoming bytes pass
 * through two buffers: receive_raw() appends ciphertext to received_, and decrypt_step() moves
 * plaintext to plain_, from which read() takes it by advancing plain_read_. fill() drives both
 * under one deadline, and post_handshake() feeds later handshake messages back to the provider.
 * write() needs a completed handshake and the record sizes that check_session() stored.
 */
#include "feeder/net/tls_channel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/xchar.h>

#include "shared/hex.h"
#include "shared/wire/wire_protocol.h"

namespace olvo::feeder {
namespace {

// Microseconds for the whole handshake, not for each wait; the clock starts once the credentials
// are acquired.
constexpr std::uint64_t kHandshakeUs = 5'000'000;
// Milliseconds for each single wait in post_handshake(), counted apart from the deadline of the
// fill() that led there.
constexpr std::uint32_t kPostHandshakeReceiveMs = 1000;
// Failure texts were made in a 512-character buffer.
constexpr std::size_t kMaxText = 511;

constexpr wchar_t kNotP256[] = L"TLS: the phone's certificate does not hold a P-256 key";

std::wstring bounded(std::wstring text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace

std::wstring tls_error_text(std::uint32_t status) {
  switch (status) {
    case sec::unsupported_function:
      return L"the phone does not offer TLS 1.3";
    case sec::no_credentials:
      return L"Schannel cannot use this user's key (over SSH, Windows may not unlock the key store)";
    case sec::illegal_message:
      return L"the phone did not answer with TLS (is this the TLS port?), or refused our certificate";
    case sec::algorithm_mismatch:
      return L"no TLS 1.3 cipher suite in common";
    // sec::internal_error lands here too, when a step claims more leftover bytes than were
    // buffered. handshake() appends the code in hex, so the statuses without a text of their own
    // stay distinguishable.
    default:
      return L"handshake failed";
  }
}

std::vector<std::uint8_t> alpn_offer(std::string_view protocol) {
  // u32 length of what follows, u32 extension type (2: ALPN), u16 list length, then one length-prefixed name;
  // the integers in the machine's order, as SSPI reads the structure.
  const auto n = static_cast<std::uint32_t>(protocol.size());
  // Counts what follows this field: 4 bytes of type, 2 of list length, 1 of name length and the
  // name. For "olvo/1" n is 6, so total is 13, list is 7 and the whole offer takes 17 bytes. The
  // name length has a single byte, so a protocol name may have at most 255.
  const std::uint32_t total = n + 7;
  const std::uint32_t type = 2;
  const auto list = static_cast<std::uint16_t>(n + 1);
  std::vector<std::uint8_t> out(4 + 4 + 2 + 1 + n);
  std::memcpy(out.data(), &total, 4);
  std::memcpy(out.data() + 4, &type, 4);
  std::memcpy(out.data() + 8, &list, 2);
  out[10] = static_cast<std::uint8_t>(n);
  std::memcpy(out.data() + 11, protocol.data(), n);
  return out;
}

TlsChannel::TlsChannel(std::unique_ptr<TlsPort> port, TlsVersion lowest)
    : port_(std::move(port)), lowest_(lowest) {}

TlsChannel::~TlsChannel() {
  shutdown();
}

SecureResult<TlsChannel> TlsChannel::connect(std::unique_ptr<TlsPort> port, PinAcceptor accept,
                                             TlsVersion lowest) {
  // The channel exists before the handshake so that its destructor cleans up on each path. If the
  // handshake completes but a later check fails, that destructor still sends the close
  // notification.
  auto channel = std::make_unique<TlsChannel>(std::move(port), lowest);
  // The order matters: check_session() rejects an absent certificate, which check_peer() lets
  // pass. The last check_peer() covers a handshake that completes at its first step, where the
  // loop does not judge the certificate.
  if (channel->handshake(accept) && channel->check_session() && channel->check_peer(accept)) {
    return channel;
  }
  return std::move(channel->failure_);
}

// Returns false so that a check can store its reason and give up in one statement. The text is cut
// to kMaxText here, whatever the caller formatted.
bool TlsChannel::fail(std::wstring text, std::uint32_t code, TlsReason reason) {
  failure_ = {reason, static_cast<std::int32_t>(code), bounded(std::move(text))};
  return false;
}

ReadResult TlsChannel::status(ReadStatus s) const {
  return {s, 0, static_cast<std::int32_t>(last_error_)};
}

// Drops the consumed front of received_ and keeps the last `extra` bytes, which belong to the next
// message. With 0 the buffer becomes empty; a count larger than the buffer is refused, as the
// erase range would otherwise begin before the buffer.
bool TlsChannel::keep_extra(std::size_t extra) {
  if (extra > received_.size()) return false;
  received_.erase(received_.begin(), received_.end() - static_cast<std::ptrdiff_t>(extra));
  return true;
}

bool TlsChannel::handshake(const PinAcceptor& accept) {
  const std::uint32_t credentials = port_->acquire_credentials();
  if (credentials != sec::ok) {
    return fail(fmt::format(L"Schannel refused our certificate: 0x{:08X}", credentials), credentials);
  }
  const std::uint64_t deadline = port_->now_us() + kHandshakeUs;
  bool first = true;
  for (;;) {
    TlsStep step = port_->handshake_step(first, received_);
    // Just these two statuses mean that the step consumed its input. After incomplete_message
    // received_ must stay whole, because the next step needs the same bytes with more behind them.
    const bool accepted = step.status == sec::ok || step.status == sec::continue_needed;
    // The phone's certificate is judged before our answer to the step that carried it goes out: a refused
    // phone never receives this PC's certificate.
    if (!first && accepted && !check_peer(accept)) return false;
    first = false;
    // The token goes out whatever the status is, so one that accompanies a failing status is sent
    // before the failure is reported.
    if (!step.token.empty() && !port_->send_all(step.token)) {
      return fail(L"the connection broke during the TLS handshake");
    }
    if (accepted && !keep_extra(step.extra)) {
      return fail(
          fmt::format(L"TLS: {} (0x{:08X})", tls_error_text(sec::internal_error), sec::internal_error),
          sec::internal_error);
    }
    if (step.status == sec::ok) {
      handshake_done_ = true;
      return true;
    }
    // Leftover bytes may already hold the next message, so they are stepped again before waiting
    // on the socket, which might have nothing more to deliver.
    if (step.status == sec::continue_needed) {
      if (!received_.empty()) continue;
    } else if (step.status != sec::incomplete_message) {
      return fail(fmt::format(L"TLS: {} (0x{:08X})", tls_error_text(step.status), step.status), step.status);
    }
    const std::uint64_t now = port_->now_us();
    if (now >= deadline) return fail(L"TLS: the phone did not finish the handshake in time");
    // Whole milliseconds plus one, so that a wait which runs out ends past the deadline: 5,000,000
    // us left gives 5001 ms. A time-out is no failure here; the loop steps once more and then
    // meets the deadline check.
    const ReadResult got = receive_raw(static_cast<std::uint32_t>((deadline - now) / 1000 + 1));
    if (got.status == ReadStatus::closed || got.status == ReadStatus::error) {
      return fail(
          fmt::format(L"TLS: the phone dropped the connection during the handshake ({}): it does not know "
                      L"this PC, or this is not its TLS port ({})",
                      static_cast<std::int32_t>(last_error_), olvo::v1::kTlsPort),
          last_error_);
    }
  }
}

bool TlsChannel::check_session() {
  const TlsSessionInfo info = port_->session_info();
  // A mask of acceptable protocol bits: 0x2000 alone, or 0x2800 when TLS 1.2 is allowed as well.
  // An unreadable protocol is refused like a wrong one.
  const std::uint32_t allowed =
      lowest_ == TlsVersion::tls1_3 ? kProtocolTls13Client : (kProtocolTls13Client | kProtocolTls12Client);
  if (!info.protocol || (*info.protocol & allowed) == 0) return fail(L"TLS: the session is not TLS 1.3");
  cipher_suite_ = info.cipher_suite;
  application_protocol_ = info.application_protocol;
  if (!info.sizes || info.sizes->maximum_message == 0) return fail(L"TLS: cannot read the record sizes");
  sizes_ = *info.sizes;
  // By now the certificate must be there, so absent is refused along with keys of another kind.
  if (port_->peer_certificate().kind != PeerCertificate::Kind::pin) return fail(kNotP256);
  return true;
}

bool TlsChannel::check_peer(const PinAcceptor& accept) {
  if (have_phone_pin_) return true;
  const PeerCertificate peer = port_->peer_certificate();
  if (peer.kind == PeerCertificate::Kind::absent) return true;  // not arrived yet
  if (peer.kind == PeerCertificate::Kind::not_p256) return fail(kNotP256);
  phone_pin_ = peer.pin;
  // Set before asking, so the acceptor is called at most once per channel although check_peer()
  // runs after several steps and again in connect().
  have_phone_pin_ = true;
  if (accept && !accept(phone_pin_)) {
    return fail(fmt::format(L"refused the phone with key pin {}", to_hex(phone_pin_)), 0,
                TlsReason::phone_not_accepted);
  }
  return true;
}

ReadResult TlsChannel::receive_raw(std::uint32_t timeout_ms) {
  // Checked before waiting: with a full buffer there would be no room to receive into, and the
  // record in it is still incomplete.
  if (received_.size() >= kMaxReceived) {
    last_error_ = sec::illegal_message;
    return status(ReadStatus::error);
  }
  const int ready = port_->wait_readable(timeout_ms);
  if (ready < 0) {
    last_error_ = static_cast<std::uint32_t>(port_->socket_error());
    return status(ReadStatus::error);
  }
  if (ready == 0) return {ReadStatus::timeout, 0, 0};
  const std::size_t old = received_.size();
  // Grown to the cap so that recv_some() can write straight behind the old bytes; each outcome
  // below shrinks it back to what really arrived.
  received_.resize(kMaxReceived);
  const int got = port_->recv_some(std::span(received_).subspan(old));
  if (got > 0) {
    received_.resize(old + static_cast<std::size_t>(got));
    return {ReadStatus::data, static_cast<std::uint64_t>(got), 0};
  }
  received_.resize(old);
  if (got == 0) {
    last_error_ = 0;
    return status(ReadStatus::closed);
  }
  last_error_ = static_cast<std::uint32_t>(port_->socket_error());
  return status(ReadStatus::error);
}

TlsChannel::Step TlsChannel::decrypt_step() {
  const TlsDecrypted out = port_->decrypt(received_);
  if (out.status == sec::incomplete_message) return Step::more;
  if (out.status == sec::context_expired) return Step::closed;
  if (out.status != sec::ok && out.status != sec::renegotiate) {
    last_error_ = out.status;
    return Step::failed;
  }
  const std::uint8_t* begin = received_.data();
  const std::uint8_t* end = begin + received_.size();
  bool compacted = false;
  for (const auto& piece : out.data) {
    if (piece.empty()) continue;
    // The size is compared with the room left instead of adding it to the pointer, so a huge size
    // cannot wrap past the check.
    if (piece.data() < begin || piece.data() > end ||
        piece.size() > static_cast<std::size_t>(end - piece.data())) {
      last_error_ = sec::internal_error;
      return Step::failed;
    }
    // Plaintext already read is dropped only when new bytes come in, so read() merely has to move
    // an index.
    if (!compacted) {
      plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(plain_read_));
      plain_read_ = 0;
      compacted = true;
    }
    plain_.insert(plain_.end(), piece.begin(), piece.end());
  }
  // Must follow the copying above: the pieces point into received_, and this erase shifts its
  // contents.
  if (!keep_extra(out.extra)) {
    last_error_ = sec::internal_error;
    return Step::failed;
  }
  // Runs after keep_extra(), so that received_ holds just the bytes the provider left over for its
  // handshake step.
  if (out.status == sec::renegotiate && !post_handshake()) return Step::failed;
  return Step::data;
}

bool TlsChannel::post_handshake() {
  ++post_handshake_count_;
  for (;;) {
    TlsStep step = port_->handshake_step(false, received_);
    if (!step.token.empty() && !port_->send_all(step.token)) {
      last_error_ = static_cast<std::uint32_t>(port_->socket_error());
      return false;
    }
    if (step.status == sec::ok || step.status == sec::continue_needed) {
      if (keep_extra(step.extra)) return true;
      last_error_ = sec::internal_error;
      return false;
    }
    if (step.status != sec::incomplete_message) {
      last_error_ = step.status;
      return false;
    }
    if (receive_raw(kPostHandshakeReceiveMs).status != ReadStatus::data) return false;
  }
}

ReadResult TlsChannel::fill(std::int64_t timeout_ms) {
  auto unread = [this] { return static_cast<std::uint64_t>(plain_.size()) - plain_read_; };
  if (unread() > 0) return {ReadStatus::data, unread(), 0};
  // A negative time-out counts as 0. Even then the loop below polls the socket once, with a wait
  // of 0.
  const std::uint64_t deadline =
      port_->now_us() + static_cast<std::uint64_t>(std::max<std::int64_t>(timeout_ms, 0)) * 1000;
  for (;;) {
    while (!received_.empty()) {
      const std::size_t before = received_.size();
      const Step step = decrypt_step();
      if (step == Step::closed) return status(ReadStatus::closed);
      if (step == Step::failed) return status(ReadStatus::error);
      if (step == Step::more) break;
      if (unread() > 0) return {ReadStatus::data, unread(), 0};
      // A record without application data (a session ticket, a key update) may have come together with
      // further records: decrypt those before waiting on the socket for more.
      if (received_.size() >= before) break;
    }
    const std::uint64_t now = port_->now_us();
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    // Rounded up, so that 1 us left waits 1 ms instead of spinning on zero waits, and capped at
    // what 32 bits hold.
    const ReadResult got =
        receive_raw(static_cast<std::uint32_t>(std::min<std::uint64_t>((left + 999) / 1000, 0xFFFFFFFFu)));
    if (got.status != ReadStatus::data) return got;
  }
}

// Silence counts as success; only a closed or failed channel gives false. Data that arrives stays
// in plain_ for the next read().
bool TlsChannel::await_data(std::uint32_t ms) {
  const ReadStatus status = fill(ms).status;
  return status == ReadStatus::data || status == ReadStatus::timeout;
}

ReadResult TlsChannel::read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) {
  const ReadResult filled = fill(timeout_ms);
  if (filled.status != ReadStatus::data) return filled;
  const std::uint64_t count = std::min<std::uint64_t>(buffer.size(), filled.bytes);
  std::memcpy(buffer.data(), plain_.data() + plain_read_, static_cast<std::size_t>(count));
  plain_read_ += count;
  return {ReadStatus::data, count, 0};
}

bool TlsChannel::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (!handshake_done_ || shut_down_ || sizes_.maximum_message == 0) return false;
  while (!bytes.empty()) {
    // For example, 10 bytes with a maximum_message of 4 go out as records of 4, 4 and 2. If a
    // later piece fails, the result is false although earlier ones were sent.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), sizes_.maximum_message);
    sealed_.resize(std::size_t{sizes_.header} + piece + sizes_.trailer);
    std::memcpy(sealed_.data() + sizes_.header, bytes.data(), piece);
    const std::optional<std::size_t> sealed = port_->encrypt(sealed_, sizes_, piece);
    if (!sealed || *sealed > sealed_.size()) return false;
    if (!port_->send_all(std::span(sealed_).first(*sealed))) return false;
    bytes = bytes.subspan(piece);
  }
  return true;
}

void TlsChannel::shutdown() {
  if (!handshake_done_ || shut_down_) return;
  // Set before sending, so a second call, such as the destructor's after an explicit shutdown(),
  // does nothing, and write() refuses from here on.
  shut_down_ = true;
  if (auto token = port_->close_notify(); token && !token->empty()) port_->send_all(*token);
}

}  // namespace olvo::feeder
