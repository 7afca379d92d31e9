#include "feeder/camera/test_pattern.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "feeder/testing/child_process.h"
#include "shared/unique_handle.h"

namespace olvo::feeder {
namespace {

struct Recorder final : OutputSink {
  std::string text;
  void write(std::string_view t) override { text += t; }
};

TEST(TestPattern, CameraSeesThePatternOfEveryFrameInOrder) {
  test_support::SectionReaderProcess reader(L"camera --frames 30 --seconds 30");
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.line(), "ready");
  Recorder out;
  Recorder err;
  EXPECT_EQ(run_test_pattern(2, Console{&out, &err}), 0);
  std::string lines;
  EXPECT_EQ(reader.finish_lines(&lines), 0u) << lines;
  EXPECT_EQ(err.text, "");
  ASSERT_EQ(
      out.text.rfind(
          "Writing a 1920x1080 NV12 test pattern at 30 fps.\nCamera opened: writing 1920x1080 NV12.\n", 0),
      0u)
      << out.text;
  // One rate line a second, never a burst above the frame rate (a restarted grid may add one frame).
  unsigned long long second = 0;
  unsigned long long fps = 0;
  unsigned long long frame = 0;
  const std::size_t at = out.text.find("[    1s] ");
  ASSERT_NE(at, std::string::npos) << out.text;
  ASSERT_EQ(std::sscanf(out.text.c_str() + at, "[%llus] %llu fps, frame %llu", &second, &fps, &frame), 3);
  EXPECT_GE(fps, 10u);
  EXPECT_LE(fps, 32u);
  EXPECT_GE(frame + 1, fps);
}

TEST(TestPattern, RefusesToRunBesideAnotherFeeder) {
  const olvo::UniqueHandle other(CreateMutexW(nullptr, FALSE, L"Local\\OlvoFeeder"));
  ASSERT_TRUE(other);
  Recorder out;
  Recorder err;
  EXPECT_EQ(run_test_pattern(1, Console{&out, &err}), 5);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "Another olvo-feeder is already running for this user; close it first.\n");
}

}  // namespace
}  // namespace olvo::feeder
