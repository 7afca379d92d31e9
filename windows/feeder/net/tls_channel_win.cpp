// Schannel and Winsock behind the TLS channel's port.

#include "feeder/net/tls_channel.h"

// winsock2.h before windows.h; subauth.h (UNICODE_STRING) and sspi.h before schannel.h, whose TLS_PARAMETERS
// need them.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <wincrypt.h>
#include <sspi.h>
#include <schannel.h>
// clang-format on

#include <cstring>

#include "feeder/net/identity.h"
#include "feeder/net/tcp.h"
#include "shared/clock.h"

namespace olvo::feeder {
namespace {

constexpr ULONG kRequest = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION;
static_assert(kRequest == 0x8819C);

std::uint32_t u32(SECURITY_STATUS s) {
  return static_cast<std::uint32_t>(s);
}

// The SSPI-allocated output token of one call, freed when it goes.
struct OutputToken {
  SecBuffer buffer{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc desc{SECBUFFER_VERSION, 1, &buffer};
  ~OutputToken() {
    if (buffer.pvBuffer) FreeContextBuffer(buffer.pvBuffer);
  }
  std::vector<std::uint8_t> bytes() const {
    const auto* p = static_cast<const std::uint8_t*>(buffer.pvBuffer);
    return p ? std::vector<std::uint8_t>(p, p + buffer.cbBuffer) : std::vector<std::uint8_t>{};
  }
};

class SchannelPort final : public TlsPort {
 public:
  SchannelPort(UniqueSocket socket, const CERT_CONTEXT* certificate, std::string_view protocol,
               TlsVersion lowest)
      : socket_(std::move(socket)), certificate_(certificate), alpn_(alpn_offer(protocol)), lowest_(lowest) {}

  ~SchannelPort() override {
    // The channel has sent its close notification by now.
    if (socket_) close_in_order(socket_.get());
    if (have_context_) DeleteSecurityContext(&context_);
    if (have_credentials_) FreeCredentialsHandle(&credentials_);
  }

  std::uint64_t now_us() override { return olvo::now_us(); }
  int wait_readable(std::uint32_t timeout_ms) override {
    return feeder::wait_readable(socket_.get(), timeout_ms);
  }
  int recv_some(std::span<std::uint8_t> into) override { return feeder::recv_some(socket_.get(), into); }
  bool send_all(std::span<const std::uint8_t> bytes) override {
    return feeder::send_all(socket_.get(), bytes);
  }
  std::int32_t socket_error() override { return WSAGetLastError(); }

  std::uint32_t acquire_credentials() override {
    TLS_PARAMETERS parameters{};
    // Everything but the client protocols this channel takes is disabled.
    const DWORD enabled = lowest_ == TlsVersion::tls1_3 ? SP_PROT_TLS1_3_CLIENT
                                                        : (SP_PROT_TLS1_3_CLIENT | SP_PROT_TLS1_2_CLIENT);
    parameters.grbitDisabledProtocols = ~enabled;
    PCCERT_CONTEXT certificates[1] = {certificate_};
    SCH_CREDENTIALS c{};
    c.dwVersion = SCH_CREDENTIALS_VERSION;
    c.cCreds = certificate_ ? 1 : 0;
    c.paCred = certificates;
    c.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    c.cTlsParameters = 1;
    c.pTlsParameters = &parameters;
    TimeStamp expiry;
    const SECURITY_STATUS s =
        AcquireCredentialsHandleW(nullptr, const_cast<LPWSTR>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &c, nullptr, nullptr, &credentials_, &expiry);
    have_credentials_ = s == SEC_E_OK;
    return u32(s);
  }

  TlsStep handshake_step(bool first, std::span<const std::uint8_t> received) override {
    SecBuffer in[2] = {};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
    if (first) {
      in[0] = {static_cast<ULONG>(alpn_.size()), SECBUFFER_APPLICATION_PROTOCOLS, alpn_.data()};
      in_desc.cBuffers = 1;
    } else {
      in[0] = {static_cast<ULONG>(received.size()), SECBUFFER_TOKEN,
               const_cast<std::uint8_t*>(received.data())};
      in[1] = {0, SECBUFFER_EMPTY, nullptr};
    }
    OutputToken out;
    ULONG attributes = 0;
    TimeStamp expiry;
    const SECURITY_STATUS s =
        InitializeSecurityContextW(&credentials_, have_context_ ? &context_ : nullptr, nullptr, kRequest, 0,
                                   0, &in_desc, 0, &context_, &out.desc, &attributes, &expiry);
    if (!have_context_ && (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED)) have_context_ = true;
    TlsStep step{u32(s), out.bytes(), 0};
    if (!first && in[1].BufferType == SECBUFFER_EXTRA) step.extra = in[1].cbBuffer;
    return step;
  }

