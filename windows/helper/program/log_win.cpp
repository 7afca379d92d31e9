#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "helper/program/log.h"

namespace olvo::helper {
namespace {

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
    : Log(log_path_under(local_app_data), make_log_file(LogWriters::this_process), &system_local_clock()) {}

}  // namespace olvo::helper
