/*
 * Carries out setup's operations on a live Windows machine and turns their outcomes into plain
 * values: a Win32 code, an HRESULT, an optional or a null pointer. Stopping a service goes from
 * the service manager to an opened service, whose status supplies the process id that is then
 * opened and waited on. The camera calls share one held interface pointer, so creation has to
 * succeed before starting or removing can work. Error codes come from the thread's last error, so
 * each is read before another system call can replace it.
 */
#include "vcam_setup/setup_platform_win.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>

#include "shared/unique_handle.h"
#include "shared/unique_local.h"

namespace olvo::setup {
namespace fs = std::filesystem;
using namespace olvo::vcam;
namespace {

// The class id here is the same as kCameraSourceId in setup_commands.h; the two have to stay
// equal, or the path read back would belong to another class.
constexpr wchar_t kInprocKey[] =
    L"SOFTWARE\\Classes\\CLSID\\{5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}\\InprocServer32";
constexpr DWORD kMaxRegisteredPathBytes = 65536;

// Must wrap the system call directly, because any call in between could overwrite the last error.
std::uint32_t result_of(BOOL ok) {
  return ok ? 0 : GetLastError();
}

// Holds the service handle and, once open_process succeeds, a handle to its process, so the
// process can still be waited on after the service reports that it has stopped.
class WinService final : public Service {
 public:
  explicit WinService(UniqueServiceHandle service) : service_(std::move(service)) {}

  std::optional<ServiceStatus> query() override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed)) {
      return std::nullopt;
    }
    return ServiceStatus{status.dwCurrentState, status.dwProcessId};
  }

  std::uint32_t control_stop() override {
    SERVICE_STATUS status{};
    // This only requests the stop. Codes such as 1062 (service not active) reach the caller as
    // they are, and the returned status is dropped.
    return result_of(ControlService(service_.get(), SERVICE_CONTROL_STOP, &status));
  }

  bool open_process(std::uint32_t process_id) override {
    // SYNCHRONIZE is the one right a wait needs. On failure process_ is left empty, and
    // wait_process then returns false.
    process_.reset(OpenProcess(SYNCHRONIZE, FALSE, process_id));
    return process_.valid();
  }

  bool wait_process(std::uint32_t ms) override { return process_ended(process_.get(), ms); }

 private:
  UniqueServiceHandle service_;
  UniqueHandle process_;
};

class WinServiceManager final : public ServiceManager {
 public:
  explicit WinServiceManager(UniqueServiceHandle manager) : manager_(std::move(manager)) {}

  std::unique_ptr<Service> open_service(std::wstring_view name) override {
    UniqueServiceHandle service(
        OpenServiceW(manager_.get(), std::wstring(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return nullptr;
    return std::make_unique<WinService>(std::move(service));
  }

 private:
  UniqueServiceHandle manager_;
};

// A failed FindFirstFileW returns INVALID_HANDLE_VALUE, not null, and a search handle is closed
// with FindClose, so the traits for ordinary handles do not fit.
struct FindTraits {
  using value_type = HANDLE;
  static value_type empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool is_empty(value_type v) noexcept { return v == INVALID_HANDLE_VALUE; }
  static void release(value_type v) noexcept { FindClose(v); }
};
using UniqueFind = UniqueResource<FindTraits>;

}  // namespace

Hresult last_error_hresult() {
  const DWORD error = GetLastError();
  // Not every failing call sets an error code; a failure must never read as S_OK.
  return error == 0 ? static_cast<Hresult>(E_FAIL) : hresult_from_win32(error);
}

bool process_ended(HANDLE process, std::uint32_t ms) {
  // WAIT_FAILED (no process to wait on, or no right to) says nothing about its end.
  return WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
}

bool is_elevated() {
  HANDLE raw = nullptr;
  // A token that cannot be opened or queried reads as not elevated.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated != 0;
}

WinPlatform::~WinPlatform() {
  // The camera object's code lives in mfsensorgroup.dll, so it has to be released before
  // sensor_group_ unloads that library.
  camera_.Reset();
}

void WinPlatform::out(std::wstring_view text) {
  // The precision bounds the output, since a view need not end in a null character. Passing the
  // text as an argument keeps percent signs in it literal.
  std::fwprintf(stdout, L"%.*ls", static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

void WinPlatform::err(std::wstring_view text) {
  std::fwprintf(stderr, L"%.*ls", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

std::wstring WinPlatform::environment_variable(std::wstring_view name) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(std::wstring(name).c_str(), buffer, MAX_PATH);
  // When the buffer is too small the call returns the size needed, including the terminator: 259
  // characters fit and return 259, while 260 return 261 and give an empty result.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(buffer, length);
}

fs::path WinPlatform::exe_directory() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length)).parent_path();
}

// Purely textual: C:\a\..\b.dll equals c:\B.DLL, but links and short names are not resolved.
bool WinPlatform::same_path(const fs::path& a, const fs::path& b) {
  const std::wstring na = a.lexically_normal().wstring();
  const std::wstring nb = b.lexically_normal().wstring();
  return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                              static_cast<int>(nb.size()), TRUE) == CSTR_EQUAL;
}

Probe WinPlatform::file_exists(const fs::path& file) {
  // A folder counts as existing too. Access denied gives {false, 5}, so callers can tell "not
  // there" from "could not tell".
  if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return {true, 0};
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {false, 0};
  return {false, error};
}

std::vector<fs::path> WinPlatform::list_directory(const fs::path& folder, std::uint32_t& error) {
  error = 0;
  std::vector<fs::path> entries;
  WIN32_FIND_DATAW data;
  const UniqueFind find(FindFirstFileW((folder / L"*").c_str(), &data));
  if (!find) {
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) error = e;
    return entries;
  }
  do {
    // The view points into data, which the next FindNextFileW overwrites; the pushed path holds
    // its own copy.
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back(folder / name);
  } while (FindNextFileW(find.get(), &data));
  return entries;
}

