#include "feeder/program/command_reader_win.h"

#include <gtest/gtest.h>

#include <string>

namespace olvo::feeder {
namespace {

TEST(ReadCommands, CarriesOutWholeLinesUntilEndOfInput) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  // More than one 256-byte block, and a last "quit" without its line feed.
  std::string input;
  for (int i = 0; i < 40; ++i) input += "bogus\n";
  input += "preview 1\nset 2 3\nquit";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &written, nullptr));
  CloseHandle(write_end);

  CommandState state;
  read_commands(read_end, state);  // returns at end of input
  CloseHandle(read_end);
  EXPECT_TRUE(state.preview_wanted());
  EXPECT_EQ(state.settings().pop(), (SetCommand{2, 3}));
  EXPECT_FALSE(state.quit_requested());
}

}  // namespace
}  // namespace olvo::feeder
