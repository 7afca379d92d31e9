// The camera library driven the way the Frame Server drives it: the host program registers and loads the real
// olvo_vcam.dll through COM and plays every offered type; these tests read its report.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/text.h"
#include "shared/unique_handle.h"

namespace {

namespace fs = std::filesystem;

// Relies on drive Z: standing for the Unix root, as Wine sets it up by default: /b/x.exe becomes
// Z:\b\x.exe. The path must be absolute, since only the drive is put in front.
std::wstring windows_path(std::string unix_path) {
  for (char& c : unix_path) c = c == '/' ? '\\' : c;
  return L"Z:" + olvo::to_utf16(unix_path);
}

// Only names a folder, unique by process id and tick count, and removes it at the end. It has to
// outlive every read of the report and the pictures, so the tests declare it before they run the
// host.
struct OutFolder {
  fs::path path = fs::temp_directory_path() / (L"olvo-vcam-host-" + std::to_wstring(GetCurrentProcessId()) +
                                               L"-" + std::to_wstring(GetTickCount64()));
  ~OutFolder() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

struct Report {
  std::vector<std::string> lines;
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The lines of one type, from its "type" line to the next.
  std::vector<std::string> of_type(int index) const {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : lines) {
      // The space after the index makes the number match whole, so index 1 would not take in a
      // "type 10" line. Each further "type" line switches the collecting on or off again.
      if (l.rfind("type ", 0) == 0) in = l.rfind("type " + std::to_string(index) + " ", 0) == 0;
      // No "type" line follows the last type, so the shutdown line has to end it; otherwise its
      // stop events would not be the last lines returned.
      if (l.rfind("shutdown ", 0) == 0) in = false;
      if (in) out.push_back(l);
    }
    return out;
  }
};

// Runs the host to its end (bounded) and reads its report.
Report run_host(const OutFolder& out, unsigned samples, unsigned pace_ms) {
  // The paths are quoted because they may contain spaces. The order of the arguments is library,
  // output folder, sample count, pace.
  std::wstring command = L"\"" + windows_path(OLVO_VCAM_HOST) + L"\" \"" + windows_path(OLVO_VCAM_LIBRARY) +
                         L"\" \"" + out.path.wstring() + L"\" " + std::to_wstring(samples) + L" " +
                         std::to_wstring(pace_ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  Report report;
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "cannot start the host: " << GetLastError();
    return report;
  }
  const olvo::UniqueHandle process_handle(process.hProcess);
  const olvo::UniqueHandle thread_handle(process.hThread);
  // A timeout doesn't end the function: the failure is recorded, and the exit code check fails as
  // well, because a process still running reports STILL_ACTIVE (259).
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 240'000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // If the report is missing, lines stays empty and the callers' checks for expected lines fail.
  std::ifstream in(out.path / L"report.txt");
  for (std::string line; std::getline(in, line);) report.lines.push_back(line);
  return report;
}

// "sample <type> <n> <time> <duration> <frame>": the time and the frame (-1 for none).
struct Sample {
  long long time = 0;
  // Stays below every real frame number, so callers can test for "no frame" with a plain
  // comparison.
  long long frame = -1;
};
std::vector<Sample> samples_of(const std::vector<std::string>& lines) {
  std::vector<Sample> out;
  for (const auto& l : lines) {
    if (l.rfind("sample ", 0) != 0) continue;
    std::istringstream fields(l.substr(7));
    int type = 0, n = 0;
    long long duration = 0;
    std::string frame;
    Sample s;
    // Type, number and duration are read only to reach the fields after them. The frame is read as
    // text because "-" stands for none: "sample 3 0 500 40 -" gives time 500 and frame -1.
    fields >> type >> n >> s.time >> duration >> frame;
    s.frame = frame == "-" ? -1 : std::stoll(frame);
    out.push_back(s);
  }
  return out;
}

// Checks that each step was reported with success, not the order of the steps. The match is on
// whole lines, so any other result code fails. Every line starting with "error " is reported with
// its text.
void expect_whole_session(const Report& report) {
  EXPECT_TRUE(report.has("register 0x00000000"));
  EXPECT_TRUE(report.has("activate 0x00000000"));
  EXPECT_TRUE(report.has("types 10"));
  EXPECT_TRUE(report.has("shutdown 0x00000000"));
  // Nothing the library made is alive once the host let go: the library may be unloaded.
  EXPECT_TRUE(report.has("unload 0x00000000"));
  EXPECT_TRUE(report.has("unregister 0x00000000"));
  EXPECT_TRUE(report.has("key gone"));
  EXPECT_TRUE(report.has("done"));
  for (const auto& l : report.lines) EXPECT_NE(l.rfind("error ", 0), 0u) << l;
}

TEST(VcamHost, WithoutAFeederEveryTypeShowsTheWaitingPicture) {
  OutFolder out;
  const Report report = run_host(out, 3, 10);
  expect_whole_session(report);
  // The order matters: the position in this list is the index the host reports for the type.
  const char* const types[] = {"NV12 1920x1080", "NV12 1280x720", "NV12 640x480",   "YUY2 1920x1080",
                               "YUY2 1280x720",  "YUY2 640x480",  "NV12 1080x1920", "NV12 720x1280",
                               "YUY2 1080x1920", "YUY2 720x1280"};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto lines = report.of_type(i);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "type " + std::to_string(i) + " " + types[i]);
    // The stream is announced once, then updated; the source starts before the stream; stop in reverse.
    const std::vector<std::string> events_expected = {
        i == 0 ? "event source MENewStream 0x00000000" : "event source MEUpdatedStream 0x00000000",
        "event source MESourceStarted 0x00000000", "event stream MEStreamStarted 0x00000000", "in-use 1"};
    // Stops the test here if lines are missing, since the ranges built below would otherwise run
    // past the end.
    ASSERT_GE(lines.size(), 1 + events_expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + 4), events_expected);
    const std::vector<std::string> stop_expected = {"event stream MEStreamStopped 0x00000000",
                                                    "event source MESourceStopped 0x00000000", "in-use 0"};
    // Counting from the end works for any number of samples in between, as of_type returns nothing
    // after the type's own lines.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), stop_expected);
    const auto samples = samples_of(lines);
    ASSERT_EQ(samples.size(), 3u);
    for (std::size_t n = 0; n < samples.size(); ++n) {
      EXPECT_EQ(samples[n].frame, -1) << "no feeder, so no stamped frame";
      if (n > 0) {
        EXPECT_GT(samples[n].time, samples[n - 1].time);
      }
    }
    std::ifstream png(out.path / (L"type-" + std::to_wstring(i) + L".png"), std::ios::binary);
    // Zeroed first, so a missing or short picture file fails the comparison below.
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
  }
}

