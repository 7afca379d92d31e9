// olvo-feeder itself, started as a process: its start-up decisions and exit codes. The program started is its
// test copy, which like this test program keeps to the registry room (windows/shared/testing/
// registry_room_win.cpp): "--unpair-all" forgets the room's paired phones, never those of the user running
// the tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "feeder/testing/child_process.h"

namespace olvo::feeder {
namespace {

// olvo-feeder with its standard output and error on one pipe.
class Feeder : public test_support::ChildProcess {
 public:
  explicit Feeder(const std::wstring& arguments)
      : ChildProcess(OLVO_FEEDER_EXE, arguments, Errors::on_output) {}
};

struct Case {
  const wchar_t* arguments;
  DWORD code;
  const char* output;
};

constexpr wchar_t kPhones[] = L"Software\\Olvo\\PairedPhones";
constexpr wchar_t kPin[] = L"5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

bool phone_paired() {
  return RegGetValueW(HKEY_CURRENT_USER, kPhones, kPin, RRF_RT_REG_SZ, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

TEST(FeederProgram, CommandLineOutcomes) {
  const wchar_t name[] = L"Test phone";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPhones, kPin, REG_SZ, name, sizeof name), ERROR_SUCCESS);
  ASSERT_TRUE(phone_paired());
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
  EXPECT_FALSE(phone_paired()) << "--unpair-all forgot the phone";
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
