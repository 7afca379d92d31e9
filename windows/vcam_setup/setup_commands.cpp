/*
 * Carries out the setup commands for the virtual camera through a Platform, so the same steps run
 * on a real machine or an in-memory one. A command line becomes a Command, and run_command turns
 * that into an exit code. Installing copies the library into the program folder and then joins the
 * in-place route at register_camera, which works on whichever library path it is given. A replaced
 * library that is still loaded lives on as a ".old" file beside the new one, and later runs try to
 * delete it.
 */
#include "vcam_setup/setup_commands.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <string>

namespace olvo::setup {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kErrorEnvVarNotFound = 203;
constexpr Hresult kTimeoutHresult = static_cast<Hresult>(0x80070425u);  // ERROR_SERVICE_REQUEST_TIMEOUT
// With 100 ms between tries, 50 retries make 51 stop requests and about 5 s of sleeping before
// stop_service gives up.
constexpr int kMaxStopRetries = 50;
constexpr std::uint32_t kStopRetryMs = 100;
constexpr std::uint32_t kStopWaitMs = 10000;

// Pass false for report where an unusable variable is an acceptable answer, as register_in_place
// does when it looks for an installed copy.
std::optional<fs::path> folder_from_environment(Platform& p, std::wstring_view variable, bool report = true) {
  const fs::path value = p.environment_variable(variable);
  // A relative value would put the library or the log under whatever folder the tool was started in.
  if (value.empty() || !value.is_absolute()) {
    if (report)
      p.err(fmt::format(L"The {} environment variable does not name an absolute folder.\n", variable));
    return std::nullopt;
  }
  return value;
}

fs::path installed_under(const fs::path& program_files) {
  return program_files / L"Olvo" / L"Dev" / L"olvo_vcam.dll";
}

std::wstring path_text(const fs::path& path) {
  return path.wstring();
}

// The existence test that the commands rely on; a test that fails for another reason than a missing file is
// reported, and the caller fails the command.
bool exists_or_report(Platform& p, const fs::path& file, bool& ok) {
  const Probe probe = p.file_exists(file);
  if (probe.error != 0) {
    report_failure(p, L"Looking for " + path_text(file), hresult_from_win32(probe.error));
    ok = false;
    return false;
  }
  return probe.exists;
}

// A failed listing clears ok but still returns what was found, so register_in_place can stop there
// while unregister_in_place goes on cleaning.
std::vector<fs::path> old_files_or_report(Platform& p, const fs::path& library, bool& ok) {
  std::uint32_t error = 0;
  std::vector<fs::path> files = list_old_files(p, library, error);
  if (error != 0) {
    report_failure(p, L"Listing " + path_text(library.parent_path()), hresult_from_win32(error));
    ok = false;
  }
  return files;
}

// Tick 5000 with ".old" gives olvo_vcam.5000.old, whose extension() is ".old", so list_old_files
// finds it again. A ".new" name is not matched by that sweep, which is why copy_dll deletes its
// staged file itself when a step fails.
fs::path sibling(const fs::path& library, std::uint64_t tick, std::wstring_view extension) {
  return library.parent_path() / fmt::format(L"olvo_vcam.{}{}", tick, extension);
}

// Creates the camera object and removes the camera; false when either failed (reported).
bool remove_camera(Platform& p) {
  // Removal works on the camera object the platform holds, so one is created first with the same
  // name and source id that register_camera uses. It is released whether or not the removal
  // worked.
  Hresult hr = p.create_camera(kCameraName, kCameraSourceId);
  if (!failed(hr)) hr = p.remove_camera();
  p.release_camera();
  if (failed(hr)) {
    report_failure(p, L"Removing the virtual camera", hr);
    return false;
  }
  return true;
}

}  // namespace

std::optional<Command> parse_command(int argc, const wchar_t* const* argv) {
  // A missing or extra argument leaves arg empty, and an empty arg matches none of the names
  // below.
  const std::wstring_view arg =
      argc == 2 && argv[1] != nullptr ? std::wstring_view(argv[1]) : std::wstring_view();
  if (arg == L"register") return Command::register_in_place;
  if (arg == L"unregister") return Command::unregister_in_place;
  if (arg == L"install") return Command::install;
  if (arg == L"remove") return Command::remove_installed;
  return std::nullopt;
}

