#include "feeder/base/event_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace olvo::feeder {
namespace {

class RecordingSink : public OutputSink {
 public:
  void write(std::string_view text) override { writes.emplace_back(text); }
  std::vector<std::string> writes;
};

TEST(EventLine, FieldlessEventIsPrefixObjectAndOneLineFeed) {
  EXPECT_EQ(event_line("searching", {}), "@olvo {\"event\":\"searching\"}\n");
}

TEST(EventLine, FieldsFollowInOrderWithoutBlanks) {
  const EventField fields[] = {{"fps", json_double(29.971)}, {"camera", json_bool(true)}};
  EXPECT_EQ(event_line("stats", fields), "@olvo {\"event\":\"stats\",\"fps\":29.97,\"camera\":true}\n");
}

TEST(EventLine, OutsideTextCannotEndTheLineAndStaysValidJson) {
  const std::string name =
      "A\"B\\C\x01"
      "D\nE\x7F\xC3\xA7/";
  const EventField fields[] = {
      {"name", json_quote(name)}, {"model", json_quote("")}, {"app", json_quote("1.0")}};
  const std::string line = event_line("phone", fields);
  EXPECT_EQ(line,
            "@olvo {\"event\":\"phone\",\"name\":\"A\\\"B\\\\C\\u0001D\\u000aE\x7F\xC3\xA7/\",\"model\":\"\","
            "\"app\":\"1.0\"}\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto object = nlohmann::ordered_json::parse(line.substr(6));
  EXPECT_EQ(object.begin().key(), "event");
  EXPECT_EQ(object.at("name").get<std::string>(), name);
}

TEST(EventLine, OutsideTextsLoseTheirControlCharacters) {
  EXPECT_EQ(json_quote_outside("a\nb\"c"),
            "\"a\xEF\xBF\xBD"
            "b\\\"c\"");
  EXPECT_EQ(json_quote_outside(L"x\u0085y"), "\"x\xEF\xBF\xBDy\"");
  EXPECT_EQ(json_quote(std::wstring_view(L"PC \u015F\n")),
            "\"PC \xC5\x9F\\u000a\"");  // a PC text: UTF-8, escaped
}

TEST(EventLine, ValueHelpers) {
  EXPECT_EQ(json_double(std::numeric_limits<double>::infinity()), "0");
  EXPECT_EQ(json_double(std::nan("")), "0");
  EXPECT_EQ(json_double(0.0), "0.00");
  EXPECT_EQ(json_double(30.0), "30.00");
  EXPECT_EQ(json_bool(false), "false");
  EXPECT_EQ(json_uint(0), "0");
  EXPECT_EQ(json_uint(18446744073709551615u), "18446744073709551615");
  const std::uint16_t options[] = {1, 2, 30};
  EXPECT_EQ(json_choice<std::uint16_t>(2, options), "{\"current\":2,\"options\":[1,2,30]}");
}

TEST(EventLine, SettingsReportOnlyChoicesOfTheThreeKnownIds) {
  using v1::SettingChoice;
  struct Case {
    const char* name;
    v1::Settings settings;
    const char* line;
  } cases[] = {
      {"no entries",
       {},
       "@olvo {\"event\":\"settings\",\"camera\":null,\"capture\":null,\"orientation\":null}\n"},
      {"choices in any order, a switch under a known id and an unknown id left out",
       {{{3, SettingChoice{{0, 1, 2}, 2}},
         {1, SettingChoice{{1, 0}, 0}},
         {2, true},
         {9, SettingChoice{{1}, 1}}}},
       "@olvo {\"event\":\"settings\",\"camera\":{\"current\":0,\"options\":[1,0]},\"capture\":null,"
       "\"orientation\":{\"current\":2,\"options\":[0,1,2]}}\n"},
  };
  for (const auto& c : cases) {
    const auto fields = settings_fields(c.settings);
    EXPECT_EQ(event_line("settings", fields), c.line) << c.name;
  }
}

TEST(EventLines, NothingUntilEnabledThenOneWritePerLine) {
  RecordingSink sink;
  EventLines events(sink);
  events.emit("already_running", {});
  EXPECT_TRUE(sink.writes.empty());
  events.enable();
  const EventField fields[] = {{"reason", json_uint(2)}};
  events.emit("bye", fields);
  events.emit("searching", {});
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[0], "@olvo {\"event\":\"bye\",\"reason\":2}\n");
}

}  // namespace
}  // namespace olvo::feeder
