#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "shared/wire/wire_frame.h"

// The settings and video messages of wire protocol v1: SETTINGS, SET_SETTING, STREAM_CONFIG and VIDEO_FRAME,
// with the same decoder and encoder conventions as the handshake messages. STREAM_CONFIG and VIDEO_FRAME are
// decoded without copying: their parameter sets and NAL units stay views into the payload they came from.
namespace olvo::v1 {

enum class SettingKind : std::uint8_t { choice = 1, switch_ = 2, number = 3 };

// The settings this system knows; all three are choices.
enum class SettingId : std::uint16_t { camera = 1, capture = 2, orientation = 3 };

struct SettingChoice {
  std::vector<std::uint16_t> options;  // 1..32 distinct values, in wire order
  std::uint16_t current = 0;           // one of the options
  friend bool operator==(const SettingChoice&, const SettingChoice&) = default;
};

struct SettingNumber {
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t step = 1;
  std::int32_t value = 0;
  friend bool operator==(const SettingNumber&, const SettingNumber&) = default;
};

// Alternatives in SettingKind order: a choice, a switch, a number.
using SettingValue = std::variant<SettingChoice, bool, SettingNumber>;

struct Setting {
  std::uint16_t id = 0;
  SettingValue value;
  friend bool operator==(const Setting&, const Setting&) = default;
};

struct Settings {
  std::vector<Setting> entries;  // the entries with a known id, in payload order
  std::uint64_t skipped = 0;     // entries left out for an unknown kind or id
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Alternatives in SettingKind order: the option of a choice, a switch, a number.
using SetSettingValue = std::variant<std::uint16_t, bool, std::int32_t>;

struct SetSetting {
  std::uint16_t id = 0;
  SetSettingValue value;
  friend bool operator==(const SetSetting&, const SetSetting&) = default;
};

struct StreamConfig {
  std::uint8_t codec = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t fps = 0;
  std::vector<ByteView> sets;  // whole SPS and PPS NAL units without start code; views into the payload
};

// A VIDEO_FRAME payload: a head of fixed fields, then the NAL units, each behind its length.
//
//   offset  0  u32  frame number
//           4  u64  capture_us
//          12  u32  encode_us
//          16  u32  capture_delay_us
//          20  u32  exposure_us
//          24  u8   flags: bit 0 keyframe, bits 1-3 drop reasons, bits 4-7 zero
//          25  u8   source
//          26  u16  camera_drops
//          28  NAL units: u32 length, then the unit (no start code), at least one
inline constexpr std::size_t kVideoFrameHead = 28;
inline constexpr std::size_t kVideoFrameFlagsOffset = 24;

struct VideoFrame {
  std::uint32_t frame = 0;
  std::uint64_t capture_us = 0;
  std::uint32_t encode_us = 0;
  std::uint32_t capture_delay_us = 0;
  std::uint32_t exposure_us = 0;
  bool keyframe = false;
  std::uint8_t drop_reasons = 0;
  std::uint8_t source = 0;  // 0 back camera, 1 front camera, 2 test pattern
  std::uint16_t camera_drops = 0;
  ByteView nals;  // the length-prefixed NAL unit list as on the wire; a view into the payload
  std::uint64_t nal_count = 0;
};

Decoded<Settings> decode_settings(ByteView payload);
Decoded<SetSetting> decode_set_setting(ByteView payload);
Decoded<StreamConfig> decode_stream_config(ByteView payload);
Decoded<VideoFrame> decode_video_frame(ByteView payload);
Decoded<SettingValue> decode_setting_value(std::uint8_t kind, ByteView body);

std::optional<Bytes> encode_settings(std::span<const Setting> entries);
Bytes encode_set_setting(const SetSetting& set);
// Frames a ready payload of PAIR_PROOF, STREAM_CONFIG or VIDEO_FRAME when that type's decoder accepts it.
std::optional<Bytes> encode_raw(std::uint8_t type, ByteView payload);

bool is_known_setting(std::uint16_t id);
bool is_valid_setting_kind(std::uint8_t kind);
SettingKind setting_kind(const SettingValue& value);
void append_setting(Settings& settings, Setting setting);

bool nal_forbidden_bit(ByteView nal);
std::uint8_t nal_type(ByteView nal);

}  // namespace olvo::v1
