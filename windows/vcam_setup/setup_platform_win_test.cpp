#include "vcam_setup/setup_platform_win.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "shared/unique_key_win.h"
#include "vcam_setup/setup_commands.h"

namespace olvo::setup {
namespace {
namespace fs = std::filesystem;

constexpr wchar_t kClassKey[] = L"SOFTWARE\\Classes\\CLSID\\{5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}";

// The real platform with the console captured.
class CapturingPlatform : public WinPlatform {
 public:
  std::wstring out_text, err_text;
  void out(std::wstring_view t) override { out_text += t; }
  void err(std::wstring_view t) override { err_text += t; }
};

// Binary mode keeps the bytes as they are, which comparing libraries and exact "\n" line ends
// needs. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets fresh Program Files and ProgramData folders, no COM class and an empty call record.
class SetupOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"olvo-setup-test-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / L"pf");
    fs::create_directories(root_ / L"pd");
    // Changes the variables of this process alone; the platform reads them from here, and programs
    // started by a test inherit them.
    SetEnvironmentVariableW(L"ProgramFiles", (root_ / L"pf").c_str());
    SetEnvironmentVariableW(L"ProgramData", (root_ / L"pd").c_str());
    // Clears what an interrupted run may have left. The result is ignored because the key is
    // normally missing.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    fs::remove(calls_file());
    fs::remove(exe_dir() / L"mfsensorgroup.fail");
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    fs::remove(exe_dir() / L"mfsensorgroup.fail");
    // The error_code form does not throw, so a file still in use cannot turn cleanup into a test
    // failure.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path exe_dir() { return CapturingPlatform().exe_directory(); }
  fs::path calls_file() { return exe_dir() / L"mfsensorgroup.calls"; }
  fs::path installed() { return root_ / L"pf" / L"Olvo" / L"Dev" / L"olvo_vcam.dll"; }
  // Needs an earlier install, since the iterator throws when the folder does not exist.
  std::vector<fs::path> old_files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(installed().parent_path())) {
      if (e.path().extension() == L".old") out.push_back(e.path());
    }
    return out;
  }

  fs::path root_;
};

TEST_F(SetupOnWindows, InstallCopiesRegistersAndStartsTheSystemCamera) {
  CapturingPlatform p;
  ASSERT_EQ(install(p), 0) << std::string(p.err_text.begin(), p.err_text.end());
  EXPECT_EQ(read_file(installed()), read_file(exe_dir() / L"olvo_vcam.dll"));
  const auto registered = p.registered_dll_path();
  ASSERT_TRUE(registered.has_value());
  EXPECT_TRUE(p.same_path(*registered, installed()));
  // The numbers are camera type 0 (software source), lifetime 1 (system), access 1 (all users)
  // and, at the end, 0 categories. The platform object is still alive here, so the release line
  // comes from install itself and not from the destructor.
  EXPECT_EQ(read_file(calls_file()),
            "create 0 1 1 Olvo {5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63} 0\nstart\nrelease\n");
  EXPECT_EQ(p.out_text, L"Installed " + installed().wstring() + L"\nThe \"Olvo\" camera is set up with " +
                            installed().wstring() + L".\n");
  EXPECT_TRUE(fs::is_directory(root_ / L"pd" / L"Olvo" / L"logs"));
}

