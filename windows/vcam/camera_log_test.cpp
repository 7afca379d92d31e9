#include "vcam/camera_log.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace olvo::vcam {
namespace {

struct FixedClock final : LocalClock {
  LocalTime local_time() override { return {2026, 3, 7, 9, 5, 4, 42}; }
};

TEST(CameraLog, LineFormat) {
  FixedClock clock;
  const RotatingLog log(camera_log_settings(L"C:\\ProgramData\\Olvo\\logs\\vcam.log",
                                            L"C:\\ProgramData\\Olvo\\logs\\vcam.1.log"),
                        nullptr, &clock);
  EXPECT_EQ(log.line(log_entry(4711, L"svchost.exe", L"Stream stopped after 3 samples")),
            L"2026-03-07 09:05:04.042 [4711 svchost.exe] Stream stopped after 3 samples\r\n");
}

TEST(CameraLog, RotatesAt5MiBAndOpensTheFileForEachLine) {
  const LogSettings settings = camera_log_settings(L"a\\vcam.log", L"a\\vcam.1.log");
  EXPECT_EQ(settings.path, L"a\\vcam.log");
  EXPECT_EQ(settings.rotated_path, L"a\\vcam.1.log");
  EXPECT_EQ(settings.rotate_at, 0x500000u);
  EXPECT_EQ(settings.writers, LogWriters::many_processes);
}

TEST(CameraLog, ProcessNameIsTheFileNameAlone) {
  const struct {
    const wchar_t* path;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\Windows\\System32\\svchost.exe", L"svchost.exe"},
      {L"C:/tools/host.exe", L"host.exe"},
      {L"C:\\a/b\\c.exe", L"c.exe"},
      {L"plain.exe", L"plain.exe"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
}

TEST(CameraLog, HresultTextIsEightUpperCaseDigits) {
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x8000FFFFu)), L"0x8000FFFF");
  EXPECT_EQ(hresult_text(0), L"0x00000000");
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0xC00D3E85u)), L"0xC00D3E85");
}

struct Recorder final : LogSink {
  std::wstring last;
  int count = 0;
  void write(std::wstring_view message) noexcept override {
    last = message;
    ++count;
  }
};

struct Throws {};

}  // namespace
}  // namespace olvo::vcam

template <>
struct fmt::formatter<olvo::vcam::Throws, wchar_t> {
  constexpr auto parse(wformat_parse_context& ctx) { return ctx.begin(); }
  auto format(const olvo::vcam::Throws&, wformat_context& ctx) const -> decltype(ctx.out()) {
    throw std::bad_alloc();
  }
};

namespace olvo::vcam {
namespace {

TEST(CameraLog, FormatsWideTextAndSwallowsFailures) {
  Recorder sink;
  log(sink, L"Last {} samples, avg {:.1f} ms, {} {}", 300, 12.25, L"NV12", L"Gr\u00fc\u00dfe");
  EXPECT_EQ(sink.last, L"Last 300 samples, avg 12.2 ms, NV12 Gr\u00fc\u00dfe");
  // An allocation failure while formatting gives no line and no error for the caller.
  EXPECT_NO_THROW(log(sink, L"{}", Throws{}));
  EXPECT_EQ(sink.count, 1);
}

}  // namespace
}  // namespace olvo::vcam
