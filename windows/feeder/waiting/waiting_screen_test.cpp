#include "feeder/waiting/waiting_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "shared/sections/exchange_layout.h"

namespace olvo::feeder {
namespace {

TEST(WaitingStates, StringIdsAndNames) {
  struct Row {
    WaitingState state;
    WaitingStringIds ids;
    std::string_view name;
  };
  const Row rows[] = {
      {WaitingState{0}, {101, 102}, "open-app"},
      {WaitingState{1}, {117, 118}, "no-phone"},
      {WaitingState{2}, {103, 104}, "pairing"},
      {WaitingState{3}, {105, 106}, "starting"},
      {WaitingState{4}, {107, 108}, "busy"},
      {WaitingState{5}, {109, 110}, "background"},
      {WaitingState{6}, {111, 112}, "unpaired"},
      {WaitingState{7}, {113, 114}, "update-phone"},
      {WaitingState{8}, {115, 116}, "update-pc"},
      {WaitingState{9}, {101, 102}, "open-app"},
      {WaitingState{0xFFFFFFFF}, {101, 102}, "open-app"},
  };
  for (const auto& row : rows) {
    const auto value = static_cast<std::uint32_t>(row.state);
    EXPECT_EQ(waiting_string_ids(row.state), row.ids) << value;
    EXPECT_EQ(waiting_state_name(row.state), row.name) << value;
  }
}

TEST(WaitingStates, BusyTitle) {
  struct Row {
    std::wstring_view title, name, expected;
  };
  const Row rows[] = {
      {L"Your iPhone is in use by {}", L"DESK-01-A", L"Your iPhone is in use by DESK\u201101\u2011A"},
      {L"Your iPhone is in use by {}", L"", L"Your iPhone is in use by "},
      {L"iPhone\u2019unuz {} taraf\u0131ndan", L"PC-2", L"iPhone\u2019unuz PC\u20112 taraf\u0131ndan"},
      // Braces in the name are text, not placeholders; a table entry's escapes and extra places are handled.
      {L"{} and {}", L"{}", L"{} and "},
      {L"{{x}} {", L"n", L"{x} {"},
      {L"no place", L"n", L"no place"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_busy_title(row.title, row.name), row.expected);
}

TEST(WaitingStates, TextsOfAState) {
  const auto load = [](std::uint32_t id) {
    if (id == 106) return std::wstring();
    if (id == 107) return std::wstring(L"in use by {}");
    return std::to_wstring(id);
  };
  auto busy = waiting_texts(WaitingState::busy, L"A-B", load);
  EXPECT_EQ(busy.title, L"in use by A\u2011B");
  EXPECT_EQ(busy.body, L"108");
  // Only "busy" takes the text; "starting" has no second line.
  auto starting = waiting_texts(WaitingState::starting, L"A-B", load);
  EXPECT_EQ(starting.title, L"105");
  EXPECT_TRUE(starting.body.empty());
  EXPECT_EQ(waiting_texts(WaitingState::pairing, L"{}", load).title, L"103");
}

// Records what the loop publishes; the clock and the last video time are the test's.
struct FakePort final : CameraPort {
  bool opens = true;
  bool in_use = true;
  std::atomic<int> throws{0};  // so many of the next opens throw, as a port out of memory would
  std::vector<std::uint8_t> slot = std::vector<std::uint8_t>(kWaitingFrameBytes);
  // A test reads them while the thread publishes.
  Mutex record_lock;
  std::vector<ExchangeFrameInfo> frames OLVO_GUARDED_BY(record_lock);
  std::vector<bool> real OLVO_GUARDED_BY(record_lock);

  std::size_t frame_count() {
    MutexLock guard(record_lock);
    return frames.size();
  }
  std::vector<ExchangeFrameInfo> recorded_frames() {
    MutexLock guard(record_lock);
    return frames;
  }
  std::vector<bool> recorded_real() {
    MutexLock guard(record_lock);
    return real;
  }

 private:
  bool open_locked(std::uint64_t) override {
    if (throws > 0) {
      --throws;
      throw std::bad_alloc();
    }
    return opens;
  }
  std::span<std::uint8_t> begin_locked() override { return slot; }
  void publish_locked(const ExchangeFrameInfo& info, bool real_video) override {
    MutexLock guard(record_lock);
    frames.push_back(info);
    real.push_back(real_video);
  }
  bool camera_in_use_locked(std::uint64_t) override { return in_use; }
};

struct Rig {
  FakePort port;
  std::uint64_t now = 10'000'000;
  std::uint64_t last_video = 0;
  std::vector<std::pair<WaitingState, std::wstring>> renders;
  bool render_fails = false;
  bool render_throws = false;
  WaitingLoop loop{port,
                   {[this](WaitingState state, std::wstring_view text) {
                      renders.emplace_back(state, std::wstring(text));
                      if (render_throws) throw std::bad_alloc();
                      if (render_fails) return std::vector<std::uint8_t>{};
                      return std::vector<std::uint8_t>(
                          kWaitingFrameBytes,
                          static_cast<std::uint8_t>(static_cast<std::uint32_t>(state) + 1));
                    },
                    [this] { return last_video; }, [this] { return now; }}};
};

TEST(WaitingLoop, RendersOncePerChangeOfStateOrText) {
  Rig rig;
  rig.loop.tick();  // the first picture (state 0) at once
  rig.loop.set_state(WaitingState::busy, L"PC-1");
  rig.loop.tick();
  rig.loop.set_state(WaitingState::busy, L"PC-1");
  rig.loop.tick();
  rig.loop.set_state(WaitingState::busy, L"PC-2");
  rig.loop.tick();
  rig.loop.set_state(WaitingState::pairing, L"PC-2");
  rig.loop.set_state(WaitingState::pairing, L"");
  rig.loop.tick();
  const std::vector<std::pair<WaitingState, std::wstring>> expected{
      {WaitingState{0}, L""}, {WaitingState{4}, L"PC-1"}, {WaitingState{4}, L"PC-2"}, {WaitingState{2}, L""}};
  EXPECT_EQ(rig.renders, expected);
  EXPECT_EQ(rig.port.slot[0], 3);  // the pairing picture went out last
}

TEST(WaitingLoop, PublishesOnlyAfterTwoSecondsWithoutVideo) {
  Rig rig;
  // Video every 100 ms for 3 s, ticks every 200 ms: nothing is written.
  for (int step = 0; step < 30; ++step) {
    rig.last_video = rig.now;
    if (step % 2 == 0) {
      EXPECT_FALSE(rig.loop.tick());
    }
    rig.now += 100'000;
  }
  EXPECT_TRUE(rig.port.recorded_frames().empty());
  // Video stops: exactly 2 s later is still silent, the next tick writes.
  const std::uint64_t stopped = rig.last_video;
  rig.now = stopped + kVideoSilenceUs;
  EXPECT_FALSE(rig.loop.tick());
  rig.now += kWaitingTickUs;
  EXPECT_TRUE(rig.loop.tick());
  rig.now += kWaitingTickUs;
  EXPECT_TRUE(rig.loop.tick());
  const std::vector<ExchangeFrameInfo> frames = rig.port.recorded_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (ExchangeFrameInfo{kWaitingFrameBit | 1, 0, stopped + 2'200'000, false}));
  EXPECT_EQ(frames[1].frame_number, kWaitingFrameBit | 2);
  EXPECT_EQ(rig.port.recorded_real(), (std::vector<bool>{false, false}));
  EXPECT_EQ(rig.port.slot[0], 1);
  EXPECT_EQ(rig.port.slot[kWaitingFrameBytes - 1], 1);
  // Video comes back: silent again. Never a frame for a last video time ahead of the clock.
  rig.last_video = rig.now + 5;
  EXPECT_FALSE(rig.loop.tick());
}

TEST(WaitingLoop, GatesAndFailedRenders) {
  struct Row {
    const char* what;
    bool opens, in_use, render_fails, render_throws;
  };
  const Row rows[] = {
      {"section not open", false, true, false, false},
      {"no application uses the camera", true, false, false, false},
      {"render failed", true, true, true, false},
      {"render threw", true, true, false, true},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.port.opens = row.opens;
    rig.port.in_use = row.in_use;
    rig.render_fails = row.render_fails;
    rig.render_throws = row.render_throws;
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(rig.loop.tick()) << row.what;
      rig.now += kWaitingTickUs;
    }
    EXPECT_TRUE(rig.port.recorded_frames().empty()) << row.what;
    EXPECT_EQ(rig.renders.size(), 1u) << row.what;  // no retry until the state changes
  }
  // After a failed or thrown render the next change of state renders and publishes again; a picture that
  // was there before a render threw is not shown for the new state.
  Rig rig;
  rig.render_fails = true;
  EXPECT_FALSE(rig.loop.tick());
  rig.render_fails = false;
  rig.loop.set_state(WaitingState::no_phone, L"");
  EXPECT_TRUE(rig.loop.tick());
  EXPECT_EQ(rig.port.recorded_frames().at(0).frame_number, kWaitingFrameBit | 1);
  rig.render_throws = true;
  rig.loop.set_state(WaitingState::busy, L"PC");
  EXPECT_FALSE(rig.loop.tick());
  rig.render_throws = false;
  rig.loop.set_state(WaitingState::pairing, L"");
  EXPECT_TRUE(rig.loop.tick());
  EXPECT_EQ(rig.port.slot[0], static_cast<std::uint32_t>(WaitingState::pairing) + 1);
}

// Runs a screen on `port` (no video ever came, so the picture is due at once) until it has published its
// first waiting frame, and stops it; the number of renders. Real time, bounded and polled.
int run_screen_to_its_first_frame(FakePort& port) {
  std::atomic<int> renders{0};
  WaitingScreen screen(port, {[&](WaitingState, std::wstring_view) {
                                ++renders;
                                return std::vector<std::uint8_t>(kWaitingFrameBytes, 7);
                              },
                              [] { return std::uint64_t{0}; }, [] { return std::uint64_t{5'000'000}; }});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (port.frame_count() == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no waiting frame was published";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return renders.load();
}

TEST(WaitingScreen, ThreadRendersAndStops) {
  FakePort port;
  EXPECT_EQ(run_screen_to_its_first_frame(port), 1);
  EXPECT_EQ(port.recorded_frames().at(0).frame_number, kWaitingFrameBit | 1);
}

TEST(WaitingScreen, AThrowInATickLeavesTheThreadRunning) {
  FakePort port;
  port.throws = 2;  // the first two ticks throw; the next one publishes
  EXPECT_EQ(run_screen_to_its_first_frame(port), 1);
  EXPECT_EQ(port.throws.load(), 0);
  EXPECT_EQ(port.recorded_frames().at(0).frame_number, kWaitingFrameBit | 1);
}

}  // namespace
}  // namespace olvo::feeder
