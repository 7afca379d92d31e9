#pragma once

// What a PC and a phone agree on before and around the messages of wire protocol v1: the TCP ports the phone
// listens on, the TLS application protocol, the protocol version this build speaks, and the HELLO that a PC
// sends first. The feeder and the phone test peer both take them from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shared/wire/wire_messages.h"

namespace olvo::v1 {

// The phone listens on both: plain TCP for development and tests, TLS for everything else.
inline constexpr std::uint16_t kPlainPort = 47800;
inline constexpr std::uint16_t kTlsPort = 47801;

// The TLS application protocol (ALPN) of wire protocol v1; a peer that does not agree on it speaks another
// protocol (or another version) and is refused before any message.
inline constexpr std::string_view kApplicationProtocol = "olvo/1";
// The same as a TLS protocol list carries it: one length byte, then the text.
inline constexpr auto kApplicationProtocolList = [] {
  std::array<std::uint8_t, kApplicationProtocol.size() + 1> list{};
  list[0] = static_cast<std::uint8_t>(kApplicationProtocol.size());
  for (std::size_t i = 0; i < kApplicationProtocol.size(); ++i) {
    list[i + 1] = static_cast<std::uint8_t>(kApplicationProtocol[i]);
  }
  return list;
}();

// The one version this build speaks, as both ends of its HELLO's range.
inline constexpr std::uint16_t kProtocolVersion = 1;
// The PC's application version in its HELLO.
inline constexpr std::string_view kPcAppVersion = "0.1";

// A PC's HELLO under the given name: versions kProtocolVersion to kProtocolVersion, role PC, app
// kPcAppVersion, H.264 only, no features, no model.
inline Hello pc_hello(std::string name) {
  Hello hello;
  hello.min_version = kProtocolVersion;
  hello.max_version = kProtocolVersion;
  hello.role = Role::pc;
  hello.name = std::move(name);
  hello.app = std::string(kPcAppVersion);
  hello.codecs = {kCodecH264};
  return hello;
}

}  // namespace olvo::v1
