#include "feeder/session/session_messages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "feeder/session/session.h"
#include "feeder/testing/session_test_rig.h"
#include "shared/h264/h264_bits.h"
#include "shared/h264/h264_sps.h"

namespace olvo::feeder {
namespace {

using session_rig::phone_hello_bytes;
using session_rig::Rig;
namespace samples = olvo::v1::samples;

// A Baseline SPS without VUI: it leaves reordering open, so the session rewrites it.
v1::Bytes reordering_sps() {
  olvo::h264::BitWriter w;
  w.write_bits(66, 8);    // profile
  w.write_bits(0xC0, 8);  // constraints
  w.write_bits(31, 8);    // level 3.1
  w.write_ue(0);          // seq_parameter_set_id
  w.write_ue(0);          // log2_max_frame_num_minus4
  w.write_ue(2);          // pic_order_cnt_type
  w.write_ue(1);          // max_num_ref_frames
  w.write_bit(0);
  w.write_ue(79);  // 1280 wide
  w.write_ue(44);  // 720 high
  w.write_bit(1);  // frame_mbs_only
  w.write_bit(1);
  w.write_bit(0);  // no cropping
  w.write_bit(0);  // no VUI
  w.write_trailing_bits();
  v1::Bytes nal{0x67};
  olvo::h264::escape_rbsp(w.bytes, nal);
  return nal;
}

v1::Bytes config(std::uint16_t width, std::uint16_t height, std::uint8_t fps, const v1::Bytes& sps) {
  return v1::encode_raw(v1::msg_type::stream_config,
                        samples::stream_config_payload(width, height, fps, {sps, samples::kPps}))
      .value();
}

v1::Bytes frame(std::uint32_t number, bool keyframe) {
  return v1::encode_raw(v1::msg_type::video_frame, samples::video_frame_payload(number, keyframe)).value();
}

v1::Bytes annex_b(const v1::Bytes& nal) {
  v1::Bytes out{0, 0, 0, 1};
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

bool starts_with(const v1::Bytes& bytes, const v1::Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

void quit_after(Rig& rig, int reads) {
  rig.wait(reads, [&] { rig.commands.request_quit(QuitCommand{}); });
}

TEST(SessionMessages, SettingsEvent) {
  v1::Settings none;
  none.entries = {{9, true}};
  const std::array<std::string, 3> nulls{"null", "null", "null"};
  EXPECT_EQ(settings_event_values(none), nulls);

  v1::Settings some;
  some.entries = {{3, v1::SettingChoice{{2, 0, 1}, 1}}, {1, v1::SettingChoice{{0, 1}, 0}}};
  const std::array<std::string, 3> values{"{\"current\":0,\"options\":[0,1]}", "null",
                                          "{\"current\":1,\"options\":[2,0,1]}"};
  EXPECT_EQ(settings_event_values(some), values);

  Rig rig;
  rig.data(phone_hello_bytes());
  const auto entries = samples::settings_entries();
  rig.data(v1::encode_settings(entries));
  quit_after(rig, 1);
  rig.run();
  EXPECT_NE(
      rig.event_text.text.find("@olvo {\"event\":\"settings\",\"camera\":{\"current\":1,\"options\":[0,1]},"
                               "\"capture\":{\"current\":0,\"options\":[2,0,1]},\"orientation\":{\"current\":"
                               "2,\"options\":[0,1,2]}}\n"),
      std::string::npos)
      << rig.event_text.text;
}

TEST(SessionMessages, StreamConfigRewritesTheSpsReportsItOnceAndTheSizeOnlyWhenItChanges) {
  const v1::Bytes sps = reordering_sps();
  const v1::Bytes rewritten = olvo::h264::rewrite_sps(sps).value();
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.data(config(1280, 720, 30, sps));
  rig.data(config(1280, 720, 60, sps));  // same size, new rate: nothing printed
  rig.data(frame(0, true));
  rig.data(config(1920, 1080, 30, rewritten));
  rig.data(frame(1, true));
  quit_after(rig, 1);
  rig.run();

  EXPECT_EQ(rig.count(rig.out.text, "SPS: "), 1u);
  EXPECT_NE(rig.out.text.find("SPS: profile 66, level 3.1, POC type 2, 1 reference frames, no reordering "
                              "declared: rewritten so the decoder outputs at once\n"),
            std::string::npos)
      << rig.out.text;
  EXPECT_EQ(rig.count(rig.out.text,
                      "stream 1280x720 at 30 fps (the camera takes 1920x1080 or 1080x1920: cropped "
                      "or padded)\n"),
            1u);
  EXPECT_EQ(rig.count(rig.out.text, "stream 1920x1080 at 30 fps\n"), 1u);
  EXPECT_EQ(rig.count(rig.event_text.text, "\"event\":\"streaming\""), 2u);
  EXPECT_NE(rig.event_text.text.find("{\"event\":\"streaming\",\"width\":1280,\"height\":720,\"fps\":30}"),
            std::string::npos);

  // Keyframes carry the parameter sets in front: the rewritten SPS, and later one kept byte for byte.
  ASSERT_EQ(rig.pushes.size(), 2u);
  v1::Bytes expected = annex_b(rewritten);
  const v1::Bytes pps = annex_b(samples::kPps);
  expected.insert(expected.end(), pps.begin(), pps.end());
  EXPECT_TRUE(starts_with(rig.pushes[0].frame.bytes, expected));
  EXPECT_EQ(rig.pushes[0].frame.frame_rate, 60u);
  EXPECT_EQ(rig.pushes[0].frame.width, 1280u);
  EXPECT_EQ(rig.pushes[0].bytes, rig.pushes[0].frame.bytes.size());
  EXPECT_TRUE(starts_with(rig.pushes[1].frame.bytes, expected));
  EXPECT_EQ(rig.pushes[1].frame.width, 1920u);
}

TEST(SessionMessages, AnSpsThatDeclaresNoReorderingIsKeptAndSaidSo) {
  const v1::Bytes kept = olvo::h264::rewrite_sps(reordering_sps()).value();
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.data(config(1080, 1920, 30, kept));
  rig.data(frame(0, true));
  quit_after(rig, 1);
  rig.run();
  EXPECT_NE(rig.out.text.find(", already declares no reordering\n"), std::string::npos) << rig.out.text;
  EXPECT_NE(rig.out.text.find("stream 1080x1920 at 30 fps\n"), std::string::npos);
  ASSERT_EQ(rig.pushes.size(), 1u);
  EXPECT_TRUE(starts_with(rig.pushes[0].frame.bytes, annex_b(kept)));
}

// A High profile SPS with picture order count type 0; with `reorder`, its VUI's bitstream restriction
// declares that many reordered pictures (as x264 writes for B-frames).
v1::Bytes high_sps(std::optional<std::uint32_t> reorder) {
  olvo::h264::BitWriter w;
  w.write_bits(100, 8);  // profile
  w.write_bits(0, 8);    // constraints
  w.write_bits(31, 8);   // level 3.1
  w.write_ue(0);         // seq_parameter_set_id
  w.write_ue(1);         // 4:2:0
  w.write_ue(0);         // bit depths
  w.write_ue(0);
  w.write_bit(0);  // qpprime_y_zero_transform_bypass_flag
  w.write_bit(0);  // no scaling matrix
  w.write_ue(0);   // log2_max_frame_num_minus4
  w.write_ue(0);   // pic_order_cnt_type
  w.write_ue(0);   // log2_max_pic_order_cnt_lsb_minus4
  w.write_ue(3);   // max_num_ref_frames
  w.write_bit(0);
  w.write_ue(79);  // 1280 wide
  w.write_ue(44);  // 720 high
  w.write_bit(1);  // frame_mbs_only
  w.write_bit(1);
  w.write_bit(0);  // no cropping
  w.write_bit(reorder ? 1 : 0);
  if (reorder) {
    w.write_bits(0, 8);  // aspect ratio .. pic struct: all absent
    w.write_bit(1);      // bitstream_restriction_flag
    w.write_bit(1);
    for (const std::uint32_t v : {2u, 1u, 16u, 16u, *reorder, 3u}) w.write_ue(v);
  }
  w.write_trailing_bits();
  v1::Bytes nal{0x67};
  olvo::h264::escape_rbsp(w.bytes, nal);
  return nal;
}

// A coded slice NAL unit of the given slice type (7 I, 5 P, 6 B).
v1::Bytes slice(std::uint32_t type) {
  olvo::h264::BitWriter w;
  w.write_ue(0);  // first_mb_in_slice
  w.write_ue(type);
  w.write_ue(0);  // pic_parameter_set_id
  w.write_trailing_bits();
  v1::Bytes nal{static_cast<std::uint8_t>(type == 7 ? 0x65 : type == 6 ? 0x01 : 0x41)};
  olvo::h264::escape_rbsp(w.bytes, nal);
  return nal;
}

v1::Bytes coded_frame(std::uint32_t number, std::uint32_t type) {
  return v1::encode_raw(v1::msg_type::video_frame,
                        samples::video_frame_payload(number, type == 7, {slice(type)}))
      .value();
}

const char* const kReorderedNote =
    "The phone sends reordered video (B-frames): the decoder holds pictures back to show them in order, "
    "which "
    "adds latency.\n";

TEST(SessionMessages, AStreamThatDeclaresReorderingKeepsItsSpsAndEveryFrame) {
  const v1::Bytes sps = high_sps(2);
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.data(config(1280, 720, 30, sps));
  rig.data(config(1280, 720, 30, sps));  // said once per session
  // Pictures 0 to 6 in decoding order: I0 P3 B1 B2 P6 B4 B5, each numbered as captured.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> frames = {{0, 7}, {3, 5}, {1, 6}, {2, 6},
                                                                       {6, 5}, {4, 6}, {5, 6}};
  for (const auto& [number, type] : frames) rig.data(coded_frame(number, type));
  quit_after(rig, 1);
  rig.run();
  EXPECT_NE(
      rig.out.text.find("SPS: profile 100, level 3.1, POC type 0, 3 reference frames, declares reordering: "
                        "kept as sent\n"),
      std::string::npos)
      << rig.out.text;
  EXPECT_EQ(rig.count(rig.out.text, kReorderedNote), 1u) << rig.out.text;
  ASSERT_EQ(rig.pushes.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(rig.pushes[i].frame.sequence, frames[i].first);
    EXPECT_TRUE(rig.pushes[i].frame.reordering);  // the decoder is to put them back in order
  }
  // The keyframe carries the SPS byte for byte.
  EXPECT_TRUE(starts_with(rig.pushes[0].frame.bytes, annex_b(sps)));
  // Numbers that come back in time fill the gaps their later pictures opened: nothing is missing.
  EXPECT_NE(rig.out.text.find("missing 0 "), std::string::npos) << rig.out.text;
  EXPECT_NE(rig.out.text.find("skipped 0 "), std::string::npos) << rig.out.text;
}

TEST(SessionMessages, BSlicesAfterAnSpsWithoutReorderingTurnBackToTheSpsAsSentAtTheNextKeyframe) {
  struct Case {
    const char* what;
    v1::Bytes sps;
    bool reorders;  // its B slices mean reordering
  };
  const std::vector<Case> cases = {
      {"POC type 0 without restriction", high_sps(std::nullopt), true},
      // Display order is decoding order: B slices reorder nothing and the rewrite holds.
      {"POC type 2", reordering_sps(), false},
      // The phone's own SPS rules reordering out, and its B slices say otherwise.
      {"restriction with no reordering", olvo::h264::rewrite_sps(high_sps(std::nullopt)).value(), true},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.data(phone_hello_bytes());
    rig.data(
        v1::encode_session(v1::Session{2, ""}));  // streaming: the first keyframe request goes out at once
    rig.data(config(1280, 720, 30, c.sps));
    rig.data(coded_frame(0, 7));
    rig.wait(12);  // past the request's rate limit
    rig.data(coded_frame(1, 5));
    rig.data(coded_frame(2, 6));  // the first B slice
    rig.data(coded_frame(3, 5));
    rig.data(coded_frame(4, 7));
    rig.data(coded_frame(5, 6));
    quit_after(rig, 1);
    rig.run();
    const std::optional<v1::Bytes> rewritten = olvo::h264::rewrite_sps(c.sps);
    const v1::Bytes first_sps = rewritten ? *rewritten : c.sps;
    ASSERT_FALSE(rig.pushes.empty()) << c.what;
    EXPECT_TRUE(starts_with(rig.pushes[0].frame.bytes, annex_b(first_sps))) << c.what;
    if (!c.reorders) {
      EXPECT_EQ(rig.count(rig.out.text, kReorderedNote), 0u) << c.what << rig.out.text;
      EXPECT_EQ(rig.pushes.size(), 6u) << c.what;
      for (const auto& push : rig.pushes) EXPECT_FALSE(push.frame.reordering) << c.what;
      continue;
    }
    EXPECT_EQ(rig.count(rig.out.text, kReorderedNote), 1u) << c.what << rig.out.text;
    // B frame 2 and P frame 3 would come out of a decoder held to its promise in the wrong order, or not at
    // all: they are skipped, and a keyframe is asked for at once.
    ASSERT_EQ(rig.pushes.size(), 4u) << c.what;
    EXPECT_EQ(rig.pushes[1].frame.sequence, 1u) << c.what;
    EXPECT_FALSE(rig.pushes[1].frame.reordering) << c.what;
    EXPECT_EQ(rig.pushes[2].frame.sequence, 4u) << c.what;
    EXPECT_TRUE(rig.pushes[2].frame.reordering) << c.what;
    EXPECT_TRUE(starts_with(rig.pushes[2].frame.bytes, annex_b(c.sps))) << c.what;
    EXPECT_EQ(rig.pushes[3].frame.sequence, 5u) << c.what;
    EXPECT_NE(rig.out.text.find("skipped 2 "), std::string::npos) << c.what << rig.out.text;
    EXPECT_EQ(rig.sent_of<v1::KeyframeRequest>().size(), 2u) << c.what;
  }
}

TEST(SessionMessages, VideoFramesCountGapsAndCarryTheirFields) {
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.data(v1::encode_raw(v1::msg_type::stream_config, samples::stream_config_payload()));
  rig.data(frame(5, true));
  rig.data(frame(9, false));  // 3 missing
  rig.data(frame(2, false));  // numbers restart lower: none missing
  rig.data(frame(3, false));
  quit_after(rig, 1);
  rig.run();
  ASSERT_EQ(rig.pushes.size(), 4u);
  const EncodedFrame& key = rig.pushes[0].frame;
  EXPECT_TRUE(key.keyframe);
  EXPECT_TRUE(rig.pushes[0].keyframe);
  EXPECT_EQ(key.sequence, 5u);
  EXPECT_EQ(key.capture_us, 1'000'000u + 5 * 33'333u);
  EXPECT_STREQ(key.source, "back");
  EXPECT_EQ(key.camera_drops, 3u);
  EXPECT_EQ(key.encode_us, 4'000u);
  EXPECT_EQ(key.capture_delay_us, 2'500u);
  EXPECT_EQ(key.exposure_us, 16'000u);
  EXPECT_EQ(key.width, 1280u);
  EXPECT_EQ(key.height, 720u);
  EXPECT_FALSE(key.clock_offset_us);
  EXPECT_FALSE(key.arrival_latency_us);
  // A non-keyframe carries its own units only, in start-code form.
  EXPECT_EQ(rig.pushes[1].frame.bytes, (v1::Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04}));
  EXPECT_EQ(rig.pushes[1].frame.wire_bytes, 28u + 4 + 4);
  EXPECT_NE(rig.out.text.find("missing 3 "), std::string::npos) << rig.out.text;
}

TEST(SessionMessages, MissingFramesOfReorderedVideo) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> first, second;  // frame numbers in the first second and after it
    std::uint64_t missing_first, missing_second, missing_total;
  };
  const std::vector<Case> cases = {
      // Picture 2 comes in the next second: the gap counted in the first is filled all the same.
      {"late across a second", {0, 3, 1}, {2, 6, 4, 5}, 1, 0, 0},
      {"late within a second", {0, 3, 1, 2}, {6, 4, 5}, 0, 0, 0},
      {"a real gap stays", {0, 3, 1}, {6, 4, 5}, 1, 0, 1},
      // Far back is the phone counting again, not a late picture.
      {"restart", {100, 103, 101, 102}, {5, 6, 8}, 0, 1, 1},
      {"wrap-around", {0xFFFFFFFE, 0}, {0xFFFFFFFF, 1}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.summary = true;
    rig.data(phone_hello_bytes());
    rig.data(config(1280, 720, 30, high_sps(2)));
    for (const std::uint32_t n : c.first) rig.data(frame(n, n == c.first.front()));
    rig.wait(25);  // the line of the first second
    for (const std::uint32_t n : c.second) rig.data(frame(n, false));
    quit_after(rig, 1);
    rig.run();
    // The two second lines (the second one closed by the session's end), then the summary.
    std::vector<std::string> counts;
    for (std::size_t at = 0; (at = rig.out.text.find("  missing ", at)) != std::string::npos; ++at) {
      counts.push_back(rig.out.text.substr(at + 10, rig.out.text.find(' ', at + 10) - at - 10));
    }
    const std::vector<std::string> expected = {std::to_string(c.missing_first),
                                               std::to_string(c.missing_second)};
    EXPECT_EQ(counts, expected) << c.what << rig.out.text;
    EXPECT_NE(rig.out.text.find(fmt::format("losses       {} missing", c.missing_total)), std::string::npos)
        << c.what << rig.out.text;
  }
}

TEST(SessionMessages, ArrivalLatencyUsesTheClockOffset) {
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.reply([&] {
    // The phone's clock runs 1 s behind the PC's; the round trip takes 2 ms.
    const std::uint64_t ping = rig.sent_of<v1::Ping>().back().pc_us;
    rig.clock.now = std::max(rig.clock.now, ping) + 2'000;
    return v1::encode_pong(v1::Pong{ping, ping + 1'000 - 1'000'000});
  });
  rig.data(v1::encode_raw(v1::msg_type::stream_config, samples::stream_config_payload()));
  rig.reply([&] {
    rig.clock.now += 10'000;
    // Captured 30 ms ago on the PC's clock.
    v1::Bytes payload = samples::video_frame_payload(0, true);
    const std::uint64_t capture = rig.clock.now - 30'000 - 1'000'000;
    for (std::size_t i = 0; i < 8; ++i) payload[4 + i] = static_cast<std::uint8_t>(capture >> (56 - 8 * i));
    return v1::encode_raw(v1::msg_type::video_frame, payload).value();
  });
  quit_after(rig, 1);
  rig.run();
  ASSERT_EQ(rig.pushes.size(), 1u);
  EXPECT_EQ(rig.pushes[0].frame.clock_offset_us, -1'000'000);
  EXPECT_EQ(rig.pushes[0].frame.arrival_latency_us, 30'000);
}

TEST(SessionMessages, QueueDropsAreCountedReportedOncePerRunAndAskForAKeyframe) {
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.data(v1::encode_session(v1::Session{2, ""}));  // streaming: the first keyframe request goes out at once
  rig.data(v1::encode_raw(v1::msg_type::stream_config, samples::stream_config_payload()));
  rig.data(frame(0, true));
  rig.wait(12);  // past the request's rate limit
  for (std::uint32_t n = 1; n <= 5; ++n) rig.data(frame(n, n == 4));
  quit_after(rig, 1);
  // Frames 1 and 2 each make the queue drop two and want a keyframe; 3 wants one too, 4 passes, 5 drops
  // again.
  rig.configure_pipeline = [](session_rig::FakePipeline& pipeline) {
    pipeline.check_result = [&pipeline](std::uint64_t) {
      const std::size_t next = pipeline.pushes.size();
      pipeline.drop_next = (next == 1 || next == 2 || next == 5) ? 2 : 0;
      pipeline.want_keyframe = next >= 1 && next <= 3;
      return SessionPipeline::Check::nothing;
    };
  };
  rig.run();
  EXPECT_EQ(rig.count(rig.out.text, "The decoder is behind: dropping frames up to the next keyframe.\n"), 2u)
      << rig.out.text;
  EXPECT_NE(rig.out.text.find("skipped 6 "), std::string::npos) << rig.out.text;
  // One when streaming began, one for frame 1; frames 2 and 3 fall inside the half second.
  EXPECT_EQ(rig.sent_of<v1::KeyframeRequest>().size(), 2u);
}

TEST(SessionMessages, SessionAndStatus) {
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.data(v1::encode_session(v1::Session{3, "Other PC"}));
  rig.data(v1::encode_session(v1::Session{1, ""}));
  rig.data(v1::encode_status(v1::Status{1, 0, 80, 0}));
  rig.data(v1::encode_status(v1::Status{1, 0, 79, 1}));  // battery and flags alone: no line
  rig.data(v1::encode_status(v1::Status{2, 0, 79, 3}));
  rig.data(v1::encode_status(v1::Status{2, 2, 79, 3}));
  quit_after(rig, 1);
  rig.run();
  EXPECT_NE(rig.out.text.find("The phone is in use by Other PC.\nThe phone is free.\n"), std::string::npos);
  ASSERT_GE(rig.waiting.states.size(), 2u);
  EXPECT_EQ(rig.waiting.states[1], std::make_pair(WaitingState::busy, std::wstring(L"Other PC")));
  EXPECT_NE(rig.event_text.text.find("{\"event\":\"session\",\"state\":3,\"pc\":\"Other PC\"}"),
            std::string::npos);
  EXPECT_NE(rig.event_text.text.find("{\"event\":\"session\",\"state\":1,\"pc\":\"\"}"), std::string::npos);
  EXPECT_NE(
      rig.out.text.find("Phone: camera 1, heat 0, battery 80%\nPhone: camera 2, heat 0, battery 79%\nPhone: "
                        "camera 2, heat 2, battery 79%\n"),
      std::string::npos)
      << rig.out.text;
  EXPECT_EQ(rig.count(rig.event_text.text, "\"event\":\"phone_status\""), 4u);
  EXPECT_NE(rig.event_text.text.find("{\"event\":\"phone_status\",\"camera\":2,\"thermal\":0,\"battery\":79,"
                                     "\"charging\":true,\"low_power\":true}"),
            std::string::npos);
}

TEST(SessionMessages, VideoSourceNames) {
  EXPECT_STREQ(video_source_name(0), "back");
  EXPECT_STREQ(video_source_name(1), "front");
  EXPECT_STREQ(video_source_name(2), "pattern");
  EXPECT_STREQ(video_source_name(3), "?");
}

}  // namespace
}  // namespace olvo::feeder
