#include <windows.h>
// After windows.h:
#include <share.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "shared/rotating_log.h"
#include "shared/unique_handle.h"

namespace olvo {
namespace {

class SystemLocalClock final : public LocalClock {
 public:
  LocalTime local_time() override {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  }
};

// This process's own log: a C stream opened "ab" (no newline translation) that other processes may read but
// not write. Holding no delete access keeps it readable for every reader; the rename therefore waits until
// the stream is closed.
class PrivateLogFile final : public LogFile {
 public:
  ~PrivateLogFile() override { close(); }

  std::optional<std::uint64_t> open(const std::wstring& path) override {
    close();
    file_ = _wfsopen(path.c_str(), L"ab", _SH_DENYWR);
    if (file_ == nullptr) return std::nullopt;
    path_ = path;
    if (_fseeki64(file_, 0, SEEK_END) != 0) return std::uint64_t{0};
    const std::int64_t size = _ftelli64(file_);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
  }

  bool move_aside(const std::wstring& to) override {
    close();
    return MoveFileExW(path_.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }

  void append(std::string_view bytes) override {
    if (file_ == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
  }

  void close() override {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::FILE* file_ = nullptr;
  std::wstring path_;
};

// A log that several processes append to: every sharing allowed, so that readers and the other writers never
// block it.
class SharedLogFile final : public LogFile {
 public:
  std::optional<std::uint64_t> open(const std::wstring& path) override {
    // Delete access lets the full file be renamed through this handle; a writer without the right to delete
    // still appends.
    file_.reset(open_for(path, FILE_APPEND_DATA | DELETE));
    if (!file_) file_.reset(open_for(path, FILE_APPEND_DATA));
    if (!file_) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size) || size.QuadPart < 0) return std::uint64_t{0};
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // Renames through the open handle, so that no other writer can slip in between the size check and the
  // rename.
  bool move_aside(const std::wstring& to) override {
    const std::size_t name_bytes = to.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> storage(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, to.data(), name_bytes);
    const bool moved = SetFileInformationByHandle(file_.get(), FileRenameInfo, info,
                                                  static_cast<DWORD>(storage.size())) != FALSE;
    close();
    return moved;
  }

  void append(std::string_view bytes) override {
    if (!file_ || bytes.size() > 0xFFFFFFFFu) return;
    DWORD written = 0;
    WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

  void close() override { file_.reset(); }

 private:
  static HANDLE open_for(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  UniqueHandle file_;
};

}  // namespace

LocalClock& system_local_clock() {
  static SystemLocalClock clock;
  return clock;
}

std::unique_ptr<LogFile> make_log_file(LogWriters writers) {
  if (writers == LogWriters::many_processes) return std::make_unique<SharedLogFile>();
  return std::make_unique<PrivateLogFile>();
}

}  // namespace olvo