TEST_F(SetupOnWindows, InstallOverALoadedCopyKeepsItAsAnOldFile) {
  CapturingPlatform p;
  ASSERT_EQ(install(p), 0);
  // Holding the installed library loaded, as the Frame Server would.
  HMODULE held = LoadLibraryExW(installed().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(install(p), 0) << std::string(p.err_text.begin(), p.err_text.end());
  // Listed while the library is still held, before a later install can clean the copies up.
  const auto old = old_files();
  FreeLibrary(held);
  EXPECT_EQ(read_file(installed()), read_file(exe_dir() / L"olvo_vcam.dll"));
  // Windows keeps a loaded library from being deleted; Wine may not, so only the name of a kept copy is
  // checked.
  for (const fs::path& file : old) {
    const std::wstring name = file.filename().wstring();
    EXPECT_EQ(name.rfind(L"olvo_vcam.", 0), 0u) << file;
    // The fixed parts "olvo_vcam." and ".old" make 14 characters, so a longer name has at least
    // one character between the two dots.
    EXPECT_GT(name.size(), std::wstring(L"olvo_vcam..old").size());
  }
  ASSERT_EQ(install(p), 0);
  EXPECT_TRUE(old_files().empty()) << "copies no longer loaded are cleaned up";
}

TEST_F(SetupOnWindows, AFailedCopyLeavesTheInstalledLibraryAlone) {
  CapturingPlatform p;
  ASSERT_EQ(install(p), 0);
  const std::string before = read_file(installed());
  const Hresult hr = copy_dll(p, root_ / L"missing.dll", installed());
  // File not found is code 2, and 0x80070000 | 2 gives this value. The cast is needed because an
  // Hresult is signed and a failure is negative.
  EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x80070002u);
  EXPECT_EQ(read_file(installed()), before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(installed().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no staged copy and no .old file";
  EXPECT_TRUE(p.registered_dll_path().has_value());
}

TEST_F(SetupOnWindows, RegisterThenUnregisterInPlace) {
  CapturingPlatform p;
  ASSERT_EQ(register_in_place(p), 0) << std::string(p.err_text.begin(), p.err_text.end());
  auto registered = p.registered_dll_path();
  ASSERT_TRUE(registered.has_value());
  EXPECT_TRUE(p.same_path(*registered, exe_dir() / L"olvo_vcam.dll"));

  EXPECT_EQ(unregister_in_place(p), 0) << std::string(p.err_text.begin(), p.err_text.end());
  EXPECT_FALSE(p.registered_dll_path().has_value());
  UniqueKey key;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, key.put()), ERROR_SUCCESS)
      << "no key is left";
  const std::string calls = read_file(calls_file());
  EXPECT_NE(calls.find("remove\n"), std::string::npos);
  EXPECT_NE(p.out_text.find(L"Stopped the Frame Server ("), std::wstring::npos);
}

TEST_F(SetupOnWindows, CameraFailuresAreReportedWithTheirHresult) {
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the command runs.
  std::ofstream(exe_dir() / L"mfsensorgroup.fail") << "start\n";
  CapturingPlatform p;
  // The command's own result is a plain 1; the HRESULT appears in the message, here 0x80070005 for
  // access denied.
  EXPECT_EQ(register_in_place(p), 1);
  EXPECT_EQ(p.err_text, L"Starting the virtual camera failed: 0x80070005\n");
}

TEST_F(SetupOnWindows, TheLogFolderGetsAProtectedAccessList) {
  CapturingPlatform p;
  ASSERT_EQ(create_log_folder(p), 0);
  EXPECT_TRUE(fs::is_directory(root_ / L"pd" / L"Olvo" / L"logs"));

  // What the folder is given: SYSTEM and Administrators full, LocalService modify, Users read, not inherited.
  // (Wine stores file access lists only in part, so the folder's own list is for real Windows to show.)
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(std::wstring(kLogFolderSddl).c_str(),
                                                                   SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 4);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  void* ace = nullptr;
  // Entries count from 0, so this is the third one, LocalService. Its mask joins the file rights
  // to read, write and execute (0x1201bf) with DELETE (0x10000), and leaves out changing the
  // access list or the owner.
  ASSERT_TRUE(GetAce(dacl, 2, &ace));
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, 0x1301bfu);
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Header.AceFlags,
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  // Both dacl and ace point into this block, so it is freed after the last check.
  LocalFree(sd);
}

