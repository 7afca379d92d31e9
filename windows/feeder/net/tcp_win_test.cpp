#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feeder/testing/loopback_listener_win.h"
#include "feeder/net/plain_channel.h"
#include "feeder/net/tcp.h"

namespace olvo::feeder {
namespace {

using test::Listener;
using test::Winsock;

PlainChannel connect_to(const Listener& l) {
  ConnectResult r = connect_tcp(L"127.0.0.1", l.port());
  EXPECT_TRUE(r) << r.failure().code;
  return PlainChannel(r ? std::move(r).value() : UniqueSocket{});
}

TEST(TcpConnect, Failures) {
  Winsock ws;
  Listener refusing(false);
  const std::wstring dead_port = refusing.port();
  refusing.close();
  ConnectResult r = connect_tcp(L"127.0.0.1", dead_port);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().reason, TcpReason::unreachable);
  EXPECT_EQ(r.failure().code, WSAECONNREFUSED);

  // Every address of a name that has several (localhost) is tried, and the last refusal is what comes back.
  r = connect_tcp(L"localhost", dead_port);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().reason, TcpReason::unreachable);
  EXPECT_EQ(r.failure().code, WSAECONNREFUSED);

  // A port text that is no service: the resolver's own code.
  r = connect_tcp(L"127.0.0.1", L"no-such-service");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().reason, TcpReason::no_address);
  EXPECT_NE(r.failure().code, 0);
  EXPECT_NE(r.failure().code, WSAECONNREFUSED);
}

TEST(TcpConnect, ConnectedSocketIsBlockingWithoutNagle) {
  Winsock ws;
  Listener l;
  l.serve([](UniqueSocket&) {});
  ConnectResult r = connect_tcp(L"127.0.0.1", l.port());
  ASSERT_TRUE(r);
  const SOCKET raw = static_cast<SOCKET>(r.value().get());
  BOOL no_delay = FALSE;
  int length = sizeof no_delay;
  getsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&no_delay), &length);
  EXPECT_TRUE(no_delay);
  // A blocking socket: a blocking recv waits for the peer, which closes, so it returns 0 rather than failing
  // with WSAEWOULDBLOCK.
  char byte;
  EXPECT_EQ(recv(raw, &byte, 1, 0), 0);
}

TEST(PlainChannel, SilentAndClosingPeers) {
  Winsock ws;
  Listener silent;
  std::atomic<bool> done{false};
  silent.serve([&](UniqueSocket&) {
    while (!done) std::this_thread::yield();
  });
  PlainChannel quiet = connect_to(silent);
  std::uint8_t buffer[16];
  EXPECT_EQ(quiet.read(buffer, 0).status, ReadStatus::timeout);
  EXPECT_TRUE(quiet.write({}));
  done = true;

  Listener closing;
  closing.serve([](UniqueSocket& peer) {
    const char hi[] = "hi";
    send(static_cast<SOCKET>(peer.get()), hi, 2, 0);
  });
  PlainChannel c = connect_to(closing);
  ReadResult r = c.read(buffer, 2000);
  ASSERT_EQ(r.status, ReadStatus::data);
  EXPECT_EQ(r.bytes, 2u);
  r = c.read(buffer, 2000);
  EXPECT_EQ(r.status, ReadStatus::closed);
  EXPECT_EQ(r.bytes, 0u);
}

TEST(PlainChannel, EchoesMoreThanOneSendPiece) {
  Winsock ws;
  Listener echoing;
  echoing.serve([](UniqueSocket& peer) {
    std::vector<char> b(65536);
    for (;;) {
      const int n = recv(static_cast<SOCKET>(peer.get()), b.data(), static_cast<int>(b.size()), 0);
      if (n <= 0 || send(static_cast<SOCKET>(peer.get()), b.data(), n, 0) != n) return;
    }
  });
  PlainChannel c = connect_to(echoing);
  std::vector<std::uint8_t> out(2'500'000);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::thread writer([&] { EXPECT_TRUE(c.write(out)); });
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> buffer(3'000'000);
  while (in.size() < out.size()) {
    const ReadResult r = c.read(buffer, 5000);
    ASSERT_EQ(r.status, ReadStatus::data);
    ASSERT_LE(r.bytes, 1048576u);
    in.insert(in.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.bytes));
  }
  writer.join();
  EXPECT_EQ(in, out);
}

// The phone may still be sending video when the PC says goodbye and stops reading: a close with those bytes
// unread would reset the connection, and the phone would lose the goodbye.
TEST(PlainChannel, ClosingLetsAPeerThatStillSendsReadOurLastBytes) {
  Winsock ws;
  Listener streaming;
  std::string received;
  streaming.serve([&](UniqueSocket& peer) {
    const auto s = static_cast<SOCKET>(peer.get());
    // A reset connection may leave the send hanging under Wine: bounded, so that the fault fails the test.
    const DWORD timeout_ms = 10'000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    const std::vector<char> video(4 * 1024 * 1024, 'v');
    if (send(s, video.data(), static_cast<int>(video.size()), 0) != static_cast<int>(video.size())) return;
    char b[64];
    for (int n = 0; (n = recv(s, b, sizeof b, 0)) > 0;) received.append(b, static_cast<std::size_t>(n));
  });
  {
    PlainChannel c = connect_to(streaming);
    std::uint8_t first[1];
    ASSERT_EQ(c.read(first, 5000).status, ReadStatus::data);  // the peer is sending
    const std::uint8_t bye[] = {'b', 'y', 'e'};
    ASSERT_TRUE(c.write(bye));
  }
  streaming.join();
  EXPECT_EQ(received, "bye");
}

}  // namespace
}  // namespace olvo::feeder
