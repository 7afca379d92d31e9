#include "feeder/program/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvo::feeder {
namespace {

StartPlan read(std::vector<std::wstring_view> args, int* events = nullptr) {
  return read_command_line(args, [events] {
    if (events) ++*events;
  });
}

struct Case {
  std::vector<std::wstring_view> args;
  StartMode mode;
};

TEST(CommandLine, ModesAndRefusals) {
  const std::vector<Case> cases = {
      {{}, StartMode::test_pattern},
      {{L"--seconds", L"0"}, StartMode::test_pattern},
      {{L"--software", L"--gpu", L"X", L"--csv", L"f.csv"}, StartMode::test_pattern},
      {{L"--seconds", L"5x"}, StartMode::usage},
      {{L"--seconds", L""}, StartMode::usage},
      {{L"--seconds", L"-1"}, StartMode::usage},
      {{L"--seconds", L"18446744073709551616"}, StartMode::usage},
      {{L"--seconds"}, StartMode::usage},
      {{L"--stall-decoder", L"0", L"--plain"}, StartMode::usage},
      {{L"--stall-decoder", L"60001", L"--plain"}, StartMode::usage},
      {{L"--stall-decoder", L"1", L"--plain"}, StartMode::phone},
      {{L"--stall-decoder", L"60000", L"--plain"}, StartMode::phone},
      {{L"--gpu", L""}, StartMode::usage},
      {{L"--port", L"1234"}, StartMode::usage},
      {{L"--port", L"1234", L"--tls"}, StartMode::usage},
      {{L"--plain", L"--tls"}, StartMode::usage},
      {{L"--pair", L"--plain"}, StartMode::usage},
      {{L"--TLS"}, StartMode::usage},
      {{L"--seconds=5"}, StartMode::usage},
      {{L"--tls", L"extra"}, StartMode::usage},
      {{L"--unpair-all", L"--plain", L"--tls"}, StartMode::unpair_all},
      {{L"--port", L"1", L"--unpair-all"}, StartMode::unpair_all},
      {{L"--unpair-all", L"--bogus"}, StartMode::usage},
      {{L"--render-waiting", L"C:\\out", L"--bogus"}, StartMode::render_waiting},
      {{L"--render-waiting"}, StartMode::usage},
      {{L"--plain"}, StartMode::phone},
      {{L"--tls"}, StartMode::phone},
      {{L"--host", L"10.0.0.2"}, StartMode::phone},
  };
  for (const auto& c : cases) {
    std::wstring line;
    for (const auto a : c.args) line += std::wstring(a) + L" ";
    EXPECT_EQ(read(c.args).mode, c.mode) << std::string(line.begin(), line.end());
  }
}

TEST(CommandLine, FieldsPortsAndLaterValues) {
  auto plan = read({L"--host", L"phone.local"});
  EXPECT_EQ(plan.options.host, L"phone.local");
  EXPECT_EQ(plan.options.port, L"47800");
  EXPECT_FALSE(plan.options.tls);

  plan = read({L"--host", L"h", L"--pair"});
  EXPECT_EQ(plan.options.port, L"47801");
  EXPECT_TRUE(plan.options.tls);
  EXPECT_TRUE(plan.options.pair);

  // A value is the next argument even when it looks like an option; a repeated option keeps the later value.
  plan = read({L"--host", L"--tls", L"--port", L"99", L"--seconds", L"3", L"--seconds", L"7", L"--csv", L"a.csv",
               L"--gpu", L"Card", L"--software", L"--stall-decoder", L"250"});
  ASSERT_EQ(plan.mode, StartMode::phone);
  EXPECT_EQ(plan.options.host, L"--tls");
  EXPECT_FALSE(plan.options.tls);
  EXPECT_EQ(plan.options.port, L"99");
  EXPECT_EQ(plan.options.seconds, 7u);
  EXPECT_EQ(plan.options.csv_path, L"a.csv");
  EXPECT_EQ(plan.options.gpu, L"Card");
  EXPECT_TRUE(plan.options.software);
  EXPECT_EQ(plan.options.stall_decoder_ms, 250u);

  plan = read({L"--tls", L"--render-waiting", L"dir"});
  EXPECT_EQ(plan.render_folder, L"dir");
}

TEST(CommandLine, EventsActAtOnceEvenBeforeAFaultyArgument) {
  int events = 0;
  EXPECT_EQ(read({L"--events", L"--nonsense"}, &events).mode, StartMode::usage);
  EXPECT_EQ(events, 1);
  events = 0;
  EXPECT_EQ(read({L"--nonsense", L"--events"}, &events).mode, StartMode::usage);
  EXPECT_EQ(events, 0) << "parsing stops at the first faulty argument";
  events = 0;
  EXPECT_EQ(read({L"--events", L"--tls", L"--events"}, &events).mode, StartMode::phone);
  EXPECT_EQ(events, 1) << "one stdin reader, however often the option is given";
}

}  // namespace
}  // namespace olvo::feeder
