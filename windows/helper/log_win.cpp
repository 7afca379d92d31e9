#include <windows.h>
// After windows.h:
#include <share.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

#include "helper/log.h"

namespace olvo::helper {
namespace {

class WinLogSystem final : public LogSystem {
 public:
  ~WinLogSystem() override { close(); }

  std::optional<std::int64_t> open(const std::wstring& path) override {
    close();
    // Other processes may read the log while the helper writes it, but never write into it.
    file_ = _wfsopen(path.c_str(), L"ab", _SH_DENYWR);
    if (file_ == nullptr) return std::nullopt;
    if (_fseeki64(file_, 0, SEEK_END) != 0) return std::int64_t{0};
    const std::int64_t size = _ftelli64(file_);
    return size < 0 ? 0 : size;
  }

  void close() override {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  void append(std::string_view bytes) override {
    if (file_ == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
  }

  bool move_replacing(const std::wstring& from, const std::wstring& to) override {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }

  LocalTime local_time() override {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  }

 private:
  std::FILE* file_ = nullptr;
};

std::wstring log_path_under(std::wstring_view local_app_data) {
  if (local_app_data.empty()) return {};
  const std::wstring folder = std::wstring(local_app_data) + L"\\Olvo\\logs";
  // An existing folder is fine; a folder that cannot be made shows as a file that cannot be opened.
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder + L"\\helper.log";
}

std::wstring local_app_data_folder() {
  PWSTR folder = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder)) &&
      folder != nullptr) {
    result = folder;
  }
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

Log::Log() : Log(local_app_data_folder()) {}

Log::Log(std::wstring_view local_app_data)
    : Log(log_path_under(local_app_data), std::make_unique<WinLogSystem>()) {}

}  // namespace olvo::helper
