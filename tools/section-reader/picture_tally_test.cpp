#include "section-reader/picture_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "feeder/waiting/waiting_screen.h"

namespace olvo::tools {
namespace {

constexpr std::uint64_t kWaiting = feeder::kWaitingFrameBit;
constexpr std::uint64_t kCaptured = 1'000'000;

struct Picture {
  std::uint64_t number;
  std::uint64_t capture_time;
  const char* problem;
};

Picture video(std::uint64_t n, const char* problem = nullptr) {
  return {n, kCaptured + n, problem};
}
Picture waiting(std::uint64_t n) {
  return {kWaiting | n, 0, nullptr};
}

TEST(PictureTally, JudgesEachRunOfPictures) {
  struct Case {
    const char* what;
    std::vector<Picture> pictures;
    std::vector<std::string> lines;
    std::string summary;
    int code;  // wanting 3 good pictures
  };
  const Case cases[] = {
      {"video in order",
       {video(0), video(1), video(2)},
       {"frame 0 ok", "frame 1 ok", "frame 2 ok"},
       "frames 3 bad 0",
       0},
      {"gaps in the numbers are dropped frames, not faults",
       {video(4), video(9), video(30)},
       {"frame 4 ok", "frame 9 ok", "frame 30 ok"},
       "frames 3 bad 0",
       0},
      {"waiting pictures before, between and after the video",
       {waiting(1), waiting(2), video(0), video(1), waiting(3), video(2), waiting(4)},
       {"waiting picture 1", "waiting picture 2", "frame 0 ok", "frame 1 ok", "waiting picture 3",
        "frame 2 ok", "waiting picture 4"},
       "frames 3 bad 0 waiting 4",
       0},
      {"only waiting pictures are too few",
       {waiting(1), waiting(2)},
       {"waiting picture 1", "waiting picture 2"},
       "frames 0 bad 0 waiting 2",
       2},
      {"a video picture whose bytes are wrong",
       {video(0), video(1, "not stamped with its frame number"), video(2)},
       {"frame 0 ok", "frame 1 bad: not stamped with its frame number", "frame 2 ok"},
       "frames 2 bad 1",
       1},
      {"a video picture shown again after others",
       {video(0), video(1), video(0), video(2)},
       {"frame 0 ok", "frame 1 ok", "frame 0 bad: out of order", "frame 2 ok"},
       "frames 3 bad 1",
       1},
      {"video order holds across waiting pictures",
       {video(5), waiting(1), video(5), video(6)},
       {"frame 5 ok", "waiting picture 1", "frame 5 bad: out of order", "frame 6 ok"},
       "frames 2 bad 1 waiting 1",
       1},
      {"video going back after waiting pictures",
       {video(7), waiting(1), video(3)},
       {"frame 7 ok", "waiting picture 1", "frame 3 bad: out of order"},
       "frames 1 bad 1 waiting 1",
       1},
      {"waiting pictures out of order",
       {waiting(2), waiting(1), video(0)},
       {"waiting picture 2", "waiting picture 1 bad: out of order", "frame 0 ok"},
       "frames 1 bad 1 waiting 1",
       1},
      {"a waiting picture with a capture time",
       {{kWaiting | 1, kCaptured, nullptr}, video(0)},
       {"waiting picture 1 bad: has a capture time", "frame 0 ok"},
       "frames 1 bad 1",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureTally tally;
    std::vector<std::string> lines;
    for (const Picture& p : c.pictures) lines.push_back(tally.count(p.number, p.capture_time, p.problem));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(tally.summary(), c.summary);
    EXPECT_EQ(tally.exit_code(3), c.code);
  }
}

TEST(PictureTally, AcrossReconnectsNumbersStartAgainOnlyForLaterPictures) {
  struct Case {
    bool reconnects;
    std::vector<Picture> pictures;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {true,
       {video(40), video(41), {0, kCaptured + 900, nullptr}, {1, kCaptured + 901, nullptr}},
       {"frame 40 ok", "frame 41 ok", "frame 0 ok", "frame 1 ok"}},
      // Before the feeder knows the phone's clock.
      {true,
       {video(40), {0, 0, nullptr}, {1, 0, nullptr}, {2, kCaptured + 902, nullptr}},
       {"frame 40 ok", "frame 0 ok", "frame 1 ok", "frame 2 ok"}},
      // The earlier connection's picture again, with a new connection's number.
      {true,
       {video(40), video(41), {0, kCaptured + 41, nullptr}},
       {"frame 40 ok", "frame 41 ok", "frame 0 bad: out of order"}},
      {false, {video(40), {0, kCaptured + 900, nullptr}}, {"frame 40 ok", "frame 0 bad: out of order"}},
  };
  for (const Case& c : cases) {
    PictureTally tally(c.reconnects);
    std::vector<std::string> lines;
    for (const Picture& p : c.pictures) lines.push_back(tally.count(p.number, p.capture_time, p.problem));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(PictureTally, TheLastPictureReadIsNotNew) {
  PictureTally tally;
  EXPECT_TRUE(tally.is_new(0));
  tally.count(0, kCaptured, nullptr);
  EXPECT_FALSE(tally.is_new(0));
  EXPECT_TRUE(tally.is_new(kWaiting | 1));
  tally.count(kWaiting | 1, 0, nullptr);
  EXPECT_FALSE(tally.is_new(kWaiting | 1));
  // The same video picture after a waiting picture is new to the reader, and then out of order.
  EXPECT_TRUE(tally.is_new(0));
}

}  // namespace
}  // namespace olvo::tools
