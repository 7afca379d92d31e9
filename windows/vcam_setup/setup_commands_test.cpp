/*
 * Runs the setup commands against an in-memory machine and checks what they leave behind.
 * FakePlatform holds the files, locks, registration and services as plain public data, which a
 * test fills in before the call and inspects afterwards. Calls with an effect outside the file
 * table, such as camera steps, library exports and opened services, are recorded in order, so a
 * test can also show that a step did not happen. Failures are injected through error fields that
 * the matching call returns.
 */
#include "vcam_setup/setup_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace olvo::setup {
namespace {
namespace fs = std::filesystem;

// Absolute on the host the test runs on ("/" natively, a drive under Windows).
const fs::path kRoot = fs::current_path().root_path();
// Each folder hangs off an absolute root, because the commands reject environment values that are
// not absolute paths.
const fs::path kToolDir = kRoot / L"tool";
const fs::path kLocal = kToolDir / L"olvo_vcam.dll";
const fs::path kProgramFiles = kRoot / L"pf";
const fs::path kProgramData = kRoot / L"pd";
const fs::path kInstalledDir = kProgramFiles / L"Olvo" / L"Dev";
const fs::path kInstalled = kInstalledDir / L"olvo_vcam.dll";

// State of one service, kept outside the handle so that a test can set it up beforehand and still
// read it after the handle is gone.
struct FakeService {
  bool can_open = true;
  ServiceStatus status{4, 1234};            // running
  // An empty list means that each stop request is accepted.
  std::vector<std::uint32_t> stop_answers;  // consumed in order; the last one repeats
  bool process_ends = true;
  int stop_controls = 0;
};

class FakePlatform;

class FakeServiceHandle : public Service {
 public:
  explicit FakeServiceHandle(FakeService& s) : s_(s) {}
  std::optional<ServiceStatus> query() override { return s_.status; }
  std::uint32_t control_stop() override {
    // Clamps the index to the last answer: with three answers, calls 0, 1, 2, 3 use entries 0, 1,
    // 2, 2. For an empty list size() - 1 wraps to the largest value, which does no harm because
    // the index is then not used.
    const std::size_t i =
        std::min<std::size_t>(static_cast<std::size_t>(s_.stop_controls), s_.stop_answers.size() - 1);
    ++s_.stop_controls;
    const std::uint32_t answer = s_.stop_answers.empty() ? 0 : s_.stop_answers[i];
    // Acceptance shows up in later queries as a pending stop; a refusal leaves the state as the
    // test set it.
    if (answer == 0) s_.status.state = kServiceStopPending;
    return answer;
  }
  bool open_process(std::uint32_t) override { return true; }
  bool wait_process(std::uint32_t) override { return s_.process_ends; }

 private:
  // A reference, so counts and state changes land in the platform's service table and outlive this
  // handle.
  FakeService& s_;
};

class FakeManager : public ServiceManager {
 public:
  explicit FakeManager(std::map<std::wstring, FakeService>& services, std::vector<std::wstring>& opened)
      : services_(services), opened_(opened) {}
  std::unique_ptr<Service> open_service(std::wstring_view name) override {
    auto it = services_.find(std::wstring(name));
    // An unknown service and one that cannot be opened look the same to the caller: no handle.
    if (it == services_.end() || !it->second.can_open) return nullptr;
    // Recorded only after a successful open, so an empty list shows that no service was reached.
    opened_.emplace_back(name);
    return std::make_unique<FakeServiceHandle>(it->second);
  }

