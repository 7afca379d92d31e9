// The test peer as other tests use it: started as a program on port 0, reached over loopback by a PC made of
// the shared wire codec.
#include "harness_test.h"
#include "phone_state.h"
#include "shared/hex.h"
#include "shared/pairing_offer.h"
#include "shared/wire_media.h"
#include "shared/wire_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace olvo::phone {
namespace {

using testing::all_of_type;
using testing::PcClient;
using testing::PeerProcess;
using testing::Received;

bool has_frames(const std::vector<Received>& r, std::size_t n) {
  return all_of_type<v1::VideoFrame>(r).size() >= n;
}

const v1::SettingChoice* setting(const v1::Settings& settings, std::uint16_t id) {
  for (const v1::Setting& s : settings.entries) {
    if (s.id == id) return std::get_if<v1::SettingChoice>(&s.value);
  }
  return nullptr;
}

// Every video frame decodes to a picture that carries its own frame number.
void expect_stamps_match(const std::vector<Received>& received) {
  testing::PictureDecoder decoder;
  std::vector<std::uint8_t> sets;
  for (const Received& r : received) {
    if (std::holds_alternative<v1::StreamConfig>(r.message)) sets = r.annex_b;
    const auto* video = std::get_if<v1::VideoFrame>(&r.message);
    if (!video) continue;
    std::vector<std::uint8_t> unit = video->keyframe ? sets : std::vector<std::uint8_t>{};
    unit.insert(unit.end(), r.annex_b.begin(), r.annex_b.end());
    const auto stamp = decoder.decode(unit);
    ASSERT_TRUE(stamp) << "no picture for frame " << video->frame;
    EXPECT_EQ(*stamp, video->frame);
  }
}

TEST(PhoneSim, PlainSessionFollowsThePc) {
  PeerProcess peer({"--port", "0", "--once", "--size", "1280x720", "--fps", "30", "--keyint", "300"});
  const auto port = peer.port();
  ASSERT_TRUE(port) << peer.output();
  auto pc = PcClient::plain(*port);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));

  // The opening: HELLO, then SESSION (free), STATUS (camera off) and the three settings.
  ASSERT_TRUE(pc->read_until([](const auto& r) { return all_of_type<v1::Settings>(r).size() == 1; }));
  const auto& opening = pc->received();
  ASSERT_EQ(opening.size(), 4u);
  const auto& hello = std::get<v1::Hello>(opening[0].message);
  EXPECT_EQ(hello.role, v1::Role::phone);
  EXPECT_EQ(hello.codecs, std::vector<std::uint8_t>{v1::kCodecH264});
  EXPECT_EQ(std::get<v1::Session>(opening[1].message).state, 1);
  EXPECT_EQ(std::get<v1::Status>(opening[2].message).camera, 0);
  const auto& settings = std::get<v1::Settings>(opening[3].message);
  ASSERT_TRUE(setting(settings, 2) && setting(settings, 3));
  EXPECT_EQ(setting(settings, 2)->current, 1);  // 1280x720
  EXPECT_EQ(setting(settings, 3)->current, 0);  // landscape

  // PONG echoes the PC's time and gives the phone's own.
  ASSERT_TRUE(pc->send(v1::encode_ping(123456)));
  ASSERT_TRUE(pc->read_until([](const auto& r) { return !all_of_type<v1::Pong>(r).empty(); }));
  const v1::Pong pong = *all_of_type<v1::Pong>(pc->received()).front();
  EXPECT_EQ(pong.pc_us, 123456u);
  EXPECT_NE(pong.phone_us, 0u);

  // Video on demand: SESSION 2, the camera running, STREAM_CONFIG, then frames from a key frame on.
  ASSERT_TRUE(pc->send(v1::encode_demand({true, 1920, 1080, 30})));
  ASSERT_TRUE(pc->read_until([](const auto& r) { return has_frames(r, 3); }));
  {
    const auto sessions = all_of_type<v1::Session>(pc->received());
    EXPECT_EQ(sessions.back()->state, 2);
    EXPECT_EQ(all_of_type<v1::Status>(pc->received()).back()->camera, 2);
    const auto configs = all_of_type<v1::StreamConfig>(pc->received());
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0]->width, 1280);
    EXPECT_EQ(configs[0]->height, 720);
    EXPECT_EQ(configs[0]->fps, 30);
    const auto frames = all_of_type<v1::VideoFrame>(pc->received());
    EXPECT_TRUE(frames[0]->keyframe);
    EXPECT_FALSE(frames[1]->keyframe);
    EXPECT_EQ(frames[1]->frame, frames[0]->frame + 1);
    EXPECT_GT(frames[1]->capture_us, frames[0]->capture_us);
  }

  // A keyframe request gives an IDR soon (the periodic one is 10 s away).
  const std::size_t before = all_of_type<v1::VideoFrame>(pc->received()).size();
  ASSERT_TRUE(pc->send(v1::encode_keyframe_request()));
  ASSERT_TRUE(pc->read_until([before](const auto& r) {
    const auto frames = all_of_type<v1::VideoFrame>(r);
    for (std::size_t i = before; i < frames.size(); ++i) {
      if (frames[i]->keyframe) return true;
    }
    return false;
  }));

  // Portrait: the settings report it and a new STREAM_CONFIG announces 720x1280, followed by a key frame.
  ASSERT_TRUE(pc->send(v1::encode_set_setting({3, std::uint16_t{1}})));
  ASSERT_TRUE(pc->read_until([](const auto& r) {
    const auto configs = all_of_type<v1::StreamConfig>(r);
    return configs.size() == 2 && r.back().message.index() == 7 &&
           std::get<v1::VideoFrame>(r.back().message).keyframe;
  }));
  EXPECT_EQ(setting(*all_of_type<v1::Settings>(pc->received()).back(), 3)->current, 1);
  EXPECT_EQ(all_of_type<v1::StreamConfig>(pc->received()).back()->width, 720);
  EXPECT_EQ(all_of_type<v1::StreamConfig>(pc->received()).back()->height, 1280);

  // No more demand: the camera stops.
  ASSERT_TRUE(pc->send(v1::encode_demand({false, 0, 0, 0})));
  ASSERT_TRUE(pc->read_until([](const auto& r) { return all_of_type<v1::Session>(r).back()->state == 1; }));
  ASSERT_TRUE(pc->send(v1::encode_bye(1)));
  ASSERT_EQ(peer.wait_exit(), 0);

  expect_stamps_match(pc->received());
  // One line per received message, in the shared describers' words.
  EXPECT_TRUE(peer.printed(
      "recv HELLO role=pc versions=1-1 name=\"Test PC\" app=\"0.1\" codecs=1 features=- model=\"\""))
      << peer.output();
  EXPECT_TRUE(peer.printed("recv PING pc=123456"));
  EXPECT_TRUE(peer.printed("recv DEMAND wanted=1 1920x1080@30"));
  EXPECT_TRUE(peer.printed("recv KEYFRAME_REQUEST"));
  EXPECT_TRUE(peer.printed("recv SET_SETTING 3=choice:1"));
  EXPECT_TRUE(peer.printed("recv BYE reason=1"));
}

}  // namespace
}  // namespace olvo::phone
