#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/pictures/picture_format.h"
#include "shared/wire/wire_frame.h"
#include "shared/wire/wire_text.h"

// The handshake and link messages of wire protocol v1: HELLO, BYE, PAIR_PROOF, SESSION, STATUS, PONG, PING,
// DEMAND and KEYFRAME_REQUEST. Decoders take the payload alone and run their checks in a fixed order, the
// first failing check deciding the error; encoders return whole frames, and the self-checked ones run the
// matching decoder over what they built and return none when it refuses.
namespace olvo::v1 {

// "OLVO", the first four bytes of every HELLO.
inline constexpr std::uint32_t kHelloMagic = 0x4F4C564F;
inline constexpr std::uint8_t kCodecH264 = 1;

struct Hello {
  std::uint16_t min_version = 0;
  std::uint16_t max_version = 0;
  Role role = Role::pc;
  std::string name;  // UTF-8
  std::string app;
  std::vector<std::uint8_t> codecs;
  std::vector<std::uint16_t> features;
  std::string model;  // empty when absent; only phones send one
  friend bool operator==(const Hello&, const Hello&) = default;
};

// The reasons a BYE gives, either way.
namespace bye_reason {
inline constexpr std::uint8_t goodbye = 1;         // a plain end
inline constexpr std::uint8_t background = 2;      // the phone's app went to the background
inline constexpr std::uint8_t unpaired = 3;        // the sender forgot the other side's pairing
inline constexpr std::uint8_t protocol_error = 4;  // the other side broke the protocol
}  // namespace bye_reason

struct Bye {
  std::uint8_t reason = bye_reason::goodbye;
  friend bool operator==(const Bye&, const Bye&) = default;
};

struct PairProof {
  std::array<std::uint8_t, 32> proof{};
  friend bool operator==(const PairProof&, const PairProof&) = default;
};

struct Session {
  std::uint8_t state = 1;  // 1 free, 2 streams to this PC, 3 in use by another PC
  std::string pc_name;     // the other PC's name; empty unless state is 3
  friend bool operator==(const Session&, const Session&) = default;
};

struct Status {
  std::uint8_t camera = 0;
  std::uint8_t thermal = 0;
  std::uint8_t battery = 0;  // per cent, or 255 when unknown
  std::uint8_t flags = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

struct Pong {
  std::uint64_t pc_us = 0;  // the PING being answered
  std::uint64_t phone_us = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};

struct Ping {
  std::uint64_t pc_us = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};

// The video that a DEMAND asks for and a STREAM_CONFIG announces: 16 to 7680 by 16 to 4320 pixels, up to 240
// frames a second.
inline constexpr std::uint16_t kMinVideoSide = 16;
inline constexpr auto kMaxVideoWidth = static_cast<std::uint16_t>(kLargestVideo.width);
inline constexpr auto kMaxVideoHeight = static_cast<std::uint16_t>(kLargestVideo.height);
static_assert(kMaxVideoWidth == kLargestVideo.width && kMaxVideoHeight == kLargestVideo.height);
inline constexpr std::uint8_t kMaxVideoFps = 240;

struct Demand {
  bool wanted = false;
  std::uint16_t width = 0;   // 0: no preference
  std::uint16_t height = 0;  // 0: no preference
  std::uint8_t fps = 0;
  friend bool operator==(const Demand&, const Demand&) = default;
};

struct KeyframeRequest {
  friend bool operator==(const KeyframeRequest&, const KeyframeRequest&) = default;
};

Decoded<Hello> decode_hello(ByteView payload);
Decoded<Bye> decode_bye(ByteView payload);
Decoded<PairProof> decode_pair_proof(ByteView payload);
Decoded<Session> decode_session(ByteView payload);
Decoded<Status> decode_status(ByteView payload);
Decoded<Pong> decode_pong(ByteView payload);
Decoded<Ping> decode_ping(ByteView payload);
Decoded<Demand> decode_demand(ByteView payload);

std::optional<Bytes> encode_hello(const Hello& hello);
Bytes encode_bye(std::uint8_t reason);
std::optional<Bytes> encode_session(const Session& session);
std::optional<Bytes> encode_status(const Status& status);
Bytes encode_pong(const Pong& pong);
Bytes encode_ping(std::uint64_t pc_us);
std::optional<Bytes> encode_demand(const Demand& demand);
Bytes encode_keyframe_request();

}  // namespace olvo::v1