// Runs olvo-vcam.exe of the test's folder with `args`, under `token` (null: this process's own); its exit
// code and its output (line ends as "\n"), or nothing when it cannot be started.
struct ToolRun {
  DWORD exit_code = 0;
  std::string errors;
};
std::optional<ToolRun> run_tool(const fs::path& exe, const std::wstring& args, HANDLE token) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring command = L"\"" + exe.wstring() + L"\"" + args;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = write_end;
  si.hStdOutput = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL started = token == nullptr ? CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                                         0, nullptr, nullptr, &si, &pi)
                                        : CreateProcessAsUserW(token, exe.c_str(), command.data(), nullptr,
                                                               nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  ToolRun run;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] != '\r') run.errors += buffer[i];
    }
  }
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, 30000);
  GetExitCodeProcess(pi.hProcess, &run.exit_code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return run;
}

bool token_elevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// This process's token and the other of its pair (the elevated one of a limited token, or the limited one of
// an elevated token), as primary tokens; the other is null when the system gives none.
struct TokenPair {
  HANDLE own = nullptr;
  HANDLE other = nullptr;
  TokenPair() {
    OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (own != nullptr && GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) &&
        linked.LinkedToken) {
      DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                       &other);
      CloseHandle(linked.LinkedToken);
    }
  }
  ~TokenPair() {
    if (other != nullptr) CloseHandle(other);
    if (own != nullptr) CloseHandle(own);
  }
  TokenPair(const TokenPair&) = delete;
  TokenPair& operator=(const TokenPair&) = delete;
  HANDLE elevated() const { return token_elevated(own) ? nullptr : other; }
  HANDLE limited() const { return token_elevated(own) ? other : nullptr; }
  bool has_elevated() const { return token_elevated(own) || (other != nullptr && token_elevated(other)); }
  bool has_limited() const { return !token_elevated(own) || other != nullptr; }
};

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(SetupOnWindows, TheProgramChecksItsCommandLineFirst) {
  const fs::path exe = exe_dir() / L"olvo-vcam.exe";
  for (const wchar_t* args : {L"", L" Register", L" install remove"}) {
    const auto run = run_tool(exe, args, nullptr);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 64u) << testing::PrintToString(std::wstring(args));
    EXPECT_EQ(run->errors, "usage: olvo-vcam register | unregister | install | remove\n");
  }

  // A good command line: refused without elevation, carried out with it. Windows gives an administrator two
  // tokens, one limited and one elevated; Wine 10 runs programs with the limited one and hands out the other.
  const TokenPair tokens;
  ASSERT_NE(tokens.own, nullptr);
  if (tokens.has_limited()) {
    const auto refused = run_tool(exe, L" remove", tokens.limited());
    ASSERT_TRUE(refused) << "limited road: " << GetLastError();
    EXPECT_EQ(refused->exit_code, 1u);
    EXPECT_EQ(refused->errors, "Run this from an elevated (administrator) terminal.\n");
  }
  std::optional<ToolRun> carried_out;
  if (tokens.has_elevated()) carried_out = run_tool(exe, L" remove", tokens.elevated());
  if (!carried_out && !under_wine()) {
    GTEST_SKIP() << "this account cannot start a program elevated without asking; the tests under Wine do";
  }
  ASSERT_TRUE(carried_out) << "elevated road: " << GetLastError();
  EXPECT_EQ(carried_out->exit_code, 0u) << carried_out->errors;
}

// LoadLibraryExW, GetProcAddress and the SDDL conversion may fail without setting an error code: that must
// still be reported as a failure. And a wait that fails is no sign that the service's process has ended.
TEST(SetupPlatform, FailuresWithoutAnErrorCodeAndFailedWaitsAreNotSuccesses) {
  SetLastError(0);
  EXPECT_EQ(last_error_hresult(), E_FAIL);
  SetLastError(ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(last_error_hresult(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

  EXPECT_FALSE(process_ended(nullptr, 0)) << "WAIT_FAILED";
  EXPECT_FALSE(process_ended(GetCurrentProcess(), 0)) << "still running";
  const std::wstring exe = (CapturingPlatform().exe_directory() / L"olvo-vcam.exe").wstring();
  std::wstring command = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  EXPECT_TRUE(process_ended(pi.hProcess, 30000));
  CloseHandle(pi.hProcess);
}

}  // namespace
}  // namespace olvo::setup
