/*
 * Runs a table of command lines through the parser: the empty line, the two accepted texts, and
 * near misses that must all give usage.
 */
#include "helper/program/helper_command_line.h"

#include <gtest/gtest.h>

namespace olvo::helper {
namespace {

TEST(HelperCommandLine, OnlyTheTwoLogOnTextsExactly) {
  struct Case {
    const wchar_t* line;
    HelperStart start;
  };
  // The near misses differ by little, such as a space at either end, a doubled space, other case
  // or added quotes, so a parser that trims or splits would fail here.
  const Case cases[] = {
      {L"", HelperStart::run},
      {L"--autostart on", HelperStart::autostart_on},
      {L"--autostart off", HelperStart::autostart_off},
      {L"--autostart on ", HelperStart::usage},
      {L" --autostart on", HelperStart::usage},
      {L"--autostart  on", HelperStart::usage},
      {L"--AUTOSTART on", HelperStart::usage},
      {L"--autostart ON", HelperStart::usage},
      {L"--autostart", HelperStart::usage},
      {L"--autostart of", HelperStart::usage},
      {L"-autostart on", HelperStart::usage},
      {L"--autostart=on", HelperStart::usage},
      {L"\"--autostart on\"", HelperStart::usage},
      {L" ", HelperStart::usage},
      {L"--tls", HelperStart::usage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_helper_command_line(c.line), c.start)
        << '"' << testing::PrintToString(std::wstring(c.line)) << '"';
  }
}

}  // namespace
}  // namespace olvo::helper
