#pragma once

// olvo::feeder::TlsChannel: the TLS client channel to the phone.
//
// The channel's decisions live here and are platform-free: the handshake loop with its deadline, the peer
// check that runs before each answer of ours goes out, the session check, the record buffering (ciphertext
// received but not yet decrypted, capped at 64 KiB; decrypted bytes with their read position), the fill
// deadline and the write splitting. Everything it needs from the TLS provider and the socket goes through
// TlsPort: tls_channel_win.cpp implements it on Schannel and Winsock, the tests with a fake that speaks a toy
// record format.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/net/channel.h"
#include "feeder/net/secure_link.h"
#include "shared/pairing/key_pin.h"

struct _CERT_CONTEXT;  // wincrypt.h: the PC's certificate, only touched by the Windows adapter

namespace olvo::feeder {

class UniqueSocket;

// The SSPI security statuses that the channel tells apart.
namespace sec {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t continue_needed = 0x00090312;
inline constexpr std::uint32_t context_expired = 0x00090317;
inline constexpr std::uint32_t renegotiate = 0x00090321;
inline constexpr std::uint32_t unsupported_function = 0x80090302;
inline constexpr std::uint32_t internal_error = 0x80090304;
inline constexpr std::uint32_t no_credentials = 0x8009030E;
inline constexpr std::uint32_t incomplete_message = 0x80090318;
inline constexpr std::uint32_t illegal_message = 0x80090326;
inline constexpr std::uint32_t algorithm_mismatch = 0x80090331;
}  // namespace sec

// Schannel's protocol bits of a client session.
inline constexpr std::uint32_t kProtocolTls12Client = 0x00000800;
inline constexpr std::uint32_t kProtocolTls13Client = 0x00002000;

// The lowest protocol version a channel accepts. The feeder always asks for TLS 1.3; only a test of the
// Schannel path on a platform without TLS 1.3 constructs a channel that also takes TLS 1.2.
enum class TlsVersion : std::uint8_t { tls1_2, tls1_3 };

// The most ciphertext buffered before it is decrypted: more than one record's worth means the peer
// misbehaves.
inline constexpr std::size_t kMaxReceived = 65536;

struct StreamSizes {
  std::uint32_t header = 0;
  std::uint32_t trailer = 0;
  std::uint32_t maximum_message = 0;
  std::uint32_t buffers = 0;
  std::uint32_t block_size = 0;
};

// One InitializeSecurityContext step: its status, the token to send, and how many bytes at the end of the
// input belong to the next message (SECBUFFER_EXTRA).
struct TlsStep {
  std::uint32_t status = 0;
  std::vector<std::uint8_t> token;
  std::size_t extra = 0;
};

// One DecryptMessage step over the received bytes, decrypted in place: the plaintext pieces (which must lie
// inside the bytes given) and the count of bytes at the end that were not part of the record.
struct TlsDecrypted {
  std::uint32_t status = 0;
  std::vector<std::span<const std::uint8_t>> data;
  std::size_t extra = 0;
};

struct TlsSessionInfo {
  std::optional<std::uint32_t> protocol;  // SECPKG_ATTR_CONNECTION_INFO; none when it cannot be read
  std::wstring cipher_suite;              // empty when unknown
  std::string application_protocol;       // empty unless negotiated
  std::optional<StreamSizes> sizes;
};

struct PeerCertificate {
  enum class Kind : std::uint8_t { absent, not_p256, pin };
  Kind kind = Kind::absent;
  KeyPin pin{};
};

// What the channel needs from the socket and the TLS provider. The port owns both.
class TlsPort {
 public:
  virtual ~TlsPort() = default;

  virtual std::uint64_t now_us() = 0;

  // The socket, as wait_readable, recv_some and send_all: > 0 readable, 0 time-out, -1 error; recv's result.
  virtual int wait_readable(std::uint32_t timeout_ms) = 0;
  virtual int recv_some(std::span<std::uint8_t> into) = 0;
  virtual bool send_all(std::span<const std::uint8_t> bytes) = 0;
  virtual std::int32_t socket_error() = 0;