Hresult WinPlatform::create_directories(const fs::path& folder) {
  // Creates missing parent folders as well, and returns its error code directly instead of through
  // the last error.
  const int result = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) return 0;
  return hresult_from_win32(static_cast<std::uint32_t>(result));
}

std::uint32_t WinPlatform::delete_file(const fs::path& file) {
  return result_of(DeleteFileW(file.c_str()));
}

std::uint32_t WinPlatform::move_file(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
  return result_of(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

std::uint32_t WinPlatform::copy_file(const fs::path& from, const fs::path& to) {
  return result_of(CopyFileW(from.c_str(), to.c_str(), FALSE));
}

void WinPlatform::schedule_delete(const fs::path& file) {
  // A null target with this flag means deletion at the next restart.
  MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void WinPlatform::remove_directory(const fs::path& folder) {
  // Removes only an empty folder; one that still has entries stays, and the result is ignored.
  RemoveDirectoryW(folder.c_str());
}

Hresult WinPlatform::set_folder_access(const fs::path& folder, std::wstring_view sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(std::wstring(sddl).c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    return last_error_hresult();
  }
  // dacl will point into this descriptor's memory, so the descriptor must stay held until the
  // access list has been applied.
  const UniqueLocal descriptor(raw);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) return last_error_hresult();
  // SetNamedSecurityInfoW takes a non-const name, hence the mutable copy.
  std::wstring name = folder.wstring();
  const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, dacl, nullptr);
  return hresult_from_win32(result);
}

std::uint64_t WinPlatform::tick_count_ms() {
  return GetTickCount64();
}

void WinPlatform::sleep_ms(std::uint32_t ms) {
  Sleep(ms);
}

std::optional<fs::path> WinPlatform::registered_dll_path() {
  DWORD size = 0;
  // The first call only asks for the size in bytes, terminator included.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kInprocKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < 2 || size > kMaxRegisteredPathBytes) {
    return std::nullopt;
  }
  // The spare zeroed element guarantees that the search for a terminator below succeeds. For
  // C:\a.dll the size is 18 bytes, giving 10 elements, and the text is then cut to 8. A value that
  // grew between the two calls makes the second one fail, which gives no path.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kInprocKey, nullptr, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(text.find(L'\0'));
  return fs::path(text);
}

Hresult WinPlatform::call_dll_export(const fs::path& library, const char* name) {
  // The library's own folder serves its dependencies.
  const UniqueModule module(LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) return last_error_hresult();
  using Export = HRESULT(STDAPICALLTYPE*)();
  const auto entry = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)));
  if (entry == nullptr) return last_error_hresult();
  // The export runs before module goes out of scope and unloads the library. Its own HRESULT is
  // returned in the same way as a load failure.
  return entry();
}

Hresult WinPlatform::create_camera(std::wstring_view friendly_name, std::wstring_view source_id) {
  camera_.Reset();
  if (!sensor_group_) {
    // Not a load-time import: the tool must start (and say what failed) where the DLL is missing. Only the
    // tool's own folder and System32 are searched, never the current folder or PATH.
    sensor_group_.reset(LoadLibraryExW(L"mfsensorgroup.dll", nullptr,
                                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!sensor_group_) return last_error_hresult();
  }
  const auto create = reinterpret_cast<MFCreateVirtualCameraFn>(
      reinterpret_cast<void*>(GetProcAddress(sensor_group_.get(), "MFCreateVirtualCamera")));
  if (create == nullptr) return last_error_hresult();
  // System lifetime means the camera outlasts this process and the release of camera_; only Remove
  // takes it away. The temporary strings supply terminators and live until the call returns.
  return create(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                MFVirtualCameraAccess_AllUsers, std::wstring(friendly_name).c_str(),
                std::wstring(source_id).c_str(), nullptr, 0, camera_.ReleaseAndGetAddressOf());
}

Hresult WinPlatform::start_camera() {
  // E_POINTER means that no camera is held, because none was created or it has been released.
  return camera_ ? camera_->Start(nullptr) : E_POINTER;
}

Hresult WinPlatform::remove_camera() {
  return camera_ ? camera_->Remove() : E_POINTER;
}

void WinPlatform::release_camera() {
  camera_.Reset();
}

std::unique_ptr<ServiceManager> WinPlatform::open_service_manager(std::uint32_t& error) {
  // Connecting is enough for opening services; the rights to stop and query are requested for each
  // service.
  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    error = GetLastError();
    return nullptr;
  }
  error = 0;
  return std::make_unique<WinServiceManager>(std::move(manager));
}

}  // namespace olvo::setup
