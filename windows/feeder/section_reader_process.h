#pragma once
// Test support: runs olvo-section-reader (the camera library's or the app window's side of a section) as its
// own process and reads its report line by line. Every read ends: the reader bounds its own run time.
#include <windows.h>

#include <string>

#include "shared/unique_handle.h"

namespace olvo::feeder::test_support {

class SectionReaderProcess {
 public:
  // arguments: e.g. L"camera --frames 10"
  explicit SectionReaderProcess(const std::wstring& arguments) {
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
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" OLVO_SECTION_READER L"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
      return;
    }
    process_.reset(info.hProcess);
    CloseHandle(info.hThread);
  }

  ~SectionReaderProcess() {
    // A test that failed early leaves no reader of its own behind.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.get(), 1);
  }
  SectionReaderProcess(const SectionReaderProcess&) = delete;
  SectionReaderProcess& operator=(const SectionReaderProcess&) = delete;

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

  // Reads to the end of the output and returns the exit code; `rest` gets the remaining lines.
  DWORD finish(std::string* rest = nullptr) {
    for (std::string l = line(); !l.empty(); l = line()) {
      if (rest) *rest += l + "\n";
    }
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  olvo::UniqueHandle output_;
  olvo::UniqueHandle process_;
};

}  // namespace olvo::feeder::test_support
