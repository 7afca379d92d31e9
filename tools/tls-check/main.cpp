// The feeder's TCP, plain and TLS channels for real (Winsock, Schannel) against the phone test peer:
//   olvo-tls-check certificate <file>
//     makes the test PC's RSA key and certificate, writes the certificate (DER) to <file> and prints
//     "pc key pin <hex>", the pin the phone sees;
//   olvo-tls-check connect <certificate file> <plain port> <tls port> <phone pin> <refusing port>
//                          <tls 1.3 port>
//     runs the cases against the peers that the driver (run-tls-checks.sh) started; the driver then checks
//     what they saw.
// Wine's Schannel has no TLS 1.3, so the channel of the TLS cases also takes TLS 1.2; the last case uses the
// feeder's own channel, which must refuse a peer that stops at TLS 1.2.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "feeder/net/identity.h"
#include "feeder/net/plain_channel.h"
#include "feeder/net/tcp.h"
#include "feeder/testing/test_certificates_win.h"
#include "feeder/net/tls_channel.h"
#include "shared/crypto.h"
#include "shared/hex.h"
#include "shared/wire/wire_decoder.h"
#include "shared/wire/wire_protocol.h"

namespace {

using olvo::KeyPin;
using namespace olvo::feeder;
namespace v1 = olvo::v1;

// The key container of the test PC: it outlives the certificate step, which runs in a process of its own.
constexpr wchar_t kContainer[] = L"Olvo TLS check PC";

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("CHECK FAILED: %s\n", what.c_str());
    ++failures;
  }
}

std::string narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // the channel's texts are ASCII
}

std::optional<KeyPin> parse_pin(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  KeyPin pin{};
  for (std::size_t i = 0; i < pin.size(); ++i) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return std::nullopt;
    pin[i] = static_cast<std::uint8_t>(value);
  }
  return olvo::to_hex_narrow(pin) == hex ? std::optional<KeyPin>(pin) : std::nullopt;
}

int make_certificate(const char* file) {
  const UniqueCertContext made = test::make_rsa_client_certificate(kContainer);
  if (!made) {
    std::printf("cannot make the certificate: %lu\n", GetLastError());
    return 1;
  }
  const std::optional<KeyPin> pin = test::any_key_pin(made.get());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(made.get()->pbCertEncoded),
            static_cast<std::streamsize>(made.get()->cbCertEncoded));
  if (!pin || !out.flush()) {
    std::printf("cannot write the certificate\n");
    return 1;
  }
  std::printf("pc key pin %s\n", olvo::to_hex_narrow(*pin).c_str());
  return 0;
}

// The certificate of the certificate step, with its key in the container that step left.
UniqueCertContext load_certificate(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<BYTE> der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  UniqueCertContext context(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!context) return {};
  CRYPT_KEY_PROV_INFO key_info{};
  key_info.pwszContainerName = const_cast<LPWSTR>(kContainer);
  key_info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  key_info.dwProvType = PROV_RSA_AES;
  key_info.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &key_info)) return {};
  return context;
}

std::optional<UniqueSocket> connect_to(const std::string& port) {
  ConnectResult r = connect_tcp(L"127.0.0.1", std::wstring(port.begin(), port.end()));
  expect(r.ok(),
         "connect to 127.0.0.1:" + port + " (error " + std::to_string(r ? 0 : r.failure().code) + ")");
  if (!r) return std::nullopt;
  return std::move(r).value();
}

v1::Hello pc_hello() {
  return v1::pc_hello("Olvo test PC");
}

// Reads and decodes what the phone sends until `done` holds for a message, the channel ends or 5 s pass.
template <typename Done>
bool read_until(Channel& channel, v1::Decoder& decoder, Done done) {
  std::vector<std::uint8_t> buffer(65536);
  bool found = false;
  for (int i = 0; i < 50 && !found; ++i) {
    const ReadResult r = channel.read(buffer, 100);
    if (r.status == ReadStatus::timeout) continue;
    if (r.status != ReadStatus::data) return false;
    v1::ByteView input(buffer.data(), static_cast<std::size_t>(r.bytes));
    const auto error = decoder.feed(input, [&](const v1::Message& m) { found = found || done(m); });
    if (error) return false;
  }
  return found;
}

// Reads until the phone ends the connection (at most 5 s): closing with unread bytes would reset the
// connection and could drop our last words before the phone reads them.
ReadStatus drain(Channel& channel) {
  std::vector<std::uint8_t> buffer(65536);
  for (int i = 0; i < 50; ++i) {
    const ReadResult r = channel.read(buffer, 100);
    if (r.status == ReadStatus::closed || r.status == ReadStatus::error) return r.status;
  }
  return ReadStatus::timeout;
}

void check_phone_hello(const v1::Decoder& decoder, const std::string& which) {
  const auto& hello = decoder.peer_hello();
  expect(hello.has_value(), which + ": the phone's HELLO arrived");
  if (!hello) return;
  expect(hello->role == v1::Role::phone && hello->min_version == 1 && hello->max_version == 1 &&
             !hello->model.empty(),
         which + ": the phone's HELLO says a phone speaking version 1, with its model");
}

