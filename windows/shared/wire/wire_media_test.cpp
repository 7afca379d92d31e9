#include "shared/wire/wire_media.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/testing/wire_samples.h"

namespace olvo::v1 {
namespace {

using samples::kPps;
using samples::kSps;
using samples::stream_config_payload;
using samples::video_frame_payload;

template <typename T>
void expect_result(const Decoded<T>& result, std::optional<Error> error, const char* what) {
  if (error) {
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << what;
    EXPECT_EQ(std::get<Error>(result), *error) << what << ": got " << error_name(std::get<Error>(result));
  } else {
    EXPECT_TRUE(std::holds_alternative<T>(result)) << what << ": got " << error_name(std::get<Error>(result));
  }
}

ByteView payload_of(const Bytes& f) {
  return ByteView(f).subspan(kHeaderSize);
}

struct Entry {
  std::uint16_t id;
  std::uint8_t kind;
  Bytes body;
};

Bytes settings_payload(const std::vector<Entry>& entries) {
  Bytes p;
  put_be(p, entries.size(), 1);
  for (const Entry& e : entries) {
    put_be(p, e.id, 2);
    put_be(p, e.kind, 1);
    put_be(p, e.body.size(), 1);
    p.insert(p.end(), e.body.begin(), e.body.end());
  }
  return p;
}

Bytes choice_body(const std::vector<std::uint16_t>& options, std::uint16_t current) {
  Bytes b;
  put_be(b, options.size(), 1);
  for (std::uint16_t o : options) put_be(b, o, 2);
  put_be(b, current, 2);
  return b;
}

Bytes number_body(std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t value) {
  Bytes b;
  for (std::int32_t v : {min, max, step, value}) put_be(b, static_cast<std::uint32_t>(v), 4);
  return b;
}

TEST(WireSettings, DecodingChecksInOrder) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Error> error;
    std::size_t entries = 0;
    std::uint64_t skipped = 0;
  };
  Bytes garbage(200, 0xA5);
  Bytes count_65 = {65};
  Bytes cut_head = settings_payload({{1, 1, choice_body({0}, 0)}});
  cut_head[0] = 2;
  cut_head.insert(cut_head.end(), {0, 2, 1});
  Bytes cut_body = settings_payload({{1, 1, choice_body({0, 1}, 0)}});
  cut_body.pop_back();
  Bytes trailing = settings_payload({{1, 1, choice_body({0}, 0)}});
  trailing.push_back(0);
  const Case cases[] = {
      {"no entries", {0}, std::nullopt, 0, 0},
      {"empty payload", {}, Error::truncated},
      {"count 65", count_65, Error::bad_field},
      {"known choice kept", settings_payload({{2, 1, choice_body({0, 1}, 1)}}), std::nullopt, 1, 0},
      {"unknown kind with garbage skipped", settings_payload({{7, 9, garbage}}), std::nullopt, 0, 1},
      {"unknown kind of a known id skipped", settings_payload({{1, 0, {}}}), std::nullopt, 0, 1},
      {"unknown id with a valid number skipped", settings_payload({{7, 3, number_body(-10, 10, 5, -5)}}),
       std::nullopt, 0, 1},
      {"unknown id with step 0", settings_payload({{7, 3, number_body(0, 10, 0, 0)}}), Error::bad_field},
      {"unknown id and kind twice", settings_payload({{7, 9, {}}, {7, 9, {}}}), Error::duplicate_field},
      {"known id twice", settings_payload({{1, 1, choice_body({0}, 0)}, {1, 1, choice_body({0}, 0)}}),
       Error::duplicate_field},
      {"known id as a switch", settings_payload({{2, 2, {1}}}), Error::bad_field},
      {"known id as a number", settings_payload({{3, 3, number_body(0, 1, 1, 0)}}), Error::bad_field},
      {"entry head cut", cut_head, Error::truncated},
      {"entry body cut", cut_body, Error::truncated},
      {"bytes after the entries", trailing, Error::trailing_bytes},
      {"mixed", settings_payload({{1, 1, choice_body({0, 1}, 0)}, {40, 2, {0}}, {3, 1, choice_body({2}, 2)}}),
       std::nullopt, 2, 1},
  };
  for (const Case& c : cases) {
    const auto result = decode_settings(c.payload);
    expect_result(result, c.error, c.what);
    if (!c.error && std::holds_alternative<Settings>(result)) {
      EXPECT_EQ(std::get<Settings>(result).entries.size(), c.entries) << c.what;
      EXPECT_EQ(std::get<Settings>(result).skipped, c.skipped) << c.what;
    }
  }
}

