#pragma once

// The machine as olvo-vcam sees it: console, environment, files, the COM registration, the virtual camera and
// the service manager. The commands (setup_commands.h) decide; an implementation of this interface only
// carries out one system call each. WinPlatform (setup_platform_win.h) is the real one; tests give a fake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::setup {

// An HRESULT, spelt without <windows.h> so that the commands build and are tested on any host.
using Hresult = std::int32_t;

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorServiceCannotAcceptCtrl = 1061;
constexpr std::uint32_t kErrorServiceNotActive = 1062;
constexpr std::uint32_t kServiceStopped = 1;
constexpr std::uint32_t kServiceStopPending = 3;

// What a Win32 error code means as an HRESULT (HRESULT_FROM_WIN32).
constexpr Hresult hresult_from_win32(std::uint32_t code) {
  return code == 0 ? 0 : static_cast<Hresult>(0x80070000u | (code & 0xFFFFu));
}

constexpr bool failed(Hresult hr) {
  return hr < 0;
}

struct ServiceStatus {
  std::uint32_t state = 0;
  std::uint32_t process_id = 0;
};

// One opened service. Destruction closes the service and its process handles.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::optional<ServiceStatus> query() = 0;
  // Sends SERVICE_CONTROL_STOP: 0 or the Win32 error.
  virtual std::uint32_t control_stop() = 0;
  // Opens the service's process for waiting; false leaves nothing to wait on.
  virtual bool open_process(std::uint32_t process_id) = 0;
  // Waits for the opened process to end: false when it is still running after `ms`.
  virtual bool wait_process(std::uint32_t ms) = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Null when the service cannot be opened for stopping and querying.
  virtual std::unique_ptr<Service> open_service(std::wstring_view name) = 0;
};

// What an existence test or a folder listing found.
struct Probe {
  bool exists = false;
  std::uint32_t error = 0;  // set when the test itself failed (not for a missing file or folder)
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual void out(std::wstring_view text) = 0;
  virtual void err(std::wstring_view text) = 0;

  // The variable's value; empty when it is missing or has 260 characters or more.
  virtual std::wstring environment_variable(std::wstring_view name) = 0;
  virtual std::filesystem::path exe_directory() = 0;
  // Both lexically normalised and compared ordinally, ignoring case.
  virtual bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) = 0;

  virtual Probe file_exists(const std::filesystem::path& file) = 0;
  // The folder's entries (full paths); error set when the listing failed for another reason than a missing
  // folder.
  virtual std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder,
                                                            std::uint32_t& error) = 0;
  virtual Hresult create_directories(const std::filesystem::path& folder) = 0;
  // Each returns 0 or the Win32 error.
  virtual std::uint32_t delete_file(const std::filesystem::path& file) = 0;
  virtual std::uint32_t move_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::uint32_t copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void schedule_delete(const std::filesystem::path& file) = 0;
  virtual void remove_directory(const std::filesystem::path& folder) = 0;
  // Sets the folder's protected access list from SDDL.
  virtual Hresult set_folder_access(const std::filesystem::path& folder, std::wstring_view sddl) = 0;

  virtual std::uint64_t tick_count_ms() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;

  // The library path that the camera's COM class is registered with.
  virtual std::optional<std::filesystem::path> registered_dll_path() = 0;
  // Loads the library by its full path and calls the named export (no arguments, HRESULT result).
  virtual Hresult call_dll_export(const std::filesystem::path& library, const char* name) = 0;

  // The system-wide virtual camera. create_camera releases a camera still held, then creates a new one.
  virtual Hresult create_camera(std::wstring_view friendly_name, std::wstring_view source_id) = 0;
  virtual Hresult start_camera() = 0;
  virtual Hresult remove_camera() = 0;
  virtual void release_camera() = 0;

  // Null with `error` set when the service manager cannot be opened.
  virtual std::unique_ptr<ServiceManager> open_service_manager(std::uint32_t& error) = 0;
};

}  // namespace olvo::setup
