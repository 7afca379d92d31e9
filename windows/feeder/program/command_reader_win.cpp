#include <windows.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "feeder/program/command_reader_win.h"
#include "feeder/base/output_sink.h"

namespace olvo::feeder {

void read_commands(HANDLE input, CommandState& state) {
  CommandLines lines;
  char block[256];
  for (;;) {
    DWORD got = 0;
    // End of input (the helper closed its end) or a read error ends the reader quietly; an unfinished last
    // line is never carried out.
    if (!ReadFile(input, block, sizeof block, &got, nullptr) || got == 0) return;
    lines.feed(std::string_view(block, got), [&](const Command& command) { state.carry_out(command); });
  }
}

void start_command_reader() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_PIPE) return;
  try {
    // The thread keeps its own copy of the handle and never closes it.
    auto handle = std::make_unique<HANDLE>(input);
    std::thread([handle = std::move(handle)] {
      try {
        read_commands(*handle, command_state());
      } catch (...) {
        // Nothing leaves the thread; the feeder goes on without commands.
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Without the reader the feeder still stops on console events, at its deadline or with its job.
    standard_error().write(std::string("cannot read commands from stdin: ") + e.what() + "\n");
  }
}

}  // namespace olvo::feeder