  PeerCertificate peer_certificate() override {
    PCCERT_CONTEXT remote = nullptr;
    if (!have_context_ ||
        QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK || !remote) {
      return {};
    }
    UniqueCertContext owned(remote);
    const std::optional<KeyPin> pin = key_pin(remote);
    if (!pin) return {PeerCertificate::Kind::not_p256, {}};
    return {PeerCertificate::Kind::pin, *pin};
  }

  TlsSessionInfo session_info() override {
    TlsSessionInfo info;
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK) {
      info.protocol = connection.dwProtocol;
    }
    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
      cipher.szCipherSuite[SZ_ALG_MAX_SIZE - 1] = 0;
      info.cipher_suite = cipher.szCipherSuite;
    }
    SecPkgContext_ApplicationProtocol protocol{};
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_APPLICATION_PROTOCOL, &protocol) == SEC_E_OK &&
        protocol.ProtoNegoStatus == SecApplicationProtocolNegotiationStatus_Success) {
      info.application_protocol.assign(reinterpret_cast<const char*>(protocol.ProtocolId),
                                       protocol.ProtocolIdSize);
    }
    SecPkgContext_StreamSizes sizes{};
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes) == SEC_E_OK) {
      info.sizes = StreamSizes{sizes.cbHeader, sizes.cbTrailer, sizes.cbMaximumMessage, sizes.cBuffers,
                               sizes.cbBlockSize};
    }
    return info;
  }

  TlsDecrypted decrypt(std::span<std::uint8_t> received) override {
    SecBuffer b[4] = {{static_cast<ULONG>(received.size()), SECBUFFER_DATA, received.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS s = DecryptMessage(&context_, &desc, 0, nullptr);
    TlsDecrypted out{u32(s), {}, 0};
    if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE) return out;
    for (const SecBuffer& x : b) {
      if (x.BufferType == SECBUFFER_DATA && x.cbBuffer > 0 && x.pvBuffer) {
        out.data.emplace_back(static_cast<const std::uint8_t*>(x.pvBuffer), x.cbBuffer);
      } else if (x.BufferType == SECBUFFER_EXTRA) {
        out.extra = x.cbBuffer;
      }
    }
    return out;
  }

  std::optional<std::size_t> encrypt(std::span<std::uint8_t> record, const StreamSizes& sizes,
                                     std::size_t data_size) override {
    std::uint8_t* p = record.data();
    SecBuffer b[4] = {{sizes.header, SECBUFFER_STREAM_HEADER, p},
                      {static_cast<ULONG>(data_size), SECBUFFER_DATA, p + sizes.header},
                      {sizes.trailer, SECBUFFER_STREAM_TRAILER, p + sizes.header + data_size},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) return std::nullopt;
    return std::size_t{b[0].cbBuffer} + b[1].cbBuffer + b[2].cbBuffer;
  }

  std::optional<std::vector<std::uint8_t>> close_notify() override {
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof kind, SECBUFFER_TOKEN, &kind};
    SecBufferDesc desc{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&context_, &desc) != SEC_E_OK) return std::nullopt;
    OutputToken out;
    ULONG attributes = 0;
    TimeStamp expiry;
    InitializeSecurityContextW(&credentials_, &context_, nullptr, kRequest, 0, 0, nullptr, 0, nullptr,
                               &out.desc, &attributes, &expiry);
    return out.bytes();
  }

 private:
  UniqueSocket socket_;
  const CERT_CONTEXT* certificate_;
  std::vector<std::uint8_t> alpn_;
  TlsVersion lowest_;
  CredHandle credentials_{};
  bool have_credentials_ = false;
  CtxtHandle context_{};
  bool have_context_ = false;
};

}  // namespace

SecureResult<TlsChannel> TlsChannel::connect(UniqueSocket socket, const _CERT_CONTEXT* certificate,
                                             PinAcceptor accept, std::string_view application_protocol,
                                             TlsVersion lowest) {
  return connect(std::make_unique<SchannelPort>(std::move(socket), certificate, application_protocol, lowest),
                 std::move(accept), lowest);
}

}  // namespace olvo::feeder
