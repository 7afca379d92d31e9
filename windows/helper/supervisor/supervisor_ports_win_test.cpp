/*
 * Runs the restart timer and the feeder supervisor against a real window queue and a real child
 * process. The fixture owns the window, and pump_until moves each message to the test's handler,
 * so nothing advances unless the test pumps. The pairing test follows one feeder from its start
 * through an expiry to its successor, then compares the supervisor's own log lines.
 */
#include "helper/supervisor/supervisor_ports_win.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helper/supervisor/feeder_supervisor.h"

// The feeder here is the stand-in that the build places beside the test program as olvo-feeder.exe
// (testing/main_fake_feeder.cpp): it reports its arguments first, then does what its stdin lines say.
namespace olvo::helper {
namespace {

// A message-only window in place of the helper window: the test takes the timer's and the reader's messages
// from its queue.
class HelperWindowPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { DestroyWindow(window); }

  // Hands the window's messages to `on_message` until `done` holds; bounded in real time.
  bool pump_until(const std::function<bool()>& done, const std::function<void(const MSG&)>& on_message) {
    const ULONGLONG give_up = GetTickCount64() + 20000;
    while (!done()) {
      if (GetTickCount64() > give_up) return false;
      // The wait ends after 50 ms at the latest, so `done` and the 20 s limit are looked at again
      // even when no message comes.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) on_message(msg);
    }
    return true;
  }

  HWND window = nullptr;
};

TEST_F(HelperWindowPorts, TheRestartTimerFiresOnTheWindowWithItsIdUntilKilled) {
  WindowRestartTimer timer(window, kRestartTimerId);
  // SetTimer raises periods below 10 ms to 10 ms, so 1 simply means as soon as possible.
  timer.set(1);
  UINT_PTR id = 0;
  ASSERT_TRUE(pump_until([&] { return id != 0; },
                         [&](const MSG& msg) {
                           if (msg.message == WM_TIMER) id = msg.wParam;
                         }));
  EXPECT_EQ(id, kRestartTimerId);
  timer.kill();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE))
      << "a killed timer leaves nothing queued";
}

struct NoPhones : PhoneStore {
  std::vector<pairing::PairedPhone> load() override { return {}; }
  bool forget(const KeyPin&) override { return true; }
};

// The supervisor owns the sink but the vector belongs to the test, which can still read it after
// stop(); the vector must outlive the supervisor.
struct Lines : LogSink {
  std::vector<std::wstring>& lines;
  explicit Lines(std::vector<std::wstring>& l) : lines(l) {}
  void write(std::wstring_view line) override { lines.emplace_back(line); }
};

// The real launcher, with a way for the test to speak to the feeder that it started last.
struct TappedLauncher : FeederLauncher {
  ProcessFeederLauncher real;
  // Points at the test's variable, which each start overwrites. The pointer stored there does not
  // own the feeder and is good only while the supervisor keeps it.
  RunningFeeder** last;
  TappedLauncher(HWND window, RunningFeeder** l) : real(window, kFeederOutputMessage), last(l) {}
  std::unique_ptr<RunningFeeder> start(std::wstring_view mode) override {
    auto feeder = real.start(mode);
    *last = feeder.get();
    return feeder;
  }
};

TEST_F(HelperWindowPorts, AnExpiredPairingFeederIsRestartedInNormalModeThroughTheWindow) {
  std::vector<std::wstring> log;
  RunningFeeder* feeder = nullptr;
  SupervisorPorts ports;
  ports.launcher = std::make_unique<TappedLauncher>(window, &feeder);
  ports.timer = std::make_unique<WindowRestartTimer>(window, kRestartTimerId);
  ports.log = std::make_unique<Lines>(log);
  ports.phones = std::make_unique<NoPhones>();
  FeederSupervisor supervisor(
      std::move(ports), [](const std::wstring&) {}, [](const std::wstring&) {});

  const auto recent = [&](std::wstring_view line) {
    const auto lines = supervisor.state_json(true).GetNamedArray(L"log");
    for (std::uint32_t i = 0; i < lines.Size(); ++i) {
      if (lines.GetAt(i).GetString() == line) return true;
    }
    return false;
  };
  // Does for these two messages what HelperWindow::handle_message does in the helper.
  const auto dispatch = [&](const MSG& msg) {
    if (msg.message == kFeederOutputMessage) supervisor.on_feeder_output();
    if (msg.message == WM_TIMER && msg.wParam == kRestartTimerId) supervisor.on_restart_timer();
  };

  supervisor.begin_pairing();
  ASSERT_NE(feeder, nullptr);
  ASSERT_TRUE(pump_until([&] { return recent(L"args --pair --events"); }, dispatch));
  ASSERT_TRUE(feeder->send_line(R"(say @olvo {"event":"pairing_expired"})"));
  ASSERT_TRUE(feeder->send_line("exit 4"));
  ASSERT_TRUE(pump_until([&] { return recent(L"args --tls --events"); }, dispatch));
  // The expiry is still reported although a feeder in normal mode is running by now.
  EXPECT_EQ(supervisor.state_json(false).GetNamedObject(L"pairing").GetNamedString(L"state"), L"expired");

  supervisor.stop();
  // Keeps the supervisor's lines, such as "-- feeder stopped", and drops the feeder's, such as
  // "args --pair --events".
  const std::vector<std::wstring> own([&] {
    std::vector<std::wstring> mine;
    for (const auto& line : log) {
      if (line.starts_with(L"-- ")) mine.push_back(line);
    }
    return mine;
  }());
  EXPECT_EQ(own, (std::vector<std::wstring>{
                     L"-- feeder started (--pair)", L"-- feeder exited with code 4",
                     L"-- feeder started (--tls) with no paired phones: the camera says how to pair one",
                     L"-- feeder stopped"}));
}

}  // namespace
}  // namespace olvo::helper
