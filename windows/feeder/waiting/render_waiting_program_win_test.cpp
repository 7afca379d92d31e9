// olvo-feeder --render-waiting, started as a process: the pictures land in the folder and the exit code says
// whether they did.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "feeder/waiting/waiting_screen.h"
#include "shared/unique_handle.h"

namespace olvo::feeder {
namespace {

namespace fs = std::filesystem;

// Runs olvo-feeder with the arguments, its output into a file; the exit code, or none when it did not end
// within a minute.
std::optional<DWORD> run_feeder(const std::wstring& arguments, const fs::path& output_file,
                                std::string& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const olvo::UniqueHandle out(CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return std::nullopt;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out.get();
  startup.hStdError = out.get();
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring command = L"\"" OLVO_FEEDER_EXE L"\" " + arguments;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return std::nullopt;
  }
  const olvo::UniqueHandle process(info.hProcess);
  CloseHandle(info.hThread);
  if (WaitForSingleObject(process.get(), 60'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 99);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  std::ifstream in(output_file, std::ios::binary);
  output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return code;
}

TEST(RenderWaitingProgram, WritesEveryPictureOrExitsOne) {
  const fs::path folder =
      fs::temp_directory_path() / ("olvo-render-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  ASSERT_TRUE(fs::create_directories(folder));

  std::string output;
  // Later arguments are not read, not even a wrong one.
  EXPECT_EQ(run_feeder(L"--render-waiting \"" + folder.wstring() + L"\" --bogus", folder / "out.txt", output),
            0u)
      << output;
  EXPECT_EQ(output.find("usage"), std::string::npos) << output;
  for (const WaitingState state : kWaitingStates) {
    for (const char* language : {"en", "tr"}) {
      const fs::path file =
          folder / ("waiting-" + std::string(waiting_state_name(state)) + "-" + language + ".png");
      EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 1000) << file;
    }
  }
  EXPECT_TRUE(fs::exists(folder / "waiting-camera.png"));

  const fs::path missing = folder / "missing";
  EXPECT_EQ(run_feeder(L"--render-waiting \"" + missing.wstring() + L"\"", folder / "out2.txt", output), 1u)
      << output;
  EXPECT_EQ(output.find("usage"), std::string::npos) << output;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace olvo::feeder
