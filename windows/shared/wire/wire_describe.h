#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/wire/wire_decoder.h"

// One line of text per message: the protocol's name of the message, then its fields as key=value pairs.
namespace olvo::v1 {

std::string describe(const Message& message);

std::string describe_hello(const Hello& m);
std::string describe_bye(const Bye& m);
std::string describe_pair_proof(const PairProof& m);
std::string describe_session(const Session& m);
std::string describe_status(const Status& m);
std::string describe_settings(const Settings& m);
std::string describe_stream_config(const StreamConfig& m);
std::string describe_video_frame(const VideoFrame& m);
std::string describe_pong(const Pong& m);
std::string describe_ping(const Ping& m);
std::string describe_demand(const Demand& m);
std::string describe_keyframe_request(const KeyframeRequest& m);
std::string describe_set_setting(const SetSetting& m);

struct describe_visitor {
  std::string operator()(const Hello& m) const { return describe_hello(m); }
  std::string operator()(const Bye& m) const { return describe_bye(m); }
  std::string operator()(const PairProof& m) const { return describe_pair_proof(m); }
  std::string operator()(const Session& m) const { return describe_session(m); }
  std::string operator()(const Status& m) const { return describe_status(m); }
  std::string operator()(const Settings& m) const { return describe_settings(m); }
  std::string operator()(const StreamConfig& m) const { return describe_stream_config(m); }
  std::string operator()(const VideoFrame& m) const { return describe_video_frame(m); }
  std::string operator()(const Pong& m) const { return describe_pong(m); }
  std::string operator()(const Ping& m) const { return describe_ping(m); }
  std::string operator()(const Demand& m) const { return describe_demand(m); }
  std::string operator()(const KeyframeRequest& m) const { return describe_keyframe_request(m); }
  std::string operator()(const SetSetting& m) const { return describe_set_setting(m); }
};

// The text in double quotes, with a backslash before every double quote and backslash; other bytes unchanged.
std::string quote(std::string_view text);
// Two lowercase hex digits per byte.
std::string hex_text(std::span<const std::uint8_t> bytes);
// Decimal values separated by ",", or "-" for an empty list.
std::string join_u8(std::span<const std::uint8_t> values);
std::string join_u16(std::span<const std::uint16_t> values);

}  // namespace olvo::v1