  // This PC's credentials; a security status.
  virtual std::uint32_t acquire_credentials() = 0;
  // The first step offers the application protocol; later ones (and post-handshake steps) consume `received`.
  virtual TlsStep handshake_step(bool first, std::span<const std::uint8_t> received) = 0;
  virtual PeerCertificate peer_certificate() = 0;
  virtual TlsSessionInfo session_info() = 0;
  virtual TlsDecrypted decrypt(std::span<std::uint8_t> received) = 0;
  // Seals `record` in place: `sizes.header` bytes of room, `data_size` bytes of data, `sizes.trailer` bytes
  // of room. Returns how many bytes of it to send; none on failure.
  virtual std::optional<std::size_t> encrypt(std::span<std::uint8_t> record, const StreamSizes& sizes,
                                             std::size_t data_size) = 0;
  // The close notification to send; none when it cannot be made.
  virtual std::optional<std::vector<std::uint8_t>> close_notify() = 0;
};

// The English text of a security status of a handshake step.
std::wstring tls_error_text(std::uint32_t status);

// The application-protocol offer (SECBUFFER_APPLICATION_PROTOCOLS) for one protocol: ALPN, one entry.
std::vector<std::uint8_t> alpn_offer(std::string_view protocol);

class TlsChannel final : public SecureLink {
 public:
  // Decides whether the phone's key pin is acceptable; an empty one accepts every pin.
  using PinAcceptor = std::function<bool(const KeyPin&)>;

  explicit TlsChannel(std::unique_ptr<TlsPort> port, TlsVersion lowest = TlsVersion::tls1_3);
  ~TlsChannel() override;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Schannel over a connected socket, with this PC's certificate; the socket is closed on failure.
  static SecureResult<TlsChannel> connect(UniqueSocket socket, const _CERT_CONTEXT* certificate,
                                          PinAcceptor accept, std::string_view application_protocol,
                                          TlsVersion lowest = TlsVersion::tls1_3);
  // The same over any port: handshake, session check, peer check.
  static SecureResult<TlsChannel> connect(std::unique_ptr<TlsPort> port, PinAcceptor accept,
                                          TlsVersion lowest = TlsVersion::tls1_3);

  ReadResult read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override;
  bool write(std::span<const std::uint8_t> bytes) override;
  const std::string& application_protocol() const override { return application_protocol_; }
  const std::wstring& cipher_suite() const override { return cipher_suite_; }
  const KeyPin& phone_pin() const override { return phone_pin_; }
  bool await_data(std::uint32_t ms) override;

  // Waits at most timeout_ms for decrypted bytes; with status data, `bytes` is how many are available.
  ReadResult fill(std::int64_t timeout_ms);
  // Sends the close notification (once; the destructor does it after a completed handshake).
  void shutdown();

  bool handshake(const PinAcceptor& accept);
  bool check_session();
  bool check_peer(const PinAcceptor& accept);

  bool have_phone_pin() const { return have_phone_pin_; }
  std::uint64_t post_handshake_count() const { return post_handshake_count_; }
  std::size_t buffered_ciphertext() const { return received_.size(); }

 private:
  enum class Step : std::uint8_t { data, more, closed, failed };

  ReadResult receive_raw(std::uint32_t timeout_ms);
  Step decrypt_step();
  bool post_handshake();
  bool keep_extra(std::size_t extra);
  // Keeps why the connect failed; false.
  bool fail(std::wstring text, std::uint32_t code = 0, TlsReason reason = TlsReason::handshake);
  ReadResult status(ReadStatus s) const;

  std::unique_ptr<TlsPort> port_;
  TlsVersion lowest_;
  bool handshake_done_ = false;
  bool shut_down_ = false;
  StreamSizes sizes_;
  std::vector<std::uint8_t> received_;
  std::vector<std::uint8_t> plain_;
  std::uint64_t plain_read_ = 0;
  std::vector<std::uint8_t> sealed_;
  KeyPin phone_pin_{};
  bool have_phone_pin_ = false;
  std::wstring cipher_suite_;
  std::string application_protocol_;
  Failure<TlsReason> failure_;
  std::uint32_t last_error_ = 0;
  std::uint64_t post_handshake_count_ = 0;
};

}  // namespace olvo::feeder
