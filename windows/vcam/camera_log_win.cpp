#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "vcam/camera_log.h"

namespace olvo::vcam {

namespace {

constexpr DWORD kPathChars = 260;

// The host program's file name, read once per process.
const std::wstring& process_name() {
  static const std::wstring name = [] {
    wchar_t path[kPathChars] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, kPathChars);
    if (n == 0) return std::wstring();
    return std::wstring(file_name_of(std::wstring_view(path, n < kPathChars ? n : kPathChars - 1)));
  }();
  return name;
}

struct LogFiles {
  std::mutex lock;
  bool expanded = false;
  std::wstring log_path;
  std::wstring rotated_path;
};

LogFiles& log_files() {
  static LogFiles files;
  return files;
}

HANDLE open_log_file(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Renames through the open handle, so that no other writer can slip in between the size check and the rename.
bool rename_open_file(HANDLE file, const std::wstring& new_path) {
  const std::size_t name_bytes = new_path.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> storage(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, new_path.data(), name_bytes);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(storage.size())) != FALSE;
}

}  // namespace

std::wstring expand_path(const wchar_t* path_template) noexcept {
  try {
    wchar_t buffer[kPathChars] = {};
    const DWORD n = ExpandEnvironmentStringsW(path_template, buffer, kPathChars);
    // n counts the terminating null: a path of more than 259 characters does not fit.
    if (n == 0 || n > kPathChars) return {};
    return std::wstring(buffer);
  } catch (...) {
    return {};
  }
}

void append_log_file(const std::wstring& log_path, const std::wstring& rotated_path, std::uint64_t limit,
                     std::span<const char> bytes) noexcept {
  try {
    if (log_path.empty() || rotated_path.empty() || bytes.size() > 0xFFFFFFFFu) return;
    HANDLE file = open_log_file(log_path, FILE_APPEND_DATA | DELETE);
    if (file != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER size{};
      if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) >= limit &&
          rename_open_file(file, rotated_path)) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
      }
    }
    if (file == INVALID_HANDLE_VALUE) file = open_log_file(log_path, FILE_APPEND_DATA);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  } catch (...) {
  }
}

void write_log_line(std::wstring_view message) noexcept {
  try {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::wstring line = format_log_line(
        {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds},
        GetCurrentProcessId(), process_name(), message);
    OutputDebugStringW(line.c_str());

    const int length = static_cast<int>(line.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, line.data(), length, bytes.data(), n, nullptr, nullptr) <= 0) return;

    LogFiles& files = log_files();
    const std::lock_guard lock(files.lock);
    if (!files.expanded) {
      files.log_path = expand_path(kLogPathTemplate);
      files.rotated_path = expand_path(kRotatedLogPathTemplate);
      files.expanded = true;
    }
    append_log_file(files.log_path, files.rotated_path, kLogRotationBytes, bytes);
  } catch (...) {
  }
}

}  // namespace olvo::vcam