int run_command(Platform& p, Command command) {
  switch (command) {
    case Command::register_in_place:
      return register_in_place(p);
    case Command::unregister_in_place:
      return unregister_in_place(p);
    case Command::install:
      return install(p);
    case Command::remove_installed:
      return remove_installed(p);
  }
  // Reached only by a value outside the enum, since each enumerator returns from its own case.
  return 1;
}

void report_failure(Platform& p, std::wstring_view description, Hresult hr) {
  // Failing HRESULTs are negative; the unsigned cast prints 0x80070005 as those eight digits
  // instead of a signed number.
  p.err(fmt::format(L"{} failed: 0x{:08X}\n", description, static_cast<std::uint32_t>(hr)));
}

std::optional<fs::path> installed_dll_path(Platform& p) {
  auto root = folder_from_environment(p, L"ProgramFiles");
  if (!root) return std::nullopt;
  return installed_under(*root);
}

std::optional<fs::path> log_folder(Platform& p) {
  auto root = folder_from_environment(p, L"ProgramData");
  if (!root) return std::nullopt;
  return *root / L"Olvo" / L"logs";
}

fs::path local_dll_path(Platform& p) {
  return p.exe_directory() / L"olvo_vcam.dll";
}

bool delete_or_schedule(Platform& p, const fs::path& file) {
  const std::uint32_t error = p.delete_file(file);
  // A file that is already gone counts as deleted. False means the file is still there, even
  // though its deletion has now been scheduled; register_in_place takes that as the sign of a
  // loaded library.
  if (error == 0 || error == kErrorFileNotFound) return true;
  p.schedule_delete(file);
  return false;
}

std::vector<fs::path> list_old_files(Platform& p, const fs::path& library, std::uint32_t& error) {
  std::vector<fs::path> old;
  for (fs::path& entry : p.list_directory(library.parent_path(), error)) {
    if (entry.extension() == L".old") old.push_back(std::move(entry));
  }
  return old;
}

// Works in the order stage, move the old library aside, move the new one in, sweep. Each failure
// before the sweep deletes the staged file and returns an HRESULT without printing, so the caller
// does the reporting.
Hresult copy_dll(Platform& p, const fs::path& source, const fs::path& target) {
  const fs::path folder = target.parent_path();
  if (const Hresult hr = p.create_directories(folder); failed(hr)) return hr;

  // The new copy is staged beside the target first: until it is complete, the registered library stays
  // exactly where the COM registration and the Frame Server expect it.
  const std::uint64_t tick = p.tick_count_ms();
  const fs::path staged = sibling(target, tick, L".new");
  if (const std::uint32_t error = p.copy_file(source, staged); error != 0) {
    // A copy that broke off, for example on a full disk, can leave a partial file behind.
    p.delete_file(staged);
    return hresult_from_win32(error);
  }

  const Probe probe = p.file_exists(target);
  // An unanswered existence test must not pass for "no library there": the rename below would be
  // skipped and there would be nothing to move back.
  if (probe.error != 0) {
    p.delete_file(staged);
    return hresult_from_win32(probe.error);
  }
  const fs::path replaced = sibling(target, tick, L".old");
  if (probe.exists) {
    // A library that the Frame Server still has loaded cannot be deleted or overwritten, but it can be
    // renamed.
    if (const std::uint32_t error = p.move_file(target, replaced); error != 0) {
      p.delete_file(staged);
      return hresult_from_win32(error);
    }
  }
  if (const std::uint32_t error = p.move_file(staged, target); error != 0) {
    // The old library has already left its name at this point, so it is moved back for the
    // registration to find a file there again.
    if (probe.exists) p.move_file(replaced, target);
    p.delete_file(staged);
    return hresult_from_win32(error);
  }

  // The new library is in place by now, so neither a listing error nor a failed deletion changes
  // the result. The sweep also meets the file renamed above, which goes at once if nothing has it
  // loaded.
  std::uint32_t list_error = 0;
  for (const fs::path& old : list_old_files(p, target, list_error)) {
    p.delete_file(old);  // copies that are still loaded stay until a later run
  }
  return 0;
}

