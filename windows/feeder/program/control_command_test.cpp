#include "feeder/program/control_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvo::feeder {
namespace {

const std::string kPinHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST(ParseCommand, AcceptedLines) {
  auto preview_on = parse_command("preview 1");
  ASSERT_TRUE(preview_on);
  EXPECT_TRUE(std::get<PreviewCommand>(*preview_on).on);
  EXPECT_FALSE(std::get<PreviewCommand>(*parse_command("preview 0")).on);
  EXPECT_FALSE(std::get<QuitCommand>(*parse_command("quit")).has_pin);

  const auto unpaired = parse_command("quit unpaired " + kPinHex);
  ASSERT_TRUE(unpaired);
  const auto& quit = std::get<QuitCommand>(*unpaired);
  EXPECT_TRUE(quit.has_pin);
  EXPECT_EQ(quit.pin[0], 0x00);
  EXPECT_EQ(quit.pin[1], 0x11);
  EXPECT_EQ(quit.pin[10], 0xAA);
  EXPECT_EQ(quit.pin[31], 0xFF);

  struct SetCase {
    const char* line;
    SetCommand want;
  } sets[] = {{"set 1 65535", {1, 65535}}, {"set 01 2", {1, 2}}, {"set 3 0007", {3, 7}}};
  for (const auto& c : sets) {
    const auto command = parse_command(c.line);
    ASSERT_TRUE(command) << c.line;
    EXPECT_EQ(std::get<SetCommand>(*command), c.want) << c.line;
  }
}

TEST(ParseCommand, IgnoredLines) {
  const std::string ignored[] = {
      "",
      "Preview 1",
      "preview 2",
      "preview 1 ",
      "quit ",
      "quit\r",
      "quit unpaired " + kPinHex.substr(1),   // 63 digits
      "quit unpaired " + kPinHex + "0",       // 65 digits
      "quit unpaired g" + kPinHex.substr(1),  // a letter that is no hex digit
      "quit unpaired ",
      "set 0 1",
      "set 1 65536",
      "set 1  2",
      "set +1 2",
      "set 1 2 ",
      "set 1",
      "set ",
      "set",
      "set 99999999999999999999 1",
  };
  for (const auto& line : ignored) EXPECT_FALSE(parse_command(line)) << '"' << line << '"';
}

TEST(CommandLines, LinesUpToNinetySixBytesAreParsedLongerOnesIgnoredWhole) {
  std::vector<Command> got;
  const auto run = [&](const Command& c) { got.push_back(c); };
  CommandLines lines;
  const std::string set96 = "set 1 " + std::string(89, '0') + "7";  // 96 bytes
  ASSERT_EQ(set96.size(), 96u);
  lines.feed(set96 + "\n", run);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<SetCommand>(got[0]), (SetCommand{1, 7}));

  got.clear();
  const std::string set97 = "set 1 " + std::string(90, '0') + "7";
  lines.feed(set97 + "\npreview 1\n", run);  // the long line is dropped, the next one works
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::get<PreviewCommand>(got[0]).on);
}

TEST(CommandLines, LineSplitAcrossBlocksAndUnfinishedLastLine) {
  std::vector<Command> got;
  const auto run = [&](const Command& c) { got.push_back(c); };
  CommandLines lines;
  lines.feed("prev", run);
  lines.feed("iew 1\nqu", run);
  lines.feed("it", run);  // no line feed: not carried out
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PreviewCommand>(got[0]));
}

TEST(CommandState, SetQueueKeepsTheFirstSixteenInOrder) {
  CommandState state;
  for (std::uint16_t i = 1; i <= 17; ++i) state.carry_out(SetCommand{i, static_cast<std::uint16_t>(100 + i)});
  for (std::uint16_t i = 1; i <= 16; ++i) {
    const auto entry = state.settings().pop();
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (SetCommand{i, static_cast<std::uint16_t>(100 + i)}));
  }
  EXPECT_FALSE(state.settings().pop());
  state.carry_out(SetCommand{9, 9});  // room again after draining, across the ring's end
  EXPECT_EQ(state.settings().pop(), (SetCommand{9, 9}));
}

TEST(CommandState, QuitStaysSetAndTheLastCommandWins) {
  CommandState state;
  EXPECT_FALSE(state.quit_requested());
  state.carry_out(*parse_command("quit unpaired " + kPinHex));
  state.carry_out(*parse_command("quit"));
  EXPECT_TRUE(state.quit_requested());
  EXPECT_FALSE(state.quit_request().has_pin);
  state.carry_out(*parse_command("preview 1"));
  state.carry_out(*parse_command("preview 1"));
  EXPECT_TRUE(state.preview_wanted());
  state.carry_out(*parse_command("preview 0"));
  EXPECT_FALSE(state.preview_wanted());
}

}  // namespace
}  // namespace olvo::feeder