TEST(VcamHost, PublishedFramesArriveInOrderInEveryType) {
  const std::wstring stop_name = L"Local\\OlvoVCamHostTest.Stop." + std::to_wstring(GetCurrentProcessId());
  // Created before the writer starts, so the name exists when the writer looks for it. It is a
  // manual-reset event, so it stays set once signalled; the process id in the name keeps parallel
  // runs apart.
  const olvo::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str()));
  std::wstring command = L"\"" + windows_path(OLVO_EXCHANGE_WRITER) +
                         L"\" Global\\OlvoVCam.Exchange.v1 Global\\OlvoVCam.FrameReady.v1 " + stop_name +
                         L" 33000 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION writer{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &writer));
  const olvo::UniqueHandle writer_process(writer.hProcess);
  const olvo::UniqueHandle writer_thread(writer.hThread);

  OutFolder out;
  const Report report = run_host(out, 20, 33);
  // Set only after the host has ended, so that the writer isn't told to stop while types are still
  // being played.
  SetEvent(stop.get());
  EXPECT_EQ(WaitForSingleObject(writer.hProcess, 10'000), WAIT_OBJECT_0);
  // Starts as a failure, so a failed query of the exit code can't pass for success.
  DWORD writer_code = 1;
  GetExitCodeProcess(writer.hProcess, &writer_code);
  EXPECT_EQ(writer_code, 0u) << "the writer never attached to the camera's section";

  expect_whole_session(report);
  // Kept across all types, so a frame number falling back at a change of type is caught too.
  long long last_frame = -1;
  int stamped_types = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    int stamped = 0;
    for (const Sample& s : samples_of(report.of_type(i))) {
      if (s.frame < 0) continue;
      ++stamped;
      // Frames never go back: the newest frame of the exchange, or the same one again.
      EXPECT_GE(s.frame, last_frame);
      last_frame = s.frame;
    }
    // Once the writer is attached, every type shows its frames.
    if (stamped_types > 0) {
      EXPECT_GT(stamped, 0);
    }
    if (stamped > 0) ++stamped_types;
  }
  // At most two leading types may go without frames: if types 0 and 1 have none and 2 to 9 do, the
  // count is 8 and passes.
  EXPECT_GE(stamped_types, 8);
}

}  // namespace
