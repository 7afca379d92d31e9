// A stand-in for olvo-feeder in the helper program's tests, placed beside the helper there as
// olvo-feeder.exe. It writes down what the helper tells it and says what the test asks it to:
// - at start it appends "start PID ARGS" to "feeder.commands" in its folder, and each line that arrives on
//   its stdin as "PID LINE";
// - "quit" and "quit unpaired PIN" end it with 0, unless it was told to ignore them;
// - it carries out the lines of "feeder.startup" (read once at start) and every line that is appended to
//   "feeder.control" while it runs:  say TEXT (TEXT and a line feed on stdout), ignore-quit, exit N,
//   preview-pattern N (N pictures of the feeder's moving test pattern into the preview section, five a second
//   while the helper's last preview command was "preview 1", as the feeder writes the phone's pictures).
// End of stdin does not end it, as with the real feeder.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shared/pictures/nv12_pictures.h"
#include "shared/sections/preview_layout.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

namespace {

std::wstring folder;
std::atomic<bool> ignore_quit{false};
std::atomic<unsigned> preview_pictures{0};
std::atomic<bool> preview_wanted{false};
DWORD pid = 0;

std::string narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

void say(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void note(const std::string& line) {
  const std::wstring path = folder + L"\\feeder.commands";
  HANDLE file =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void carry_out(const std::string& line) {
  if (line.rfind("say ", 0) == 0) {
    say(std::string_view(line).substr(4));
  } else if (line == "ignore-quit") {
    ignore_quit = true;
  } else if (line.rfind("preview-pattern ", 0) == 0) {
    preview_pictures = static_cast<unsigned>(std::strtoul(line.c_str() + 16, nullptr, 10));
  } else if (line.rfind("exit ", 0) == 0) {
    ExitProcess(static_cast<UINT>(std::strtoul(line.c_str() + 5, nullptr, 10)));
  }
}

std::string read_all(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void read_commands() {
  std::string line;
  char block[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), block, sizeof block, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      if (block[i] != '\n') {
        line.push_back(block[i]);
        continue;
      }
      note(std::to_string(pid) + " " + line);
      if (line == "preview 1" || line == "preview 0") preview_wanted = line.back() == '1';
      if ((line == "quit" || line.rfind("quit unpaired ", 0) == 0) && !ignore_quit) ExitProcess(0);
      line.clear();
    }
  }
}

// The section under the name and layout that the feeder's preview writer uses, with a 1280x720 test pattern
// reduced to the preview's size.
void write_preview_pattern() {
  olvo::UniqueHandle mapping;
  olvo::UniqueView view;
  std::optional<olvo::PreviewSectionWriter> writer;
  constexpr std::uint32_t kWidth = 1280;
  constexpr std::uint32_t kHeight = 720;
  std::vector<std::uint8_t> frame(olvo::nv12_bytes(kWidth, kHeight));
  for (std::uint64_t counter = 0;; Sleep(200)) {
    if (preview_pictures == 0 || !preview_wanted) continue;
    if (!view) {
      mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       static_cast<DWORD>(olvo::PreviewLayout::kSectionSize),
                                       olvo::PreviewLayout::kSectionName));
      if (!mapping) continue;
      view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                               olvo::PreviewLayout::kSectionSize));
      if (!view) continue;
      const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.get()),
                                          olvo::PreviewLayout::kSectionSize);
      olvo::PreviewSectionWriter::initialize(bytes);
      writer = olvo::PreviewSectionWriter::attach(bytes);
    }
    olvo::nv12::test_pattern(frame, kWidth, kHeight, counter++);
    const olvo::nv12::Planes planes = olvo::nv12::packed_planes(frame, kWidth, kHeight);
    if (olvo::nv12::render_preview(planes, false, writer->begin_write())) writer->commit(false);
    --preview_pictures;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  pid = GetCurrentProcessId();
  wchar_t path[MAX_PATH] = {};
  const DWORD chars = GetModuleFileNameW(nullptr, path, MAX_PATH);
  folder.assign(path, chars);
  folder.resize(folder.rfind(L'\\'));

  // Lines appended to the control file once "start" is noted are carried out: its length is taken first.
  const std::wstring control = folder + L"\\feeder.control";
  std::size_t done = read_all(control).size();

  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + narrow(argv[i]);
  note("start " + std::to_string(pid) + " " + args);
  say("args " + args);
  say("pid " + std::to_string(pid));
  std::istringstream startup(read_all(folder + L"\\feeder.startup"));
  for (std::string line; std::getline(startup, line);) carry_out(line);

  std::thread(read_commands).detach();
  std::thread(write_preview_pattern).detach();
  for (;;) {
    Sleep(20);
    const std::string text = read_all(control);
    std::size_t end = 0;
    while ((end = text.find('\n', done)) != std::string::npos) {
      carry_out(text.substr(done, end - done));
      done = end + 1;
    }
  }
}