TEST(WireSettings, SettingValues) {
  struct Case {
    const char* what;
    std::uint8_t kind;
    Bytes body;
    bool valid;
  };
  Bytes choice_extra = choice_body({1}, 1);
  choice_extra.push_back(0);
  const Case cases[] = {
      {"choice", 1, choice_body({0, 1, 2}, 1), true},
      {"unsorted options", 1, choice_body({6, 5}, 5), true},
      {"32 options", 1,
       choice_body(
           [] {
             std::vector<std::uint16_t> o;
             for (std::uint16_t i = 0; i < 32; ++i) o.push_back(i);
             return o;
           }(),
           31),
       true},
      {"33 options", 1,
       choice_body(
           [] {
             std::vector<std::uint16_t> o;
             for (std::uint16_t i = 0; i < 33; ++i) o.push_back(i);
             return o;
           }(),
           0),
       false},
      {"current not an option", 1, choice_body({5, 6}, 7), false},
      {"option twice", 1, choice_body({5, 5}, 5), false},
      {"no options", 1, choice_body({}, 0), false},
      {"empty choice body", 1, {}, false},
      {"choice without current", 1, {1, 0, 5}, false},
      {"choice with a byte more", 1, choice_extra, false},
      {"switch on", 2, {1}, true},
      {"switch 2", 2, {2}, false},
      {"switch of two bytes", 2, {1, 0}, false},
      {"number", 3, number_body(-10, 10, 5, -5), true},
      {"number off the step", 3, number_body(-10, 10, 5, 4), false},
      {"number below min", 3, number_body(-10, 10, 5, -15), false},
      {"min above max", 3, number_body(10, -10, 5, 0), false},
      {"negative step", 3, number_body(-10, 10, -5, 0), false},
      {"full i32 range", 3, number_body(INT32_MIN, INT32_MAX, 1, INT32_MAX), true},
      {"step over the full range", 3, number_body(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX), false},
      {"number of 15 bytes", 3, Bytes(15, 0), false},
      {"kind 4", 4, {0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::holds_alternative<SettingValue>(decode_setting_value(c.kind, c.body)), c.valid) << c.what;
  }
  const auto number = decode_setting_value(3, number_body(-10, 10, 5, -5));
  EXPECT_EQ(std::get<SettingNumber>(std::get<SettingValue>(number)), (SettingNumber{-10, 10, 5, -5}));
}

TEST(WireSettings, EncoderRoundTripsAndRefuses) {
  const auto entries = samples::settings_entries();
  const auto f = encode_settings(entries);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], msg_type::settings);
  const auto decoded = std::get<Settings>(decode_settings(payload_of(*f)));
  EXPECT_EQ(decoded.entries, std::vector<Setting>(entries.begin(), entries.begin() + 3));
  EXPECT_EQ(decoded.skipped, 2u);

  EXPECT_EQ(std::get<Settings>(decode_settings(payload_of(*encode_settings({})))), Settings{});
  std::vector<Setting> many;
  for (std::uint16_t id = 100; id < 165; ++id) many.push_back({id, true});
  EXPECT_FALSE(encode_settings(many));
  many.pop_back();
  EXPECT_TRUE(encode_settings(many));
  SettingChoice wide;
  for (std::uint16_t i = 0; i < 33; ++i) wide.options.push_back(i);
  EXPECT_FALSE(encode_settings(std::vector<Setting>{{1, wide}}));
  EXPECT_FALSE(encode_settings(std::vector<Setting>{{1, true}}));  // a known id must be a choice
  EXPECT_FALSE(encode_settings(std::vector<Setting>{{1, SettingChoice{{1, 2}, 3}}}));
  EXPECT_FALSE(encode_settings(std::vector<Setting>{{50, true}, {50, false}}));
}

TEST(WireSetSetting, DecodingAndRoundTrip) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Error> error;
  };
  const Case cases[] = {
      {"choice", {0, 1, 1, 2, 0, 5}, std::nullopt},
      {"switch", {0, 9, 2, 1, 1}, std::nullopt},
      {"number", {0, 9, 3, 4, 0xFF, 0xFF, 0xFF, 0xF9}, std::nullopt},
      {"three bytes", {0, 1, 1}, Error::truncated},
      {"value cut", {0, 1, 1, 2, 0}, Error::truncated},
      {"choice with a byte more", {0, 1, 1, 2, 0, 5, 0}, Error::trailing_bytes},
      {"switch value 2", {0, 1, 2, 1, 2}, Error::bad_field},
      {"choice of one byte", {0, 1, 1, 1, 5}, Error::bad_field},
      {"number of two bytes", {0, 1, 3, 2, 0, 5}, Error::bad_field},
      {"kind 4", {0, 1, 4, 1, 0}, Error::bad_field},
  };
  for (const Case& c : cases) expect_result(decode_set_setting(c.payload), c.error, c.what);

  for (const SetSetting& s : {SetSetting{1, std::uint16_t{65535}}, SetSetting{2, true}, SetSetting{3, false},
                              SetSetting{0xFFFF, std::int32_t{INT32_MIN}}}) {
    EXPECT_EQ(std::get<SetSetting>(decode_set_setting(payload_of(encode_set_setting(s)))), s);
  }
  EXPECT_EQ(encode_set_setting(SetSetting{2, std::uint16_t{1}}),
            (Bytes{0x83, 0, 0, 0, 0, 0, 0, 6, 0, 2, 1, 2, 0, 1}));
}