 private:
  std::map<std::wstring, FakeService>& services_;
  std::vector<std::wstring>& opened_;
};

// An in-memory machine: files hold a text, locked files cannot be deleted, every call can be made to fail.
class FakePlatform : public Platform {
 public:
  std::map<fs::path, std::string> files;
  std::set<fs::path> dirs{kToolDir};
  // Stands for libraries a process has loaded: deleting one gives error 32, while renaming works
  // and takes the lock along.
  std::set<fs::path> locked;
  std::set<fs::path> scheduled;
  std::map<std::wstring, std::wstring> env{{L"ProgramFiles", kProgramFiles.wstring()},
                                           {L"ProgramData", kProgramData.wstring()}};
  // Follows a successful DllRegisterServer call, so a second command in the same test sees what
  // the first one registered.
  std::optional<fs::path> registered;
  std::vector<std::string> exports_called;
  std::vector<std::wstring> camera_calls;
  // Both services start out running with a process id, and accept a stop at the first request.
  std::map<std::wstring, FakeService> services{{L"FrameServerMonitor", {}}, {L"FrameServer", {}}};
  std::vector<std::wstring> services_opened;
  std::wstring out_text, err_text;
  // Makes file names predictable: the first reading is 5000, so a first install stages
  // olvo_vcam.5000.new.
  std::uint64_t tick = 5000;
  std::uint32_t copy_error = 0;
  std::uint32_t exists_error = 0;
  // register_hr answers both library exports, registering and unregistering alike.
  Hresult register_hr = 0, create_camera_hr = 0, start_hr = 0, remove_hr = 0, acl_hr = 0;
  std::vector<std::wstring> acl_set;
  int sleeps = 0;

  void out(std::wstring_view t) override { out_text += t; }
  void err(std::wstring_view t) override { err_text += t; }
  std::wstring environment_variable(std::wstring_view name) override {
    auto it = env.find(std::wstring(name));
    return it == env.end() ? std::wstring() : it->second;
  }
  fs::path exe_directory() override { return kToolDir; }
  // Compares the spelling only, after removing "." and ".." steps; the file table is not
  // consulted.
  bool same_path(const fs::path& a, const fs::path& b) override {
    return a.lexically_normal() == b.lexically_normal();
  }
  Probe file_exists(const fs::path& f) override {
    if (exists_error != 0) return {false, exists_error};
    return {files.count(f) != 0, 0};
  }
  std::vector<fs::path> list_directory(const fs::path& folder, std::uint32_t& error) override {
    error = 0;
    std::vector<fs::path> out;
    for (const auto& [path, _] : files) {
      if (path.parent_path() == folder) out.push_back(path);
    }
    return out;
  }
  Hresult create_directories(const fs::path& folder) override {
    // Adds the folder and its parents up to the root: for pf/Olvo/Dev that is Dev, Olvo and pf.
    // The root test ends the loop, since the parent of a root path is the root itself.
    for (fs::path d = folder; !d.empty() && d != d.root_path(); d = d.parent_path()) dirs.insert(d);
    return 0;
  }
  std::uint32_t delete_file(const fs::path& f) override {
    if (files.count(f) == 0) return kErrorFileNotFound;
    // Tested after the missing-file case, so a lock on a path without a file still answers "not
    // found".
    if (locked.count(f) != 0) return 32;  // sharing violation
    files.erase(f);
    return 0;
  }
  std::uint32_t move_file(const fs::path& from, const fs::path& to) override {
    if (files.count(from) == 0) return kErrorFileNotFound;
    // An existing target is overwritten without an error.
    files[to] = files[from];
    files.erase(from);
    if (locked.erase(from) != 0) locked.insert(to);  // a loaded library can be renamed
    return 0;
  }
  std::uint32_t copy_file(const fs::path& from, const fs::path& to) override {
    if (copy_error != 0) {
      files[to] = "partial";  // a failed copy may leave a piece behind
      return copy_error;
    }
    if (files.count(from) == 0) return kErrorFileNotFound;
    files[to] = files[from];
    return 0;
  }
  void schedule_delete(const fs::path& f) override { scheduled.insert(f); }
  void remove_directory(const fs::path& folder) override {
    // A folder that still holds a file directly inside it is kept, so its absence from dirs proves
    // that the files went first.
    for (const auto& [path, _] : files) {
      if (path.parent_path() == folder) return;
    }
    dirs.erase(folder);
  }
  Hresult set_folder_access(const fs::path& folder, std::wstring_view sddl) override {
    acl_set.push_back(folder.wstring() + L"|" + std::wstring(sddl));
    return acl_hr;
  }
  // Advances by one per reading, so two readings in a row always differ by 1 ms.
  std::uint64_t tick_count_ms() override { return tick++; }
  // Only counts, so the case with 50 pauses finishes without waiting.
  void sleep_ms(std::uint32_t) override { ++sleeps; }
  std::optional<fs::path> registered_dll_path() override { return registered; }
  Hresult call_dll_export(const fs::path& library, const char* name) override {
    exports_called.push_back(std::string(name) + " " + library.string());
    // Only a successful registration moves the registered path; unregistering leaves it as it was.
    if (std::string(name) == "DllRegisterServer" && register_hr == 0) registered = library;
    return register_hr;
  }
  Hresult create_camera(std::wstring_view name, std::wstring_view id) override {
    camera_calls.push_back(L"create " + std::wstring(name) + L" " + std::wstring(id));
    return create_camera_hr;
  }
  Hresult start_camera() override {
    camera_calls.emplace_back(L"start");
    return start_hr;
  }
  Hresult remove_camera() override {
    camera_calls.emplace_back(L"remove");
    return remove_hr;
  }
  // Logged like the other camera calls, so the tests can check that the object is released after
  // failures too.
  void release_camera() override { camera_calls.emplace_back(L"release"); }
  std::unique_ptr<ServiceManager> open_service_manager(std::uint32_t& error) override {
    error = 0;
    return std::make_unique<FakeManager>(services, services_opened);
  }

