#include "helper/supervisor/feeder_process_win.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helper/link/exe_directory.h"
#include "shared/clock.h"
#include "shared/unique_handle.h"

// The feeder here is the stand-in that the build places beside the test program as olvo-feeder.exe
// (testing/main_fake_feeder.cpp): it reports its arguments, folder and process id, then does what its stdin lines
// say.
namespace olvo::helper {
namespace {

constexpr UINT kOutputMessage = WM_APP + 1;

class FeederProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    feeder_.reset();
    DestroyWindow(window_);
  }

  void start(const std::wstring& mode) {
    FeederStartResult started = FeederProcess::start(mode, window_, kOutputMessage);
    ASSERT_TRUE(started.ok()) << "reason " << static_cast<int>(started.failure().reason) << ", error "
                              << started.failure().code;
    feeder_ = std::move(started).value();
  }

  // Handles the test thread's messages until `done` holds, counting the reader's posts and, when `take` is
  // set, taking the output at each as the helper window does. Bounded in real time.
  bool pump_until(const std::function<bool()>& done, bool take = true) {
    const std::uint64_t give_up = now_us() + 20000000;
    while (!done()) {
      if (now_us() > give_up) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == window_ && msg.message == kOutputMessage) {
          ++posted_;
          if (take) collect(feeder_->take_output());
        } else {
          DispatchMessageW(&msg);
        }
      }
    }
    return true;
  }

  void collect(FeederProcess::Output output) {
    for (auto& line : output.lines) lines_.push_back(std::move(line));
    exited_ = output.exited;
    exit_code_ = output.exit_code;
  }

  // The three lines the stand-in writes first.
  void await_greeting() {
    ASSERT_TRUE(pump_until([&] { return lines_.size() >= 3; })) << "the feeder never spoke";
    ASSERT_EQ(lines_[2].rfind(L"pid ", 0), 0u);
    pid_ = static_cast<DWORD>(std::stoul(lines_[2].substr(4)));
  }

  // The end always posts its own message; lines post at most one each.
  void await_end() {
    ASSERT_TRUE(pump_until([&] { return exited_; })) << "exited " << exited_;
    EXPECT_LE(posted_, lines_.size() + 1);
  }

  olvo::UniqueHandle open_feeder() const {
    return olvo::UniqueHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_));
  }

  HWND window_ = nullptr;
  std::unique_ptr<FeederProcess> feeder_;
  std::vector<std::wstring> lines_;
  std::size_t posted_ = 0;
  bool exited_ = false;
  std::uint32_t exit_code_ = 0;
  DWORD pid_ = 0;
};

TEST_F(FeederProcessTest, StartsTheFeederOfItsFolderWithItsModeAndReportsItsEnd) {
  start(L"--pair");
  await_greeting();
  EXPECT_EQ(lines_[0], L"args --pair --events");
  EXPECT_EQ(lines_[1], L"cwd " + exe_directory());

  EXPECT_TRUE(feeder_->send_line("err standard error goes the same way"));
  EXPECT_TRUE(feeder_->send_line("exit 7"));
  await_end();
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[3], L"standard error goes the same way");
  EXPECT_EQ(exit_code_, 7u);
  EXPECT_FALSE(feeder_->send_line("quit")) << "the feeder's input is gone";
}

TEST_F(FeederProcessTest, DeliversTheLinesAsTheyCameThroughThePipe) {
  start(L"--tls");
  await_greeting();
  const std::string digits = [] {
    std::string d;
    for (std::size_t i = 0; i < kFeederLineBytes; ++i) d.push_back(static_cast<char>('0' + i % 10));
    return d;
  }();
  for (const char* command :
       {"hex 6f6e650d0a", "hex 74776f0d0d0a", "hex 0a", "part abc", "say def", "hex 626164ff0a", "empty",
        "fill 8192", "fill 10000", "say next", "part tail", "exit 0"}) {
    ASSERT_TRUE(feeder_->send_line(command)) << command;
  }
  await_end();
  const std::wstring wide_digits(digits.begin(), digits.end());
  const std::vector<std::wstring> expected = {L"one",      L"two\r",    L"",     L"abcdef", L"bad\ufffd",
                                              wide_digits, wide_digits, L"next", L"tail"};
  EXPECT_EQ(std::vector<std::wstring>(lines_.begin() + 3, lines_.end()), expected);
  EXPECT_EQ(exit_code_, 0u);
}