TEST(WireStreamConfig, DecodingChecksInOrder) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Error> error;
  };
  Bytes reserved = stream_config_payload();
  reserved[1] = 1;
  Bytes trailing = stream_config_payload();
  trailing.push_back(0);
  Bytes cut = stream_config_payload();
  cut.pop_back();
  Bytes count_beyond = stream_config_payload();
  count_beyond[7] = 3;
  Bytes big = stream_config_payload(1280, 720, 30, {kSps, kPps});
  big.resize(16385, 0);
  const Case cases[] = {
      {"SPS and PPS", stream_config_payload(), std::nullopt},
      {"largest sizes", stream_config_payload(7680, 4320, 240, {kSps, kPps}), std::nullopt},
      {"eight sets", stream_config_payload(16, 16, 1, {kSps, kPps, kSps, kPps, kSps, kPps, kSps, kPps}),
       std::nullopt},
      {"over 16384 bytes", big, Error::bad_length},
      {"fixed part cut", Bytes(7, 0), Error::truncated},
      {"codec 2", stream_config_payload(1280, 720, 30, {kSps, kPps}, 2), Error::bad_field},
      {"reserved byte 1", reserved, Error::bad_field},
      {"width 15", stream_config_payload(15, 720, 30, {kSps, kPps}), Error::bad_field},
      {"height 4321", stream_config_payload(1280, 4321, 30, {kSps, kPps}), Error::bad_field},
      {"fps 0", stream_config_payload(1280, 720, 0, {kSps, kPps}), Error::bad_field},
      {"no sets", stream_config_payload(1280, 720, 30, {}), Error::bad_field},
      {"nine sets", stream_config_payload(16, 16, 1, std::vector<Bytes>(9, kSps)), Error::bad_field},
      {"set count beyond the sets", count_beyond, Error::truncated},
      {"set cut", cut, Error::truncated},
      {"empty set", stream_config_payload(1280, 720, 30, {kSps, {}}), Error::bad_field},
      {"set of 1025 bytes", stream_config_payload(1280, 720, 30, {kSps, Bytes(1025, 0x68)}),
       Error::bad_field},
      {"forbidden bit", stream_config_payload(1280, 720, 30, {kSps, {0xE8, 0x00}}), Error::bad_field},
      {"a slice among the sets", stream_config_payload(1280, 720, 30, {kSps, kPps, {0x65, 0}}),
       Error::bad_field},
      {"bytes after the sets", trailing, Error::trailing_bytes},
      {"SPS without PPS", stream_config_payload(1280, 720, 30, {kSps}), Error::bad_field},
      {"PPS without SPS", stream_config_payload(1280, 720, 30, {kPps, kPps}), Error::bad_field},
  };
  for (const Case& c : cases) expect_result(decode_stream_config(c.payload), c.error, c.what);
}

TEST(WireStreamConfig, SetsAreViewsIntoThePayload) {
  const Bytes payload = stream_config_payload(1080, 1920, 60, {kSps, kPps});
  const auto config = std::get<StreamConfig>(decode_stream_config(payload));
  EXPECT_EQ(config.codec, kCodecH264);
  EXPECT_EQ(config.width, 1080);
  EXPECT_EQ(config.height, 1920);
  EXPECT_EQ(config.fps, 60);
  ASSERT_EQ(config.sets.size(), 2u);
  EXPECT_EQ(config.sets[0].data(), payload.data() + 10);
  EXPECT_EQ(Bytes(config.sets[0].begin(), config.sets[0].end()), kSps);
  EXPECT_EQ(Bytes(config.sets[1].begin(), config.sets[1].end()), kPps);
}

