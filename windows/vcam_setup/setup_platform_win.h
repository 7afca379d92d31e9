#pragma once

// The real machine for olvo-vcam: one Win32, registry, service-manager or Media Foundation call per
// operation.

#include <windows.h>
#include <wrl/client.h>

#include "shared/unique_resource.h"
#include "vcam/mf_declarations.h"
#include "vcam_setup/setup_platform.h"

namespace olvo::setup {

// Releasing gives back one reference to the library; Windows unloads it when the process holds no
// more.
struct ModuleTraits {
  using value_type = HMODULE;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept { FreeLibrary(v); }
};
using UniqueModule = UniqueResource<ModuleTraits>;

// Service-manager and service handles share this type. Both must be closed with
// CloseServiceHandle, not with the CloseHandle used for processes and tokens.
struct ServiceHandleTraits {
  using value_type = SC_HANDLE;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept { CloseServiceHandle(v); }
};
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;

// Stands outside Platform, so a fake platform does not answer for it.
bool is_elevated();

// The HRESULT of the last Win32 error; E_FAIL when the failed call left none.
Hresult last_error_hresult();

// Whether the process ended within `ms`: false while it runs and when it cannot be waited on.
bool process_ended(HANDLE process, std::uint32_t ms);

class WinPlatform : public Platform {
 public:
  WinPlatform() = default;
  ~WinPlatform() override;

  void out(std::wstring_view text) override;
  void err(std::wstring_view text) override;
  std::wstring environment_variable(std::wstring_view name) override;
  std::filesystem::path exe_directory() override;
  bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) override;
  Probe file_exists(const std::filesystem::path& file) override;
  std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder,
                                                    std::uint32_t& error) override;
  Hresult create_directories(const std::filesystem::path& folder) override;
  std::uint32_t delete_file(const std::filesystem::path& file) override;
  std::uint32_t move_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::uint32_t copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void schedule_delete(const std::filesystem::path& file) override;
  void remove_directory(const std::filesystem::path& folder) override;
  Hresult set_folder_access(const std::filesystem::path& folder, std::wstring_view sddl) override;
  std::uint64_t tick_count_ms() override;
  void sleep_ms(std::uint32_t ms) override;
  std::optional<std::filesystem::path> registered_dll_path() override;
  Hresult call_dll_export(const std::filesystem::path& library, const char* name) override;
  Hresult create_camera(std::wstring_view friendly_name, std::wstring_view source_id) override;
  Hresult start_camera() override;
  Hresult remove_camera() override;
  void release_camera() override;
  std::unique_ptr<ServiceManager> open_service_manager(std::uint32_t& error) override;

 private:
  UniqueModule sensor_group_;  // mfsensorgroup.dll, loaded on first use and kept while a camera may live
  // Declared after sensor_group_ on purpose of order: members are destroyed in reverse, and the
  // interface must be released while the library holding its code is loaded.
  Microsoft::WRL::ComPtr<vcam::IMFVirtualCamera> camera_;
};

}  // namespace olvo::setup