TEST_F(FeederProcessTest, KeepsTheNewestThousandLinesUntilTheyAreTakenWithOneMessage) {
  start(L"--tls");
  ASSERT_TRUE(feeder_->send_line("flood 1001"));
  ASSERT_TRUE(feeder_->send_line("exit 0"));
  // Three greeting lines, 1001 lines and the end, nothing taken meanwhile: the first line posts, the others
  // find lines waiting already, and the end posts once more.
  ASSERT_TRUE(pump_until([&] { return posted_ == 2; }, false)) << posted_;
  // The feeder is gone once its end was posted; no later message may follow.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, window_, kOutputMessage, kOutputMessage, PM_NOREMOVE));
  collect(feeder_->take_output());
  ASSERT_EQ(lines_.size(), kFeederQueuedLines);
  EXPECT_EQ(lines_.front(), L"line 2");
  EXPECT_EQ(lines_.back(), L"line 1001");
  EXPECT_TRUE(exited_);
}

TEST_F(FeederProcessTest, StopWaitsForAFeederThatQuits) {
  start(L"--tls");
  await_greeting();
  const olvo::UniqueHandle process = open_feeder();
  ASSERT_TRUE(process);
  feeder_->stop("quit", 20000);
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
  await_end();
  EXPECT_EQ(exit_code_, 0u);
}

TEST_F(FeederProcessTest, DestroyingEndsAFeederThatIgnoresQuit) {
  start(L"--tls");
  await_greeting();
  const olvo::UniqueHandle process = open_feeder();
  ASSERT_TRUE(process);
  ASSERT_TRUE(feeder_->send_line("ignore-quit"));
  feeder_->stop("quit", 200);
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "it ignored quit";

  feeder_.reset();
  ASSERT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 0u) << "ended by its job, not on its own";
}

TEST_F(FeederProcessTest, InheritsNoHandleButItsPipeEnds) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  const olvo::UniqueHandle read_end(read);
  olvo::UniqueHandle write_end(write);

  start(L"--tls");
  await_greeting();
  // Had the feeder inherited the write end, the pipe would stay open while the feeder runs.
  write_end.reset();
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// The job closes with the helper, however the helper ends: the stand-in helper beside the test holds a feeder
// and is ended abruptly. Without the job the feeder would run on for 30 s and end with 3.
TEST(FeederProcessJob, EndsTheFeederWhenItsHelperDies) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  const olvo::UniqueHandle output(read);
  olvo::UniqueHandle child_output(write);
  SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);

  std::wstring command = L"\"" + exe_directory() + L"\\olvo_helper_feeder_parent.exe\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = child_output.get();
  startup.hStdError = child_output.get();
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &info))
      << GetLastError();
  const olvo::UniqueHandle helper(info.hProcess);
  const olvo::UniqueHandle helper_thread(info.hThread);
  child_output.reset();

  // The helper copies the feeder's greeting; its third line names the feeder's process id.
  std::string text;
  DWORD feeder_pid = 0;
  while (feeder_pid == 0) {
    char block[256];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(output.get(), block, sizeof block, &got, nullptr)) << "the helper ended early";
    text.append(block, got);
    const auto pid = text.find("pid ");
    if (pid != std::string::npos && text.find('\n', pid) != std::string::npos) {
      feeder_pid = static_cast<DWORD>(std::stoul(text.substr(pid + 4)));
    }
  }
  const olvo::UniqueHandle feeder(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, feeder_pid));
  ASSERT_TRUE(feeder);
  ASSERT_EQ(WaitForSingleObject(feeder.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(TerminateProcess(helper.get(), 9));
  ASSERT_EQ(WaitForSingleObject(feeder.get(), 10000), WAIT_OBJECT_0) << "the feeder outlived its helper";
  DWORD code = 0;
  GetExitCodeProcess(feeder.get(), &code);
  EXPECT_NE(code, 3u) << "it ended on its own, not by the job";
}

}  // namespace
}  // namespace olvo::helper
