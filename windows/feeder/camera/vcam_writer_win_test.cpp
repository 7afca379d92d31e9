#include "feeder/camera/vcam_writer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "feeder/testing/child_process.h"
#include "shared/clock.h"
#include "shared/scope_exit.h"
#include "stamp/stamp.h"

namespace olvo::feeder {
namespace {

struct Recorder final : OutputSink {
  std::string text;
  void write(std::string_view t) override { text += t; }
};

struct Recorded {
  Recorder out;
  Recorder err;
  Console console() { return Console{&out, &err}; }
};

// One frame as every writer of the camera does it: one CameraFrame that opens, begins, fills (a dark picture
// stamped with its number) and publishes.
bool write_stamped(VcamWriter& writer, std::uint64_t now, std::uint64_t number) {
  CameraFrame camera_frame(writer);
  if (!camera_frame.open(now)) return false;
  const std::span<std::uint8_t> frame = camera_frame.begin();
  std::fill(frame.begin(), frame.begin() + 1920 * 1080, std::uint8_t{40});
  std::fill(frame.begin() + 1920 * 1080, frame.end(), std::uint8_t{128});
  if (!stamp::write_stamp(nv12::packed_planes(frame, 1920, 1080), static_cast<std::uint32_t>(number))) {
    return false;
  }
  camera_frame.publish({number, olvo::now_us(), olvo::now_us(), false}, true);
  return true;
}

// Publishes frames first..last, each after the reader reported the one before.
void publish_to(test_support::SectionReaderProcess& reader, VcamWriter& writer, std::uint64_t now,
                std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t n = first; n <= last; ++n) {
    ASSERT_TRUE(write_stamped(writer, now, n));
    ASSERT_EQ(reader.line(), "frame " + std::to_string(n) + " ok");
  }
}

TEST(VcamWriter, WaitsForTheCameraThenPublishesEveryFrameToIt) {
  Recorded rec;
  VcamWriter writer(rec.console());
  EXPECT_FALSE(writer.open(0));
  EXPECT_FALSE(writer.open(240'000));  // no attempt before 250 ms
  EXPECT_FALSE(writer.camera_in_use(0));
  EXPECT_EQ(rec.out.text, "Waiting for an app to open the Olvo camera (error 2)...\n");
  EXPECT_FALSE(write_stamped(writer, 100'000, 1));  // dropped, nothing queued

  test_support::SectionReaderProcess reader(L"camera --stamped --frames 12 --seconds 30");
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.line(), "ready");
  EXPECT_FALSE(writer.open(249'999));  // the camera is there, but the next attempt is not due
  EXPECT_TRUE(writer.open(250'000));
  EXPECT_EQ(
      rec.out.text,
      "Waiting for an app to open the Olvo camera (error 2)...\nCamera opened: writing 1920x1080 NV12.\n");
  EXPECT_EQ(rec.err.text, "");

  publish_to(reader, writer, 250'000, 1, 10);
  {
    // The in-use event was first looked for at 0: until 1 s later an open section counts as in use.
    EXPECT_TRUE(writer.camera_in_use(999'999));
    EXPECT_TRUE(writer.camera_in_use(1'000'000));  // found now: the reader keeps it set
    const olvo::UniqueHandle in_use(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\OlvoVCam.InUse.v1"));
    ASSERT_TRUE(in_use);
    ResetEvent(in_use.get());
    EXPECT_FALSE(writer.camera_in_use(1'000'001));
    SetEvent(in_use.get());
    EXPECT_TRUE(writer.camera_in_use(1'000'002));
  }
  publish_to(reader, writer, 1'000'000, 11, 12);
  std::string rest;
  EXPECT_EQ(reader.finish_lines(&rest), 0u);
  EXPECT_EQ(rest, "frames 12 bad 0\n");

  // The camera library has let go of its section; the writer's handle keeps it, and frames still go in.
  ASSERT_TRUE(write_stamped(writer, 2'000'000, 13));
  const olvo::UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\OlvoVCam.Exchange.v1"));
  ASSERT_TRUE(mapping);
  const olvo::UniqueView view(
      MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, ExchangeLayout::kSectionSize));
  ASSERT_TRUE(view);
  const auto section = ExchangeSectionReader::attach(std::span<const std::uint8_t>(
      static_cast<const std::uint8_t*>(view.get()), ExchangeLayout::kSectionSize));
  std::vector<std::uint8_t> picture(ExchangeLayout::kPictureSize);
  const auto info = section.read_latest(picture, olvo::now_us(), 3'000'000);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->frame_number, 13u);
}

TEST(VcamWriter, CameraWithoutEventsGetsFramesWithoutSignals) {
  test_support::SectionReaderProcess reader(
      L"camera --stamped --frames 3 --seconds 30 --no-frame-ready --no-in-use");
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.line(), "ready");
  Recorded rec;
  VcamWriter writer(rec.console());
  ASSERT_TRUE(writer.open(0));
  // Without the in-use event the open section counts as in use.
  EXPECT_TRUE(writer.camera_in_use(0));
  EXPECT_EQ(rec.out.text,
            "Camera opened: writing 1920x1080 NV12 (no frame-ready event: older camera build?).\n");
  publish_to(reader, writer, 0, 1, 3);
  EXPECT_EQ(reader.finish_lines(), 0u);
}

// A section as another build of the camera library might leave it, made in this process.
struct ForeignSection {
  olvo::UniqueHandle mapping;
  olvo::UniqueView view;
  ForeignSection(std::uint64_t size, bool initialized) {
    mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     static_cast<DWORD>(size), L"Global\\OlvoVCam.Exchange.v1"));
    view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (initialized) initialize();
  }
  void initialize() {
    ExchangeSectionWriter::initialize(
        std::span<std::uint8_t>(static_cast<std::uint8_t*>(view.get()), ExchangeLayout::kSectionSize));
  }
};

// A console that, at every write, sees whether the camera's lock is free: a query of the writer from another
// thread must get through while the write runs (a console pipe that nobody reads would hold it forever).
struct LockProbe final : OutputSink {
  VcamWriter* writer = nullptr;
  std::string text;
  int writes_under_the_lock = 0;
  std::vector<std::thread> queries;
  void write(std::string_view t) override {
    text += t;
    auto done = std::make_shared<std::atomic<bool>>(false);
    queries.emplace_back([this, done] {
      writer->camera_in_use(0);
      *done = true;
    });
    // Real time, bounded and polled: a free lock lets the query through at once. One that waits for the lock
    // gets it when this write has returned.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!*done) ++writes_under_the_lock;
  }
  void join() {
    for (auto& query : queries) query.join();
  }
};

TEST(VcamWriter, SaysWhatItHasToOnceTheCameraLockIsFree) {
  LockProbe out;
  LockProbe err;
  VcamWriter writer(Console{&out, &err});
  const ScopeExit joined([&] {
    out.join();
    err.join();
  });
  out.writer = &writer;
  err.writer = &writer;
  EXPECT_FALSE(writer.open(0));
  {
    const ForeignSection unready(ExchangeLayout::kSectionSize, false);
    EXPECT_FALSE(writer.open(250'000));
  }
  test_support::SectionReaderProcess reader(L"camera --stamped --frames 1 --seconds 30");
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.line(), "ready");
  EXPECT_TRUE(write_stamped(writer, 500'000, 1));
  EXPECT_EQ(
      out.text,
      "Waiting for an app to open the Olvo camera (error 2)...\nCamera opened: writing 1920x1080 NV12.\n");
  EXPECT_EQ(err.text, "the camera's section has an unexpected layout (different build?)\n");
  EXPECT_EQ(out.writes_under_the_lock + err.writes_under_the_lock, 0);
  EXPECT_EQ(reader.line(), "frame 1 ok");
  EXPECT_EQ(reader.finish_lines(), 0u);
}

TEST(VcamWriter, ForeignSectionsAreRefusedAndRetried) {
  {
    // Too small to map at the full size: reported at every attempt.
    const ForeignSection small(0x1000, false);
    Recorded rec;
    VcamWriter writer(rec.console());
    EXPECT_FALSE(writer.open(0));
    EXPECT_FALSE(writer.open(250'000));
    EXPECT_FALSE(writer.camera_in_use(250'000));
    EXPECT_EQ(rec.out.text, "");
    EXPECT_EQ(rec.err.text.rfind("cannot map the camera's section: ", 0), 0u);
    EXPECT_EQ(std::count(rec.err.text.begin(), rec.err.text.end(), '\n'), 2);
  }
  {
    // Created but without the layout's magic word (not yet initialized, or another layout): reported once.
    ForeignSection unready(ExchangeLayout::kSectionSize, false);
    Recorded rec;
    VcamWriter writer(rec.console());
    EXPECT_FALSE(writer.open(0));
    EXPECT_FALSE(writer.open(250'000));
    EXPECT_EQ(rec.err.text, "the camera's section has an unexpected layout (different build?)\n");
    unready.initialize();
    EXPECT_FALSE(writer.open(499'999));
    EXPECT_TRUE(writer.open(500'000));
    EXPECT_EQ(rec.err.text, "the camera's section has an unexpected layout (different build?)\n");
  }
}

}  // namespace
}  // namespace olvo::feeder