Hresult create_log_folder(Platform& p) {
  const auto folder = log_folder(p);
  if (!folder) return hresult_from_win32(kErrorEnvVarNotFound);
  if (const Hresult hr = p.create_directories(*folder); failed(hr)) return hr;
  return p.set_folder_access(*folder, kLogFolderSddl);
}

int register_camera(Platform& p, const fs::path& library) {
  // The camera can be set up without a log folder, so this failure is printed but leaves the exit
  // code alone.
  if (const Hresult hr = create_log_folder(p); failed(hr)) {
    report_failure(p, L"Creating the log folder", hr);
  }
  // The class is registered before the camera is created, because the camera names its source by
  // that class id. A failure here returns before there is a camera object to release.
  if (const Hresult hr = p.call_dll_export(library, "DllRegisterServer"); failed(hr)) {
    report_failure(p, L"Registering the COM class", hr);
    return 1;
  }
  int result = 0;
  if (const Hresult hr = p.create_camera(kCameraName, kCameraSourceId); failed(hr)) {
    report_failure(p, L"MFCreateVirtualCamera", hr);
    result = 1;
  } else if (const Hresult start = p.start_camera(); failed(start)) {
    report_failure(p, L"Starting the virtual camera", start);
    result = 1;
  } else {
    p.out(fmt::format(L"The \"{}\" camera is set up with {}.\n", kCameraName, path_text(library)));
  }
  p.release_camera();
  return result;
}

int install(Platform& p) {
  const fs::path source = local_dll_path(p);
  bool ok = true;
  if (!exists_or_report(p, source, ok)) {
    // When ok is false the existence test itself failed and has been reported, so "not found" is
    // printed only for a file known to be missing.
    if (ok) p.err(fmt::format(L"{} not found next to olvo-vcam.exe\n", path_text(source)));
    return 1;
  }
  const auto target = installed_dll_path(p);
  if (!target) return 1;
  if (const Hresult hr = copy_dll(p, source, *target); failed(hr)) {
    report_failure(p, L"Copying the DLL to " + path_text(*target), hr);
    return 1;
  }
  p.out(fmt::format(L"Installed {}\n", path_text(*target)));
  return register_camera(p, *target);
}

int register_in_place(Platform& p) {
  const fs::path library = local_dll_path(p);
  bool ok = true;
  if (!exists_or_report(p, library, ok)) {
    if (ok) p.err(fmt::format(L"{} not found next to olvo-vcam.exe\n", path_text(library)));
    return 1;
  }

  // Must be read before register_camera runs, which points the registration at the local library
  // and so loses the earlier path.
  const auto registered = p.registered_dll_path();
  bool replacing = false;
  if (registered && !p.same_path(*registered, library)) {
    // Only the copy that "install" placed is ever deleted here; without a usable ProgramFiles there is none.
    if (const auto program_files = folder_from_environment(p, L"ProgramFiles", false)) {
      replacing = p.same_path(*registered, installed_under(*program_files));
    }
  }

  bool busy = false;
  const std::vector<fs::path> old = old_files_or_report(p, library, ok);
  // Nothing has been changed up to here, so a failed listing ends the command with the
  // registration as it was.
  if (!ok) return 1;
  for (const fs::path& file : old) {
    if (!delete_or_schedule(p, file)) busy = true;
  }

  // Stopping the services interrupts other camera users, so it is done only when an old copy would
  // not go or the installed copy is being replaced. The deletions are then tried again, and what
  // still resists is scheduled without failing the command.
  if (busy || replacing) {
    stop_frame_server(p);
    std::uint32_t error = 0;
    for (const fs::path& file : list_old_files(p, library, error)) delete_or_schedule(p, file);
    if (replacing) {
      for (const fs::path& file : list_old_files(p, *registered, error)) delete_or_schedule(p, file);
      delete_or_schedule(p, *registered);
      p.remove_directory(registered->parent_path());
    }
  }
  return register_camera(p, library);
}

