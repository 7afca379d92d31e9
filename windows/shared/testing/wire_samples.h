#pragma once

// Sample messages and whole streams of wire protocol v1, built with the codec's own encoders, for tests, fuzz
// seeds and test peers. Header-only so that no program links it by accident.

#include <cstdint>
#include <optional>
#include <vector>

#include "shared/wire/wire_decoder.h"
#include "shared/wire/wire_protocol.h"

namespace olvo::v1::samples {

inline Hello pc_hello() {
  return v1::pc_hello("Studio PC");
}

inline Hello phone_hello() {
  Hello h;
  h.min_version = 1;
  h.max_version = 1;
  h.role = Role::phone;
  h.name = "Ada's phone \xC3\xA9";
  h.app = "1.4.2";
  h.codecs = {kCodecH264};
  h.features = {1, 7};
  h.model = "iPhone15,2";
  return h;
}

// A minimal SPS and PPS: only the NAL headers matter to the codec.
inline const Bytes kSps{0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE8};
inline const Bytes kPps{0x68, 0xCE, 0x3C, 0x80};

inline Bytes stream_config_payload(std::uint16_t width, std::uint16_t height, std::uint8_t fps,
                                   const std::vector<Bytes>& sets, std::uint8_t codec = kCodecH264) {
  Bytes p;
  put_be(p, codec, 1);
  put_be(p, 0, 1);
  put_be(p, width, 2);
  put_be(p, height, 2);
  put_be(p, fps, 1);
  put_be(p, sets.size(), 1);
  for (const Bytes& set : sets) {
    put_be(p, set.size(), 2);
    p.insert(p.end(), set.begin(), set.end());
  }
  return p;
}

inline Bytes stream_config_payload() {
  return stream_config_payload(1280, 720, 30, {kSps, kPps});
}

inline Bytes video_frame_payload(std::uint32_t number, bool keyframe, const std::vector<Bytes>& nals,
                                 std::uint8_t flags_high = 0, std::uint8_t source = 0) {
  Bytes p;
  put_be(p, number, 4);
  put_be(p, 1'000'000ull + number * 33'333ull, 8);  // capture_us
  put_be(p, 4'000, 4);                              // encode_us
  put_be(p, 2'500, 4);                              // capture_delay_us
  put_be(p, 16'000, 4);                             // exposure_us
  put_be(p, static_cast<std::uint8_t>(flags_high | (keyframe ? 1 : 0)), 1);
  put_be(p, source, 1);
  put_be(p, 3, 2);  // camera_drops
  for (const Bytes& nal : nals) {
    put_be(p, nal.size(), 4);
    p.insert(p.end(), nal.begin(), nal.end());
  }
  return p;
}

inline Bytes video_frame_payload(std::uint32_t number, bool keyframe) {
  if (keyframe) return video_frame_payload(number, true, {kSps, kPps, Bytes{0x65, 0x88, 0x84, 0x00, 0x21}});
  return video_frame_payload(number, false, {Bytes{0x41, 0x9A, 0x02, 0x04}});
}

inline std::vector<Setting> settings_entries() {
  return {
      {static_cast<std::uint16_t>(SettingId::camera), SettingChoice{{0, 1}, 1}},
      {static_cast<std::uint16_t>(SettingId::capture), SettingChoice{{2, 0, 1}, 0}},
      {static_cast<std::uint16_t>(SettingId::orientation), SettingChoice{{0, 1, 2}, 2}},
      {40, true},                           // unknown to this PC: skipped
      {41, SettingNumber{-10, 10, 5, -5}},  // unknown to this PC: skipped
  };
}

inline void append(Bytes& stream, const Bytes& frame_bytes) {
  stream.insert(stream.end(), frame_bytes.begin(), frame_bytes.end());
}

inline void append(Bytes& stream, const std::optional<Bytes>& frame_bytes) {
  append(stream, frame_bytes.value());
}

// Everything a phone may send to the PC, in an order the PC's decoder accepts.
inline Bytes phone_stream() {
  Bytes s;
  append(s, encode_hello(phone_hello()));
  PairProof proof;
  for (std::size_t i = 0; i < proof.proof.size(); ++i) proof.proof[i] = static_cast<std::uint8_t>(i * 7);
  append(s, encode_raw(msg_type::pair_proof, proof.proof));
  append(s, encode_session(Session{3, "Other PC"}));
  append(s, encode_status(Status{1, 2, 87, 5}));
  const auto entries = settings_entries();
  append(s, encode_settings(entries));
  append(s, encode_raw(msg_type::stream_config, stream_config_payload()));
  append(s, encode_raw(msg_type::video_frame, video_frame_payload(0, true)));
  append(s, encode_raw(msg_type::video_frame, video_frame_payload(1, false)));
  append(s, encode_pong(Pong{123456, 987654321}));
  append(s, encode_raw(msg_type::stream_config, stream_config_payload(1080, 1920, 60, {kSps, kPps, kPps})));
  append(s, encode_raw(msg_type::video_frame, video_frame_payload(2, true)));
  append(s, encode_session(Session{2, ""}));
  append(s, encode_bye(2));
  return s;
}

// Everything the PC may send to the phone.
inline Bytes pc_stream() {
  Bytes s;
  append(s, encode_hello(pc_hello()));
  append(s, encode_ping(42));
  append(s, encode_demand(Demand{true, 1280, 720, 30}));
  append(s, encode_keyframe_request());
  append(s, encode_set_setting(SetSetting{static_cast<std::uint16_t>(SettingId::camera), std::uint16_t{1}}));
  append(s, encode_set_setting(SetSetting{9, true}));
  append(s, encode_set_setting(SetSetting{10, std::int32_t{-7}}));
  append(s, encode_demand(Demand{false, 0, 0, 0}));
  append(s, encode_bye(1));
  return s;
}

}  // namespace olvo::v1::samples
