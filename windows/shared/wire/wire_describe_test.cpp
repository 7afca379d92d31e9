/*
 * Pins the exact text of the describe functions and their helpers, one expected line per sample
 * message. Other tests and the fuzz target compare such lines, so the format is checked here by
 * itself.
 */
#include "shared/wire/wire_describe.h"

#include <gtest/gtest.h>

#include "shared/testing/wire_samples.h"

namespace olvo::v1 {
namespace {

TEST(WireDescribe, OneLinePerMessage) {
  Hello bare = samples::pc_hello();
  bare.name = "a\"b";
  Hello phone = samples::phone_hello();
  phone.name = "back\\slash";
  // The config's parameter sets are views, so these bytes must outlive it and the cases that copy
  // it.
  const Bytes set{0x67};
  StreamConfig config{1, 1280, 720, 30, {set, set, set}};
  VideoFrame video;
  video.frame = 12;
  video.keyframe = true;
  // The largest 64-bit value shows that the time is printed unsigned and in full.
  video.capture_us = 18446744073709551615ull;
  video.source = 2;
  video.nal_count = 3;
  Settings settings;
  append_setting(settings, Setting{1, SettingChoice{{0, 1, 2}, 1}});
  Settings mixed;
  mixed.skipped = 4;
  append_setting(mixed, Setting{2, SettingChoice{{7}, 7}});
  append_setting(mixed, Setting{9, true});
  append_setting(mixed, Setting{10, SettingNumber{-10, 10, 5, 0}});
  struct Case {
    Message message;
    std::string line;
  };
  // The explicit integer types pick the alternative of the SetSetting variant: uint16_t is a
  // choice, int32_t a number. The smallest int32_t is written as a subtraction because 2147483648
  // alone does not fit an int. The first two rows put a quote and a backslash inside a name to
  // show the escaping within a whole line.
  const Case cases[] = {
      {bare, "HELLO role=pc versions=1-1 name=\"a\\\"b\" app=\"0.1\" codecs=1 features=- model=\"\""},
      {phone,
       "HELLO role=phone versions=1-1 name=\"back\\\\slash\" app=\"1.4.2\" codecs=1 features=1,7 "
       "model=\"iPhone15,2\""},
      {Bye{2}, "BYE reason=2"},
      {PairProof{}, "PAIR_PROOF " + std::string(64, '0')},
      {Session{3, "Other PC"}, "SESSION state=3 pc=\"Other PC\""},
      {Session{1, ""}, "SESSION state=1 pc=\"\""},
      {Status{1, 2, 255, 7}, "STATUS camera=1 thermal=2 battery=255 flags=7"},
      {Settings{}, "SETTINGS skipped=0"},
      {settings, "SETTINGS skipped=0 1:choice[0,1,2]=1"},
      {mixed, "SETTINGS skipped=4 2:choice[7]=7 9:switch=1 10:number[-10..10/5]=0"},
      {config, "STREAM_CONFIG codec=1 1280x720@30 sets=3"},
      {video, "VIDEO_FRAME n=12 key=1 t=18446744073709551615 source=2 nals=3"},
      {Pong{5, 6}, "PONG pc=5 phone=6"},
      {Ping{0}, "PING pc=0"},
      {Demand{true, 1280, 720, 30}, "DEMAND wanted=1 1280x720@30"},
      {Demand{false, 0, 0, 0}, "DEMAND wanted=0 0x0@0"},
      {KeyframeRequest{}, "KEYFRAME_REQUEST"},
      {SetSetting{1, std::uint16_t{2}}, "SET_SETTING 1=choice:2"},
      {SetSetting{9, false}, "SET_SETTING 9=switch:0"},
      {SetSetting{10, std::int32_t{-2147483647 - 1}}, "SET_SETTING 10=number:-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.message), c.line);
}

TEST(WireDescribe, Helpers) {
  EXPECT_EQ(quote(""), "\"\"");
  // The backslash and the quote each gain a backslash; the newline and the two bytes of the
  // accented letter stay as they are.
  EXPECT_EQ(quote("\\\"\n\xC3\xA9"), "\"\\\\\\\"\n\xC3\xA9\"");
  // Small bytes keep their leading zero, so 0F reads 0f and the text is always twice as long as
  // the input.
  EXPECT_EQ(hex_text(Bytes{0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
  EXPECT_EQ(join_u8(std::vector<std::uint8_t>{}), "-");
  EXPECT_EQ(join_u8(std::vector<std::uint8_t>{0, 255}), "0,255");
  EXPECT_EQ(join_u16(std::vector<std::uint16_t>{65535}), "65535");
}

}  // namespace
}  // namespace olvo::v1