int unregister_in_place(Platform& p) {
  // A failed removal is remembered in result, and the steps below still run so that as much as
  // possible is undone.
  int result = remove_camera(p) ? 0 : 1;
  const fs::path library = local_dll_path(p);
  bool ok = true;
  // A library that is merely absent leaves ok true: its unregistration is skipped and the command
  // can still return 0.
  if (exists_or_report(p, library, ok)) {
    if (const Hresult hr = p.call_dll_export(library, "DllUnregisterServer"); failed(hr)) {
      report_failure(p, L"Unregistering the COM class", hr);
      result = 1;
    }
  }
  // Unlike register_in_place, this stops the services whether or not a file is known to be busy.
  stop_frame_server(p);
  for (const fs::path& file : old_files_or_report(p, library, ok)) delete_or_schedule(p, file);
  return ok ? result : 1;
}

int remove_installed(Platform& p) {
  int result = 0;
  if (remove_camera(p)) {
    p.out(L"Camera removed.\n");
  } else {
    result = 1;
  }
  const auto library = installed_dll_path(p);
  // The camera has been dealt with by now, but without this path there is no library to
  // unregister, so the command fails.
  if (!library) return 1;
  bool ok = true;
  if (exists_or_report(p, *library, ok)) {
    if (const Hresult hr = p.call_dll_export(*library, "DllUnregisterServer"); failed(hr)) {
      report_failure(p, L"Unregistering the COM class", hr);
      result = 1;
    }
  }
  return ok ? result : 1;
}

void stop_frame_server(Platform& p) {
  std::uint32_t error = 0;
  auto manager = p.open_service_manager(error);
  if (!manager) {
    report_failure(p, L"Opening the service manager", hresult_from_win32(error));
    return;
  }
  // The printed time covers both services, waits included. The comparison below keeps the unsigned
  // subtraction from wrapping if the clock did not advance.
  const std::uint64_t t0 = p.tick_count_ms();
  stop_service(p, *manager, L"FrameServerMonitor");
  stop_service(p, *manager, L"FrameServer");
  const std::uint64_t now = p.tick_count_ms();
  p.out(fmt::format(L"Stopped the Frame Server ({} ms).\n", now > t0 ? now - t0 : 0));
}

void stop_service(Platform& p, ServiceManager& manager, std::wstring_view name) {
  auto service = manager.open_service(name);
  if (!service) return;
  const auto status = service->query();
  if (!status || status->state == kServiceStopped || status->process_id == 0) return;
  // The process is opened while the service still reports its id; a stopped service no longer has
  // one to look up.
  const bool can_wait = service->open_process(status->process_id);

  for (int attempts = 0;; ++attempts) {
    const std::uint32_t error = service->control_stop();
    if (error == 0) break;
    if (error == kErrorServiceNotActive) return;
    const auto again = service->query();
    if (error != kErrorServiceCannotAcceptCtrl) {
      report_failure(p, L"Stopping " + std::wstring(name), hresult_from_win32(error));
      return;
    }
    // The service refused this request because it is already stopping, so asking again is
    // pointless and the wait below takes over.
    if (again && again->state == kServiceStopPending) break;
    // Tested before the sleep: attempts runs from 0 to 50, so the 51st refusal ends the loop
    // without another pause.
    if (attempts == kMaxStopRetries) {
      report_failure(p, L"Stopping " + std::wstring(name), kTimeoutHresult);
      return;
    }
    p.sleep_ms(kStopRetryMs);
  }

  // Without an opened process there is nothing to wait on, and the function returns as soon as the
  // stop was accepted or is pending. The "10 s" in the text has to follow kStopWaitMs.
  if (can_wait && !service->wait_process(kStopWaitMs)) {
    p.err(fmt::format(L"{} did not stop within 10 s\n", name));
  }
}

}  // namespace olvo::setup
