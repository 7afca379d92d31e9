#include "shared/wire/wire_media.h"

#include <algorithm>

#include "shared/wire/wire_messages.h"

namespace olvo::v1 {
namespace {

constexpr std::uint8_t kMaxSettings = 64;
constexpr std::uint8_t kMaxChoiceOptions = 32;
constexpr std::size_t kMaxSettingsPayload = 16384;
constexpr std::size_t kNumberBody = 16;

constexpr std::size_t kMaxStreamConfigPayload = 16384;
constexpr std::uint8_t kMaxParameterSets = 8;
constexpr std::uint16_t kMaxParameterSetLength = 1024;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;

constexpr std::size_t kMaxVideoFramePayload = 4194304;
constexpr std::uint8_t kMaxSource = 2;

template <typename T>
bool accepted(const Decoded<T>& result) {
  return std::holds_alternative<T>(result);
}

// Builds the setting value in place: a temporary SettingValue moved into the result trips a false
// maybe-uninitialized warning in GCC 12.
template <typename T>
Decoded<SettingValue> setting_value(T value) {
  return Decoded<SettingValue>(std::in_place_index<0>, std::in_place_type<T>, std::move(value));
}

std::int32_t to_i32(std::uint32_t bits) {
  return static_cast<std::int32_t>(bits);
}

void put_i32(Bytes& out, std::int32_t value) {
  put_be(out, static_cast<std::uint32_t>(value), 4);
}

Decoded<SettingValue> decode_choice(ByteView body) {
  ByteView cursor = body;
  const auto count = read_u8(cursor);
  if (!count || *count < 1 || *count > kMaxChoiceOptions) return Error::bad_field;
  SettingChoice choice;
  choice.options.reserve(*count);
  for (std::uint8_t i = 0; i < *count; ++i) {
    const auto option = read_u16(cursor);
    if (!option) return Error::bad_field;
    if (std::find(choice.options.begin(), choice.options.end(), *option) != choice.options.end()) {
      return Error::bad_field;
    }
    choice.options.push_back(*option);
  }
  if (cursor.size() != 2) return Error::bad_field;
  choice.current = *read_u16(cursor);
  if (std::find(choice.options.begin(), choice.options.end(), choice.current) == choice.options.end()) {
    return Error::bad_field;
  }
  return setting_value(std::move(choice));
}

Decoded<SettingValue> decode_number(ByteView body) {
  if (body.size() != kNumberBody) return Error::bad_field;
  ByteView cursor = body;
  SettingNumber n;
  n.min = to_i32(*read_u32(cursor));
  n.max = to_i32(*read_u32(cursor));
  n.step = to_i32(*read_u32(cursor));
  n.value = to_i32(*read_u32(cursor));
  if (n.min > n.max || n.step < 1 || n.value < n.min || n.value > n.max) return Error::bad_field;
  if ((static_cast<std::int64_t>(n.value) - n.min) % n.step != 0) return Error::bad_field;
  return setting_value(n);
}

struct BodyWriter {
  Bytes& out;
  bool operator()(const SettingChoice& choice) const {
    if (choice.options.size() > kMaxChoiceOptions) return false;
    put_be(out, choice.options.size(), 1);
    for (std::uint16_t option : choice.options) put_be(out, option, 2);
    put_be(out, choice.current, 2);
    return true;
  }
  bool operator()(bool on) const {
    put_be(out, on ? 1 : 0, 1);
    return true;
  }
  bool operator()(const SettingNumber& n) const {
    put_i32(out, n.min);
    put_i32(out, n.max);
    put_i32(out, n.step);
    put_i32(out, n.value);
    return true;
  }
};

bool valid_side(std::uint16_t side, std::uint16_t max) {
  return side >= kMinVideoSide && side <= max;
}

}  // namespace

bool is_known_setting(std::uint16_t id) {
  return id >= 1 && id <= 3;
}

bool is_valid_setting_kind(std::uint8_t kind) {
  return kind >= 1 && kind <= 3;
}

SettingKind setting_kind(const SettingValue& value) {
  return static_cast<SettingKind>(value.index() + 1);
}

void append_setting(Settings& settings, Setting setting) {
  settings.entries.push_back(std::move(setting));
}

bool nal_forbidden_bit(ByteView nal) {
  return !nal.empty() && (nal[0] & 0x80) != 0;
}

std::uint8_t nal_type(ByteView nal) {
  return nal.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(nal[0] & 0x1F);
}

Decoded<SettingValue> decode_setting_value(std::uint8_t kind, ByteView body) {
  switch (static_cast<SettingKind>(kind)) {
    case SettingKind::choice:
      return decode_choice(body);
    case SettingKind::switch_:
      if (body.size() != 1 || body[0] > 1) return Error::bad_field;
      return setting_value(body[0] == 1);
    case SettingKind::number:
      return decode_number(body);
  }
  return Error::bad_field;
}

Decoded<Settings> decode_settings(ByteView payload) {
  ByteView cursor = payload;
  const auto count = read_u8(cursor);
  if (!count) return Error::truncated;
  if (*count > kMaxSettings) return Error::bad_field;
  Settings settings;
  std::vector<std::uint16_t> seen;
  seen.reserve(*count);
  for (std::uint8_t i = 0; i < *count; ++i) {
    if (cursor.size() < 4) return Error::truncated;
    const std::uint16_t id = *read_u16(cursor);
    const std::uint8_t kind = *read_u8(cursor);
    const std::uint8_t length = *read_u8(cursor);
    if (length > cursor.size()) return Error::truncated;
    const ByteView body = cursor.first(length);
    cursor = cursor.subspan(length);
    // Ids are unique across every entry, also the ones skipped below.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return Error::duplicate_field;
    seen.push_back(id);
    if (!is_valid_setting_kind(kind)) {
      ++settings.skipped;
      continue;
    }
    auto value = decode_setting_value(kind, body);
    if (!accepted(value)) return Error::bad_field;
    if (!is_known_setting(id)) {
      ++settings.skipped;
      continue;
    }
    if (static_cast<SettingKind>(kind) != SettingKind::choice) return Error::bad_field;
    append_setting(settings, Setting{id, std::move(std::get<SettingValue>(value))});
  }
  if (!cursor.empty()) return Error::trailing_bytes;
  return settings;
}

std::optional<Bytes> encode_settings(std::span<const Setting> entries) {
  if (entries.size() > kMaxSettings) return std::nullopt;
  Bytes payload;
  put_be(payload, entries.size(), 1);
  Bytes body;
  for (const Setting& entry : entries) {
    body.clear();
    if (!std::visit(BodyWriter{body}, entry.value)) return std::nullopt;
    put_be(payload, entry.id, 2);
    put_be(payload, static_cast<std::uint8_t>(setting_kind(entry.value)), 1);
    put_be(payload, body.size(), 1);
    payload.insert(payload.end(), body.begin(), body.end());
  }
  if (payload.size() > kMaxSettingsPayload) return std::nullopt;
  if (!accepted(decode_settings(payload))) return std::nullopt;
  return frame(msg_type::settings, payload);
}

Decoded<SetSetting> decode_set_setting(ByteView payload) {
  if (payload.size() < 4) return Error::truncated;
  ByteView cursor = payload;
  const std::uint16_t id = *read_u16(cursor);
  const std::uint8_t kind = *read_u8(cursor);
  const std::uint8_t length = *read_u8(cursor);
  if (cursor.size() < length) return Error::truncated;
  if (cursor.size() > length) return Error::trailing_bytes;
  switch (kind) {
    case 1:
      if (length == 2) return SetSetting{id, *read_u16(cursor)};
      break;
    case 2:
      if (length == 1 && cursor[0] <= 1) return SetSetting{id, cursor[0] == 1};
      break;
    case 3:
      if (length == 4) return SetSetting{id, to_i32(*read_u32(cursor))};
      break;
    default:
      break;
  }
  return Error::bad_field;
}

Bytes encode_set_setting(const SetSetting& set) {
  Bytes payload;
  put_be(payload, set.id, 2);
  if (const auto* option = std::get_if<std::uint16_t>(&set.value)) {
    put_be(payload, 1, 1);
    put_be(payload, 2, 1);
    put_be(payload, *option, 2);
  } else if (const auto* on = std::get_if<bool>(&set.value)) {
    put_be(payload, 2, 1);
    put_be(payload, 1, 1);
    put_be(payload, *on ? 1 : 0, 1);
  } else {
    put_be(payload, 3, 1);
    put_be(payload, 4, 1);
    put_i32(payload, std::get<std::int32_t>(set.value));
  }
  return frame(msg_type::set_setting, payload);
}

Decoded<StreamConfig> decode_stream_config(ByteView payload) {
  if (payload.size() > kMaxStreamConfigPayload) return Error::bad_length;
  if (payload.size() < 8) return Error::truncated;
  ByteView cursor = payload;
  StreamConfig config;
  config.codec = *read_u8(cursor);
  const std::uint8_t reserved = *read_u8(cursor);
  config.width = *read_u16(cursor);
  config.height = *read_u16(cursor);
  config.fps = *read_u8(cursor);
  const std::uint8_t set_count = *read_u8(cursor);
  if (config.codec != kCodecH264 || reserved != 0 || !valid_side(config.width, kMaxVideoWidth) ||
      !valid_side(config.height, kMaxVideoHeight) || config.fps < 1 || config.fps > kMaxVideoFps ||
      set_count < 1 || set_count > kMaxParameterSets) {
    return Error::bad_field;
  }
  config.sets.reserve(set_count);
  bool have_sps = false;
  bool have_pps = false;
  for (std::uint8_t i = 0; i < set_count; ++i) {
    const auto length = read_u16(cursor);
    if (!length) return Error::truncated;
    if (*length == 0 || *length > kMaxParameterSetLength) return Error::bad_field;
    if (*length > cursor.size()) return Error::truncated;
    const ByteView set = cursor.first(*length);
    cursor = cursor.subspan(*length);
    const std::uint8_t type = nal_type(set);
    if (nal_forbidden_bit(set) || (type != kNalSps && type != kNalPps)) return Error::bad_field;
    have_sps = have_sps || type == kNalSps;
    have_pps = have_pps || type == kNalPps;
    config.sets.push_back(set);
  }
  if (!cursor.empty()) return Error::trailing_bytes;
  if (!have_sps || !have_pps) return Error::bad_field;
  return config;
}

Decoded<VideoFrame> decode_video_frame(ByteView payload) {
  if (payload.size() > kMaxVideoFramePayload) return Error::bad_length;
  if (payload.size() < kVideoFrameHead) return Error::truncated;
  ByteView cursor = payload;
  VideoFrame f;
  f.frame = *read_u32(cursor);
  f.capture_us = *read_u64(cursor);
  f.encode_us = *read_u32(cursor);
  f.capture_delay_us = *read_u32(cursor);
  f.exposure_us = *read_u32(cursor);
  const std::uint8_t flags = *read_u8(cursor);
  f.source = *read_u8(cursor);
  f.camera_drops = *read_u16(cursor);
  if ((flags & 0xF0) != 0 || f.source > kMaxSource) return Error::bad_field;
  f.keyframe = (flags & 0x01) != 0;
  f.drop_reasons = static_cast<std::uint8_t>(flags >> 1);
  f.nals = cursor;
  while (!cursor.empty()) {
    const auto length = read_u32(cursor);
    if (!length) return Error::truncated;
    if (*length == 0) return Error::bad_field;
    if (*length > cursor.size()) return Error::truncated;
    if (nal_forbidden_bit(cursor.first(*length))) return Error::bad_field;
    cursor = cursor.subspan(*length);
    ++f.nal_count;
  }
  if (f.nal_count == 0) return Error::truncated;
  return f;
}

std::optional<Bytes> encode_raw(std::uint8_t type, ByteView payload) {
  bool ok = false;
  switch (type) {
    case msg_type::pair_proof:
      ok = accepted(decode_pair_proof(payload));
      break;
    case msg_type::stream_config:
      ok = accepted(decode_stream_config(payload));
      break;
    case msg_type::video_frame:
      ok = accepted(decode_video_frame(payload));
      break;
    default:
      break;
  }
  if (!ok) return std::nullopt;
  return frame(type, payload);
}

}  // namespace olvo::v1