void plain_case(const std::string& port) {
  auto socket = connect_to(port);
  if (!socket) return;
  PlainChannel channel(std::move(*socket));
  v1::Decoder decoder(pc_hello());
  read_until(channel, decoder, [](const v1::Message& m) { return std::holds_alternative<v1::Hello>(m); });
  check_phone_hello(decoder, "plain");
  const auto hello = v1::encode_hello(pc_hello());
  expect(hello && channel.write(*hello), "plain: our HELLO went out");
  expect(channel.write(v1::encode_bye(1)), "plain: our BYE went out");
  expect(drain(channel) == ReadStatus::closed, "plain: the phone closed the connection after our BYE");
}

void tls_case(const CERT_CONTEXT* certificate, const std::string& port, const KeyPin& phone_pin) {
  auto socket = connect_to(port);
  if (!socket) return;
  std::optional<KeyPin> offered;
  auto r = TlsChannel::connect(
      std::move(*socket), certificate,
      [&](const KeyPin& pin) {
        offered = pin;
        return pin == phone_pin;
      },
      v1::kApplicationProtocol, TlsVersion::tls1_2);
  expect(r.ok(), "tls: the handshake completed (" + narrow(r ? std::wstring() : r.failure().text) + ")");
  if (!r) return;
  TlsChannel& channel = *r.value();
  expect(offered == phone_pin, "tls: the pin check was asked about the phone's key pin");
  expect(channel.have_phone_pin() && channel.phone_pin() == phone_pin,
         "tls: the channel reports the phone's pin");
  expect(channel.application_protocol() == v1::kApplicationProtocol, "tls: ALPN agreed on olvo/1");
  expect(!channel.cipher_suite().empty(), "tls: the cipher suite is known");

  v1::Decoder decoder(pc_hello());
  read_until(channel, decoder, [](const v1::Message& m) { return std::holds_alternative<v1::Hello>(m); });
  check_phone_hello(decoder, "tls");
  const auto hello = v1::encode_hello(pc_hello());
  expect(hello && channel.write(*hello), "tls: our HELLO went out");
  constexpr std::uint64_t kPingTime = 123456789;
  expect(channel.write(v1::encode_ping(kPingTime)), "tls: our PING went out");
  // The PONG echoes our time: the phone decrypted what we sealed.
  const bool pong = read_until(channel, decoder, [](const v1::Message& m) {
    const auto* p = std::get_if<v1::Pong>(&m);
    return p && p->pc_us == kPingTime;
  });
  expect(pong, "tls: the phone answered our PING");
  channel.shutdown();
  expect(drain(channel) == ReadStatus::closed,
         "tls: the phone closed the session after our close notification");
}

void refusing_case(const CERT_CONTEXT* certificate, const std::string& port) {
  auto socket = connect_to(port);
  if (!socket) return;
  auto r = TlsChannel::connect(
      std::move(*socket), certificate, [](const KeyPin&) { return false; }, v1::kApplicationProtocol,
      TlsVersion::tls1_2);
  expect(!r, "refusing: no channel to a phone whose pin this PC refuses");
  if (r) return;
  expect(r.failure().reason == TlsReason::phone_not_accepted,
         "refusing: the failure says this PC refused the phone");
  expect(r.failure().text.rfind(L"refused the phone with key pin ", 0) == 0,
         "refusing: the text names the refusal (" + narrow(r.failure().text) + ")");
}

void tls13_case(const CERT_CONTEXT* certificate, const std::string& port) {
  auto socket = connect_to(port);
  if (!socket) return;
  auto r = TlsChannel::connect(std::move(*socket), certificate, {}, v1::kApplicationProtocol);
  // Wine's Schannel does not honour the disabled protocols and completes a TLS 1.2 handshake; the channel's
  // own check of the session's protocol then refuses it before any message goes out.
  expect(!r, "tls 1.3: the feeder's channel makes no session with a TLS 1.2 phone");
  if (r) return;
  const std::wstring& text = r.failure().text;
  expect(r.failure().reason == TlsReason::handshake && !text.empty(),
         "tls 1.3: the failure is a handshake failure with a text (" + narrow(text) + ")");
  std::printf("tls 1.3 channel against a TLS 1.2 phone: %s\n", narrow(text).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "certificate") return make_certificate(args[1].c_str());
  if (args.size() != 7 || args[0] != "connect") {
    std::printf("usage: olvo-tls-check certificate FILE | connect FILE PLAIN TLS PIN REFUSING TLS13\n");
    return args.size() == 1 && args[0] == "--help" ? 0 : 64;
  }
  const std::optional<KeyPin> phone_pin = parse_pin(args[4]);
  if (!phone_pin) {
    std::printf("bad phone key pin %s\n", args[4].c_str());
    return 64;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  const UniqueCertContext certificate = load_certificate(args[1].c_str());
  expect(certificate.get() != nullptr, "the test PC's certificate loads with its key");
  plain_case(args[2]);
  if (certificate) {
    tls_case(certificate.get(), args[3], *phone_pin);
    refusing_case(certificate.get(), args[5]);
    tls13_case(certificate.get(), args[6]);
  }
  WSACleanup();
  if (failures == 0) std::printf("all TLS checks passed\n");
  return failures == 0 ? 0 : 1;
}
