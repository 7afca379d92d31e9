#pragma once
// Test support: runs one of the project's programs as its own process, its output on a pipe, and reads that
// output line by line or whole. Every read ends once the program does; a test that failed early leaves no
// child behind.
#include <windows.h>

#include <string>

#include "shared/unique_handle.h"

namespace olvo::feeder::test_support {

class ChildProcess {
 public:
  enum class Errors { inherited, on_output };

  // program: the executable's path; arguments: e.g. L"camera --frames 10".
  ChildProcess(const std::wstring& program, const std::wstring& arguments, Errors errors) {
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
    startup.hStdError = errors == Errors::on_output ? write_end : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
      return;
    }
    process_.reset(info.hProcess);
    CloseHandle(info.hThread);
  }

  ~ChildProcess() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.get(), 99);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return static_cast<bool>(process_); }

  // The next line without its line feed; empty at the end of the output.
  std::string line() {
    std::string text;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(output_.get(), &c, 1, &got, nullptr) && got == 1) {
      if (c == '\n') return text;
      if (c != '\r') text += c;
    }
    return text;
  }

  // Reads until `text` has appeared in `output` (true) or the output ends.
  bool wait_for(const std::string& text, std::string& output) {
    char c = 0;
    DWORD got = 0;
    while (output.find(text) == std::string::npos) {
      if (!ReadFile(output_.get(), &c, 1, &got, nullptr) || got == 0) return false;
      output += c;
    }
    return true;
  }

  // Appends the rest of the output to `output` and returns the exit code.
  DWORD finish(std::string& output) {
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(output_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
      output.append(buffer, got);
    return exit_code();
  }

  // Reads to the end of the output line by line and returns the exit code; `rest` gets the remaining lines.
  DWORD finish_lines(std::string* rest = nullptr) {
    for (std::string l = line(); !l.empty(); l = line()) {
      if (rest) *rest += l + "\n";
    }
    return exit_code();
  }

 private:
  DWORD exit_code() {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  olvo::UniqueHandle output_;
  olvo::UniqueHandle process_;
};

// olvo-section-reader: the camera library's or the app window's side of a section. It bounds its own run
// time.
class SectionReaderProcess : public ChildProcess {
 public:
  explicit SectionReaderProcess(const std::wstring& arguments)
      : ChildProcess(OLVO_SECTION_READER, arguments, Errors::inherited) {}
};

}  // namespace olvo::feeder::test_support
