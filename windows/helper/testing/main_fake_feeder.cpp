// A stand-in for olvo-feeder in the helper's tests: the tests place it beside themselves as olvo-feeder.exe.
// It reports how it was started, then carries out one command per stdin line and writes what it is told:
//   say TEXT       TEXT and a line feed, in one write
//   part TEXT      TEXT alone (no line feed)
//   err TEXT       TEXT and a line feed on stderr
//   hex XX..       the bytes given in hex, in one write
//   fill N         N digits and a line feed, in one write
//   flood N        N lines "line 1".."line N", each in one write
//   event JSON     the line that olvo-feeder writes for the event that JSON describes (nothing when unknown)
//   empty          a write of no bytes
//   ignore-quit    "quit" no longer ends it
//   quit           ends it with 0
//   exit N         ends it with N
// At the end of its input it waits 30 s and ends with 3, so that only its job ends it sooner.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/feeder_events.h"

namespace {

void write_to(DWORD which, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void say(std::string_view text) {
  write_to(STD_OUTPUT_HANDLE, std::string(text) + "\n");
}

std::string narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

bool ignore_quit = false;

void carry_out(std::string_view line) {
  const auto blank = line.find(' ');
  const std::string_view verb = line.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
  const std::string rest_text(rest);
  const auto number = static_cast<unsigned>(std::strtoul(rest_text.c_str(), nullptr, 10));
  if (verb == "say") {
    say(rest);
  } else if (verb == "part") {
    write_to(STD_OUTPUT_HANDLE, rest);
  } else if (verb == "err") {
    write_to(STD_ERROR_HANDLE, std::string(rest) + "\n");
  } else if (verb == "hex") {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::strtoul(std::string(rest.substr(i, 2)).c_str(), nullptr, 16)));
    }
    write_to(STD_OUTPUT_HANDLE, bytes);
  } else if (verb == "fill") {
    std::string bytes;
    for (unsigned i = 0; i < number; ++i) bytes.push_back(static_cast<char>('0' + i % 10));
    say(bytes);
  } else if (verb == "flood") {
    for (unsigned i = 1; i <= number; ++i) say("line " + std::to_string(i));
  } else if (verb == "event") {
    const auto event = olvo::events::read_event_line(std::string(olvo::events::kEventPrefix) + rest_text);
    if (event) write_to(STD_OUTPUT_HANDLE, olvo::events::event_line(*event));
  } else if (verb == "empty") {
    write_to(STD_OUTPUT_HANDLE, {});
  } else if (verb == "ignore-quit") {
    ignore_quit = true;
  } else if (verb == "quit") {
    if (!ignore_quit) ExitProcess(0);
  } else if (verb == "exit") {
    ExitProcess(number);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + narrow(argv[i]);
  say("args " + args);
  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  say("cwd " + narrow(folder));
  say("pid " + std::to_string(GetCurrentProcessId()));

  std::string line;
  char block[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), block, sizeof block, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      if (block[i] != '\n') {
        line.push_back(block[i]);
        continue;
      }
      carry_out(line);
      line.clear();
    }
  }
  Sleep(30000);
  return 3;
}
