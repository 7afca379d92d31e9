// olvo-feeder itself, started as a process: its start-up decisions and exit codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "shared/unique_handle.h"

namespace olvo::feeder {
namespace {

class Feeder {
 public:
  explicit Feeder(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
    output_.reset(read_end);
    const olvo::UniqueHandle child_end(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" OLVO_FEEDER_EXE L"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
      return;
    process_.reset(info.hProcess);
    CloseHandle(info.hThread);
  }
  ~Feeder() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 99);
  }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  bool started() const { return static_cast<bool>(process_); }

  // Everything it printed (stdout and stderr) and its exit code.
  DWORD finish(std::string& output) {
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(output_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  // Reads until `text` has appeared (true) or the output ends.
  bool wait_for(const std::string& text, std::string& output) {
    char c = 0;
    DWORD got = 0;
    while (output.find(text) == std::string::npos) {
      if (!ReadFile(output_.get(), &c, 1, &got, nullptr) || got == 0) return false;
      output += c;
    }
    return true;
  }

 private:
  olvo::UniqueHandle output_;
  olvo::UniqueHandle process_;
};

struct Case {
  const wchar_t* arguments;
  DWORD code;
  const char* output;
};

TEST(FeederProgram, CommandLineOutcomes) {
  const Case cases[] = {
      {L"--bogus", 64, "usage: olvo-feeder [--seconds N]\n"},
      {L"--seconds 1x", 64, "Without --host, the phone is found on the network.\n"},
      {L"--port 47800 --tls", 64, "usage:"},
      {L"--unpair-all --plain --tls", 0, "This Windows user has no paired phones now.\n"},
      {L"--unpair-all --bogus", 64, "usage:"},
      {L"--seconds 1", 0, "test pattern"},
  };
  for (const auto& c : cases) {
    Feeder feeder(c.arguments);
    ASSERT_TRUE(feeder.started());
    std::string output;
    EXPECT_EQ(feeder.finish(output), c.code) << output;
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
  }
}

TEST(FeederProgram, SecondInstanceExitsFive) {
  Feeder first(L"--seconds 60");
  ASSERT_TRUE(first.started());
  std::string first_output;
  ASSERT_TRUE(first.wait_for("test pattern", first_output)) << first_output;

  for (const wchar_t* arguments : {L"--seconds 1", L"--host 127.0.0.1 --events"}) {
    Feeder second(arguments);
    ASSERT_TRUE(second.started());
    std::string output;
    EXPECT_EQ(second.finish(output), 5u);
    EXPECT_EQ(output.find("Another olvo-feeder is already running for this user; close it first.\n"),
              output.rfind("Another olvo-feeder"))
        << "printed once: " << output;
    EXPECT_NE(output.find("Another olvo-feeder"), std::string::npos) << output;
    const bool events = std::wstring_view(arguments).find(L"--events") != std::wstring_view::npos;
    EXPECT_EQ(output.find("@olvo {\"event\":\"already_running\"}\n") != std::string::npos, events) << output;
  }
}

}  // namespace
}  // namespace olvo::feeder
