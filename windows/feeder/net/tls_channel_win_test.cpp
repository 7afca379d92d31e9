// The real Schannel path against loopback peers that are no TLS server: what the handshake makes of a peer
// that hangs up or answers with something else, with the channel Wine can run (TLS 1.2 allowed) and with the
// feeder's own (TLS 1.3 only).

#include <winsock2.h>

#include <vector>

#include <gtest/gtest.h>

#include "feeder/testing/loopback_listener_win.h"
#include "feeder/testing/test_certificates_win.h"
#include "feeder/net/tls_channel.h"

namespace olvo::feeder {
namespace {

using test::Listener;
using test::Winsock;

UniqueSocket connect_to(const Listener& l) {
  ConnectResult r = connect_tcp(L"127.0.0.1", l.port());
  EXPECT_TRUE(r);
  return r ? std::move(r).value() : UniqueSocket{};
}

// Reads what the client sends until it has a whole TLS record header and body, so the peer answers after the
// ClientHello really went out.
std::vector<char> read_client_hello(UniqueSocket& peer) {
  std::vector<char> got;
  char b[4096];
  while (got.size() < 5 ||
         got.size() < 5 + (static_cast<std::size_t>(static_cast<unsigned char>(got[3])) << 8 |
                           static_cast<unsigned char>(got[4]))) {
    const int n = recv(static_cast<SOCKET>(peer.get()), b, sizeof b, 0);
    if (n <= 0) break;
    got.insert(got.end(), b, b + n);
  }
  return got;
}

struct Certificate {
  UniqueCertContext context = test::make_rsa_client_certificate(L"Olvo TLS test PC");
};

TEST(SchannelHandshake, PeerThatHangsUpAfterTheClientHello) {
  Winsock ws;
  Certificate pc;
  ASSERT_TRUE(pc.context);
  Listener l;
  std::vector<char> hello;
  l.serve([&](UniqueSocket& peer) { hello = read_client_hello(peer); });
  auto r = TlsChannel::connect(connect_to(l), pc.context.get(), {}, "olvo/1", TlsVersion::tls1_2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().reason, TlsReason::handshake);
  EXPECT_EQ(
      r.failure().text,
      L"TLS: the phone dropped the connection during the handshake (0): it does not know this PC, or this is "
      L"not its TLS port (47801)");
  l.join();
  ASSERT_GE(hello.size(), 6u);
  EXPECT_EQ(hello[0], 0x16);  // a handshake record
  EXPECT_EQ(hello[5], 0x01);  // ClientHello
}

TEST(SchannelHandshake, PeerThatRefusesTheHandshake) {
  Winsock ws;
  Certificate pc;
  Listener l;
  l.serve([](UniqueSocket& peer) {
    read_client_hello(peer);
    // A fatal alert record: handshake_failure (40).
    const char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
    send(static_cast<SOCKET>(peer.get()), alert, sizeof alert, 0);
    char b;
    recv(static_cast<SOCKET>(peer.get()), &b, 1, 0);  // until the client gives up
  });
  auto r = TlsChannel::connect(connect_to(l), pc.context.get(), {}, "olvo/1", TlsVersion::tls1_2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().reason, TlsReason::handshake);
  // "TLS: <text> (0x8009....)": the status of the step that read the alert, which the failure carries.
  const std::wstring& text = r.failure().text;
  EXPECT_EQ(text.rfind(L"TLS: ", 0), 0u) << ::testing::PrintToString(text);
  EXPECT_NE(text.find(L" (0x8009"), std::wstring::npos) << ::testing::PrintToString(text);
  EXPECT_EQ(static_cast<std::uint32_t>(r.failure().code) >> 16, 0x8009u);
}

TEST(SchannelHandshake, FeederChannelOffersNothingBelowTls13) {
  // The feeder's channel disables every protocol but the TLS 1.3 client. Where Schannel has no TLS 1.3
  // (Wine), it cannot even begin; where it has, a TLS 1.2-only peer cannot agree with it. Either way no
  // session.
  Winsock ws;
  Certificate pc;
  Listener l;
  std::vector<char> hello;
  l.serve([&](UniqueSocket& peer) { hello = read_client_hello(peer); });
  auto r = TlsChannel::connect(connect_to(l), pc.context.get(), {}, "olvo/1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().reason, TlsReason::handshake);
  EXPECT_FALSE(r.failure().text.empty());
  l.join();
  if (hello.size() >= 11) {
    // A ClientHello went out: its legacy version field is TLS 1.2 (3,3), as TLS 1.3 requires; never lower.
    EXPECT_EQ(hello[9], 3);
    EXPECT_EQ(hello[10], 3);
  }
}

}  // namespace
}  // namespace olvo::feeder