TEST(WireVideoFrame, DecodingChecksInOrder) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Error> error;
  };
  Bytes three_short = video_frame_payload(1, false, {{0x41, 1}});
  three_short.insert(three_short.end(), {0, 0, 0});
  Bytes head_only = video_frame_payload(1, false, {});
  Bytes big = video_frame_payload(1, true, {Bytes(4194304 - 32, 0x65)});
  Bytes too_big = video_frame_payload(1, true, {Bytes(4194304 - 31, 0x65)});
  Bytes cut = video_frame_payload(1, false, {{0x41, 1, 2}});
  cut.pop_back();
  Bytes zero_length = video_frame_payload(1, false, {{0x41}});
  zero_length.insert(zero_length.end(), {0, 0, 0, 0});
  const Case cases[] = {
      {"key frame", video_frame_payload(7, true), std::nullopt},
      {"exactly 4 MiB", big, std::nullopt},
      {"over 4 MiB", too_big, Error::bad_length},
      {"head cut", Bytes(27, 0), Error::truncated},
      {"head only", head_only, Error::truncated},
      {"flags 0x0F", video_frame_payload(1, true, {{0x65}}, 0x0E), std::nullopt},
      {"flags 0x10", video_frame_payload(1, false, {{0x41}}, 0x10), Error::bad_field},
      {"source 2", video_frame_payload(1, false, {{0x41}}, 0, 2), std::nullopt},
      {"source 3", video_frame_payload(1, false, {{0x41}}, 0, 3), Error::bad_field},
      {"three bytes left over", three_short, Error::truncated},
      {"unit cut", cut, Error::truncated},
      {"zero-length unit", zero_length, Error::bad_field},
      {"forbidden bit", video_frame_payload(1, false, {{0x41}, {0xC1, 0}}), Error::bad_field},
      {"any NAL type", video_frame_payload(1, false, {{0x06, 5}, {0x09, 0x10}, {0x67}}), std::nullopt},
  };
  for (const Case& c : cases) expect_result(decode_video_frame(c.payload), c.error, c.what);
}

TEST(WireVideoFrame, FieldsAndTheUnitListView) {
  const Bytes payload = video_frame_payload(0xDEADBEEF, true, {{0x65, 1, 2}, {0x06}}, 0x0E, 1);
  const auto f = std::get<VideoFrame>(decode_video_frame(payload));
  EXPECT_EQ(f.frame, 0xDEADBEEFu);
  EXPECT_EQ(f.capture_us, 1'000'000ull + 0xDEADBEEFull * 33'333ull);
  EXPECT_EQ(f.encode_us, 4'000u);
  EXPECT_EQ(f.capture_delay_us, 2'500u);
  EXPECT_EQ(f.exposure_us, 16'000u);
  EXPECT_TRUE(f.keyframe);
  EXPECT_EQ(f.drop_reasons, 7);
  EXPECT_EQ(f.source, 1);
  EXPECT_EQ(f.camera_drops, 3);
  EXPECT_EQ(f.nal_count, 2u);
  EXPECT_EQ(f.nals.data(), payload.data() + 28);
  EXPECT_EQ(f.nals.size(), payload.size() - 28);
}

TEST(WireRaw, FramesOnlyReadyPayloadsThatDecode) {
  const Bytes proof(32, 0);
  EXPECT_EQ(encode_raw(msg_type::pair_proof, proof), frame(msg_type::pair_proof, proof));
  EXPECT_FALSE(encode_raw(msg_type::pair_proof, Bytes(31, 0)));
  EXPECT_TRUE(encode_raw(msg_type::stream_config, stream_config_payload()));
  EXPECT_FALSE(encode_raw(msg_type::stream_config, stream_config_payload(1280, 720, 30, {kSps})));
  EXPECT_TRUE(encode_raw(msg_type::video_frame, video_frame_payload(1, false)));
  EXPECT_FALSE(encode_raw(msg_type::video_frame, Bytes(28, 0)));
  EXPECT_FALSE(encode_raw(msg_type::hello, *encode_hello(samples::pc_hello())));
  EXPECT_FALSE(encode_raw(msg_type::bye, Bytes{1}));
  EXPECT_FALSE(encode_raw(0x42, Bytes(32, 0)));
}

TEST(WireNal, HeaderBitsAndSettingHelpers) {
  EXPECT_TRUE(nal_forbidden_bit(Bytes{0x80}));
  EXPECT_FALSE(nal_forbidden_bit(Bytes{0x67}));
  EXPECT_EQ(nal_type(Bytes{0x67}), 7);
  EXPECT_EQ(nal_type(Bytes{0xE8}), 8);
  EXPECT_EQ(setting_kind(SettingValue{SettingChoice{}}), SettingKind::choice);
  EXPECT_EQ(setting_kind(SettingValue{true}), SettingKind::switch_);
  EXPECT_EQ(setting_kind(SettingValue{SettingNumber{}}), SettingKind::number);
  EXPECT_FALSE(is_known_setting(0));
  EXPECT_TRUE(is_known_setting(3));
  EXPECT_FALSE(is_known_setting(4));
  EXPECT_FALSE(is_valid_setting_kind(0));
  EXPECT_TRUE(is_valid_setting_kind(3));
  EXPECT_FALSE(is_valid_setting_kind(4));
}

}  // namespace
}  // namespace olvo::v1
