// The browser road's olvo-feeder.exe: olvo-helper starts it as it starts the feeder, and it runs the real
// olvo-feeder (feeder\olvo-feeder.exe beside it) with the helper's arguments, unchanged: the feeder decodes
// on the GPU as the helper starts it (Wine 10's H.264 decoder is D3D11-aware). The feeder reads the helper's
// stdin directly; what it writes goes to the helper unchanged and is also appended to "feeder.out" beside
// this program, so that the test can compare the page with what the feeder really said (its pairing URI). It
// ends with the feeder's exit code; the feeder ends with it, through a job of its own.
#include <windows.h>

#include <string>

#include "shared/unique_handle.h"

namespace {

std::wstring folder_of_this_program() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD chars = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(chars);
  return path.substr(0, path.rfind(L'\\'));
}

// The command line after the program's own name, as the helper wrote it.
std::wstring arguments() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (*line == L' ' && !quoted) break;
  }
  return line;
}

void write_all(HANDLE to, const char* bytes, DWORD count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(to, bytes, count, &written, nullptr) || written == 0) return;
    bytes += written;
    count -= written;
  }
}

}  // namespace

int wmain() {
  const std::wstring folder = folder_of_this_program();
  const std::wstring program = folder + L"\\feeder\\olvo-feeder.exe";
  std::wstring command_line = L"\"" + program + L"\"" + arguments();

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return 1;
  olvo::UniqueHandle output_read(read_raw);
  olvo::UniqueHandle output_write(write_raw);
  SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0);

  olvo::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output_write.get();
  startup.hStdError = output_write.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &info)) {
    return 1;
  }
  const olvo::UniqueHandle process(info.hProcess);
  const olvo::UniqueHandle thread(info.hThread);
  // Inside the helper's job already; a job of our own as well, in case this program is ended alone.
  if (job) AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  output_write.reset();

  const olvo::UniqueHandle copy(CreateFileW((folder + L"\\feeder.out").c_str(), FILE_APPEND_DATA,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char block[4096];
  DWORD got = 0;
  while (ReadFile(output_read.get(), block, sizeof block, &got, nullptr) && got > 0) {
    if (copy) write_all(copy.get(), block, got);
    write_all(out, block, got);
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}