  std::vector<fs::path> old_files_in(const fs::path& folder) const {
    std::vector<fs::path> out;
    for (const auto& [path, _] : files) {
      // Same case-sensitive test as list_old_files, so ".OLD" files are not counted here either.
      if (path.parent_path() == folder && path.extension() == L".old") out.push_back(path);
    }
    return out;
  }
};

TEST(SetupCommandLine, OnlyOneExactCommandIsAccepted) {
  struct Case {
    std::vector<const wchar_t*> argv;
    std::optional<Command> expected;
  } cases[] = {
      {{L"olvo-vcam"}, std::nullopt},
      {{L"olvo-vcam", L"register"}, Command::register_in_place},
      {{L"olvo-vcam", L"unregister"}, Command::unregister_in_place},
      {{L"olvo-vcam", L"install"}, Command::install},
      {{L"olvo-vcam", L"remove"}, Command::remove_installed},
      {{L"olvo-vcam", L"Register"}, std::nullopt},
      {{L"olvo-vcam", L"install", L"remove"}, std::nullopt},
      {{L"olvo-vcam", L""}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The vector's size serves as argc, so the first case has no argument at all and the one with
    // two commands passes 3.
    EXPECT_EQ(parse_command(static_cast<int>(c.argv.size()), c.argv.data()), c.expected) << c.argv.size();
  }
}

TEST(SetupInstall, FreshInstallCopiesRegistersAndStartsTheCamera) {
  FakePlatform p;
  p.files[kLocal] = "v2";
  EXPECT_EQ(install(p), 0);
  EXPECT_EQ(p.files.at(kInstalled), "v2");
  EXPECT_EQ(p.exports_called, std::vector<std::string>{"DllRegisterServer " + kInstalled.string()});
  // No "release" would mean that register_camera kept the camera object after starting it.
  EXPECT_EQ(p.camera_calls, (std::vector<std::wstring>{L"create Olvo {5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}",
                                                       L"start", L"release"}));
  EXPECT_EQ(p.out_text, L"Installed " + kInstalled.wstring() + L"\nThe \"Olvo\" camera is set up with " +
                            kInstalled.wstring() + L".\n");
  EXPECT_EQ(p.err_text, L"");
  ASSERT_EQ(p.acl_set.size(), 1u);
  EXPECT_EQ(p.acl_set[0], (kProgramData / L"Olvo" / L"logs").wstring() + L"|" + std::wstring(kLogFolderSddl));
  EXPECT_TRUE(p.old_files_in(kInstalledDir).empty());
  EXPECT_TRUE(p.services_opened.empty()) << "install never stops the Frame Server";
}

TEST(SetupInstall, OverAnInstalledCopyKeepsTheLoadedOneAsOldAndCleansTheRest) {
  FakePlatform p;
  p.files[kLocal] = "v2";
  p.files[kInstalled] = "v1";
  // The rename takes the lock along to olvo_vcam.5000.old. The sweep then deletes the 17 copy but
  // gets error 32 for the 5000 one, which is why one ".old" file holding "v1" remains.
  p.locked.insert(kInstalled);  // the Frame Server has it loaded
  p.files[kInstalledDir / L"olvo_vcam.17.old"] = "v0";
  p.files[kInstalledDir / L"olvo_vcam.17.OLD"] = "not ours";
  EXPECT_EQ(install(p), 0);
  EXPECT_EQ(p.files.at(kInstalled), "v2");
  const auto old = p.old_files_in(kInstalledDir);
  ASSERT_EQ(old.size(), 1u) << "unloaded copies are deleted, the loaded one stays";
  EXPECT_EQ(old[0].filename().wstring().rfind(L"olvo_vcam.", 0), 0u);
  EXPECT_EQ(p.files.at(old[0]), "v1");
  EXPECT_EQ(p.files.count(kInstalledDir / L"olvo_vcam.17.OLD"), 1u) << "the extension test is case-sensitive";
}

TEST(SetupInstall, AFailedCopyLeavesThePreviousInstallInPlace) {
  FakePlatform p;
  p.files[kLocal] = "v2";
  p.files[kInstalled] = "v1";
  p.files[kInstalledDir / L"olvo_vcam.17.old"] = "v0";
  p.registered = kInstalled;
  // 112 is 0x70, hence 0x80070070 in the message. The fake leaves a "partial" staged file, which
  // copy_dll has to delete for the count of three to hold: the local library, the installed one
  // and the 17 copy, as the sweep is not reached.
  p.copy_error = 112;  // disk full
  EXPECT_EQ(install(p), 1);
  EXPECT_EQ(p.files.at(kInstalled), "v1");
  EXPECT_EQ(p.registered, kInstalled);
  EXPECT_EQ(p.files.size(), 3u) << "no staged piece is left behind";
  EXPECT_EQ(p.err_text, L"Copying the DLL to " + kInstalled.wstring() + L" failed: 0x80070070\n");
  EXPECT_TRUE(p.exports_called.empty());
  EXPECT_TRUE(p.camera_calls.empty());
}

TEST(SetupInstall, MissingLocalLibraryChangesNothing) {
  FakePlatform p;
  EXPECT_EQ(install(p), 1);
  // The existence test itself succeeded, so the only line is "not found" and no HRESULT appears.
  EXPECT_EQ(p.err_text, kLocal.wstring() + L" not found next to olvo-vcam.exe\n");
  EXPECT_TRUE(p.files.empty());
  EXPECT_TRUE(p.exports_called.empty());
}

TEST(SetupInstall, ProgramFolderVariablesMustBeAbsolute) {
  struct Case {
    std::optional<std::wstring> program_files;  // none: unset
    int result;
  } cases[] = {{std::nullopt, 1}, {L"relative\\folder", 1}, {kProgramFiles.wstring(), 0}};
  for (const Case& c : cases) {
    FakePlatform p;
    p.files[kLocal] = "v2";
    // An unset variable and a relative one must end alike: one message, exit code 1 and only the
    // local library in the file table.
    if (c.program_files) {
      p.env[L"ProgramFiles"] = *c.program_files;
    } else {
      p.env.erase(L"ProgramFiles");
    }
    EXPECT_EQ(install(p), c.result);
    if (c.result != 0) {
      EXPECT_EQ(p.err_text, L"The ProgramFiles environment variable does not name an absolute folder.\n");
      EXPECT_EQ(p.files.size(), 1u) << "nothing is placed relative to the current folder";
    }
  }
}

TEST(SetupInstall, LogFolderWithoutProgramDataIsReportedAndTheInstallGoesOn) {
  FakePlatform p;
  p.files[kLocal] = "v2";
  p.env.erase(L"ProgramData");
  EXPECT_EQ(install(p), 0);
  // Two lines for one cause: the first comes from reading the variable, the second from
  // register_camera, which prints the HRESULT and carries on.
  EXPECT_EQ(p.err_text,
            L"The ProgramData environment variable does not name an absolute folder.\n"
            L"Creating the log folder failed: 0x800700CB\n");
  EXPECT_TRUE(p.acl_set.empty());
}

TEST(SetupRegisterCamera, EachFailingStepIsReportedWithItsHresult) {
  struct Case {
    const char* name;
    Hresult register_hr, create_hr, start_hr;
    const wchar_t* err;
    std::vector<std::wstring> camera_calls;
  } cases[] = {
      {"register",
       static_cast<Hresult>(0x80004005u),
       0,
       0,
       L"Registering the COM class failed: 0x80004005\n",
       {}},
      {"create",
       0,
       static_cast<Hresult>(0x80070032u),
       0,
       L"MFCreateVirtualCamera failed: 0x80070032\n",
       {L"create Olvo {5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}", L"release"}},
      {"start",
       0,
       0,
       static_cast<Hresult>(0x80070005u),
       L"Starting the virtual camera failed: 0x80070005\n",
       {L"create Olvo {5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}", L"start", L"release"}},
  };
  // The expected camera calls show where each failure stops the sequence: a failed registration
  // creates no camera, a failed creation is not started, and in both later cases the object is
  // still released.
  for (const Case& c : cases) {
    FakePlatform p;
    p.files[kLocal] = "v2";
    p.register_hr = c.register_hr;
    p.create_camera_hr = c.create_hr;
    p.start_hr = c.start_hr;
    EXPECT_EQ(register_camera(p, kLocal), 1) << c.name;
    EXPECT_EQ(p.err_text, c.err) << c.name;
    EXPECT_EQ(p.camera_calls, c.camera_calls) << c.name;
  }
}

TEST(SetupRegister, ReplacingTheInstalledCopyStopsTheFrameServerAndRemovesIt) {
  FakePlatform p;
  p.files[kLocal] = "dev";
  p.files[kInstalled] = "v1";
  p.files[kInstalledDir / L"olvo_vcam.9.old"] = "v0";
  // The registration points at the installed copy and not at the local one, which is what makes
  // register_in_place treat this as a replacement. The tool's own folder has no ".old" file, so
  // that alone causes the stop.
  p.registered = kInstalled;
  EXPECT_EQ(register_in_place(p), 0);
  EXPECT_EQ(p.services_opened, (std::vector<std::wstring>{L"FrameServerMonitor", L"FrameServer"}));
  EXPECT_EQ(p.files.count(kInstalled), 0u);
  EXPECT_TRUE(p.old_files_in(kInstalledDir).empty());
  EXPECT_EQ(p.dirs.count(kInstalledDir), 0u) << "the emptied folder goes";
  EXPECT_EQ(p.registered, kLocal);
  // Only the start of the line is checked, so the test does not depend on the measured time.
  EXPECT_NE(p.out_text.find(L"Stopped the Frame Server ("), std::wstring::npos);
}

TEST(SetupRegister, TwiceWithNothingBusyStopsNoService) {
  FakePlatform p;
  p.files[kLocal] = "dev";
  EXPECT_EQ(register_in_place(p), 0);
  // By now the registered path is the local library itself, so the second run has nothing to
  // replace.
  EXPECT_EQ(register_in_place(p), 0);
  EXPECT_TRUE(p.services_opened.empty());
}

TEST(SetupRegister, ABusyOldCopyStopsTheFrameServerAndIsScheduled) {
  FakePlatform p;
  p.files[kLocal] = "dev";
  const fs::path old = kToolDir / L"olvo_vcam.3.old";
  p.files[old] = "loaded";
  // The lock stays on after the services stop, so both deletion attempts fail and the file ends up
  // scheduled. The command succeeds all the same.
  p.locked.insert(old);
  EXPECT_EQ(register_in_place(p), 0);
  EXPECT_EQ(p.services_opened.size(), 2u);
  EXPECT_EQ(p.scheduled.count(old), 1u);
}

TEST(SetupUnregister, WithoutACameraReportsButStillUnregistersAndStops) {
  FakePlatform p;
  p.files[kLocal] = "dev";
  // The failure decides the exit code only; the checks below show that the library was
  // unregistered and both services opened afterwards.
  p.remove_hr = static_cast<Hresult>(0x80070490u);
  EXPECT_EQ(unregister_in_place(p), 1);
  EXPECT_EQ(p.err_text, L"Removing the virtual camera failed: 0x80070490\n");
  EXPECT_EQ(p.exports_called, std::vector<std::string>{"DllUnregisterServer " + kLocal.string()});
  EXPECT_EQ(p.services_opened.size(), 2u);
}

TEST(SetupRemove, RemovesTheCameraAndUnregistersTheInstalledCopyWithoutDeletingIt) {
  FakePlatform p;
  p.files[kInstalled] = "v1";
  EXPECT_EQ(remove_installed(p), 0);
  EXPECT_EQ(p.out_text, L"Camera removed.\n");
  EXPECT_EQ(p.exports_called, std::vector<std::string>{"DllUnregisterServer " + kInstalled.string()});
  // The library file stays, and the services are not stopped either, which sets this command apart
  // from unregister_in_place.
  EXPECT_EQ(p.files.count(kInstalled), 1u);
  EXPECT_TRUE(p.services_opened.empty());
}

TEST(SetupCommands, AFailedExistenceTestFailsTheCommand) {
  FakePlatform p;
  // The error clears ok inside the command, so the "not found" line must not follow the HRESULT
  // line.
  p.exists_error = 5;  // access denied
  EXPECT_EQ(install(p), 1);
  EXPECT_EQ(p.err_text, L"Looking for " + kLocal.wstring() + L" failed: 0x80070005\n");
}

TEST(SetupStopService, RetriesWhileTheServiceCannotAcceptTheStop) {
  // The count of 51 is the first request plus 50 retries. In the "already stopping" case one
  // refusal is enough, because the query after it reports a pending stop and the loop goes over to
  // waiting.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> answers;
    std::uint32_t state_after_refusal;
    int controls;
    const wchar_t* err;
  } cases[] = {
      {"stops at once", {0}, 4, 1, L""},
      {"never accepts", {kErrorServiceCannotAcceptCtrl}, 4, 51, L"Stopping FrameServer failed: 0x80070425\n"},
      {"accepts on the third", {kErrorServiceCannotAcceptCtrl, kErrorServiceCannotAcceptCtrl, 0}, 4, 3, L""},
      {"not active", {kErrorServiceNotActive}, 4, 1, L""},
      {"other error", {5}, 4, 1, L"Stopping FrameServer failed: 0x80070005\n"},
      {"already stopping", {kErrorServiceCannotAcceptCtrl}, kServiceStopPending, 1, L""},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    FakeService& s = p.services[L"FrameServer"];
    s.stop_answers = c.answers;
    // Set before the call, although the name speaks of a refusal: the fake reports this state from
    // the first query on and changes it only when a stop is accepted.
    s.status.state = c.state_after_refusal;
    std::uint32_t error = 0;
    auto manager = p.open_service_manager(error);
    stop_service(p, *manager, L"FrameServer");
    EXPECT_EQ(s.stop_controls, c.controls) << c.name;
    EXPECT_EQ(p.err_text, c.err) << c.name;
  }
}

TEST(SetupStopService, AProcessThatOutlivesTheStopIsNamedAndTheCommandGoesOn) {
  FakePlatform p;
  // The monitor service keeps its default and ends in time, so just one name may appear in the
  // error text.
  p.services[L"FrameServer"].process_ends = false;
  stop_frame_server(p);
  EXPECT_EQ(p.err_text, L"FrameServer did not stop within 10 s\n");
  EXPECT_NE(p.out_text.find(L"Stopped the Frame Server ("), std::wstring::npos);
}

TEST(SetupStopService, StoppedOrProcesslessServicesAreLeftAlone) {
  // Each case meets one of the two conditions alone: a stopped service that still shows process
  // 99, and a running one with process id 0. Either must be enough to send no stop request.
  for (ServiceStatus st : {ServiceStatus{kServiceStopped, 99}, ServiceStatus{4, 0}}) {
    FakePlatform p;
    FakeService& s = p.services[L"FrameServer"];
    s.status = st;
    std::uint32_t error = 0;
    auto manager = p.open_service_manager(error);
    stop_service(p, *manager, L"FrameServer");
    EXPECT_EQ(s.stop_controls, 0);
  }
}

}  // namespace
}  // namespace olvo::setup
