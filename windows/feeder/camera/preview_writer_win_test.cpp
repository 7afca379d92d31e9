#include "feeder/camera/preview_writer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feeder/testing/child_process.h"
#include "shared/pictures/nv12_pictures.h"

namespace olvo::feeder {
namespace {

struct Recorder final : OutputSink {
  std::string text;
  void write(std::string_view t) override { text += t; }
};

// A decoded picture as the decoder hands it over: the test pattern of `counter` in a buffer with padded rows.
struct PatternPicture {
  static constexpr std::size_t kPitch = 2048;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> bytes;
  PatternPicture(std::uint32_t w, std::uint32_t h, std::uint64_t counter) : width(w), height(h) {
    std::vector<std::uint8_t> packed(olvo::nv12_bytes(w, h));
    olvo::nv12::test_pattern(packed, w, h, counter);
    bytes.assign(olvo::nv12_bytes(kPitch, h), 0x55);
    for (std::uint32_t row = 0; std::size_t{row} * w < packed.size(); ++row) {
      std::copy_n(packed.begin() + std::ptrdiff_t{row} * w, w, bytes.begin() + std::ptrdiff_t{row} * kPitch);
    }
  }
  olvo::nv12::Planes planes() const {
    olvo::nv12::Planes p;
    p.luma = std::span<const std::uint8_t>(bytes.data(), kPitch * height);
    p.luma_pitch = kPitch;
    p.chroma = std::span<const std::uint8_t>(bytes.data() + kPitch * height, kPitch * height / 2);
    p.chroma_pitch = kPitch;
    p.width = width;
    p.height = height;
    return p;
  }
};

TEST(PreviewWriter, AppWindowReadsEveryPreview) {
  test_support::SectionReaderProcess reader(L"preview --frames 5 --seconds 30");
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.line(), "ready");
  Recorder out;
  Recorder err;
  PreviewWriter writer(Console{&out, &err});
  for (std::uint64_t n = 1; n <= 5; ++n) {
    writer.publish(PatternPicture(1920, 1080, n).planes());
    ASSERT_EQ(reader.line(), "frame " + std::to_string(n) + " ok");
  }
  EXPECT_EQ(reader.finish_lines(), 0u);
  EXPECT_EQ(out.text, "Preview opened: 640x360, or turned, for the app's window.\n");
  EXPECT_EQ(err.text, "");
}

TEST(PreviewWriter, LaysOutAnExistingSectionAgainAndTurnsPortraitPictures) {
  // A section left by an earlier feeder, still held by an app window, with its last picture's latest word.
  const olvo::UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                      PreviewLayout::kSectionSize, L"Local\\OlvoPreview.v1"));
  ASSERT_TRUE(mapping);
  const olvo::UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.get()), PreviewLayout::kSectionSize);
  PreviewSectionWriter::initialize(bytes);
  auto earlier = PreviewSectionWriter::attach(bytes);
  for (int i = 0; i < 5; ++i) {
    earlier.begin_write();
    earlier.commit(false);
  }
  ASSERT_EQ(PreviewLayout::word(bytes, PreviewLayout::kLatestOffset), (5u << 8) | 1u);

  Recorder out;
  Recorder err;
  PreviewWriter writer(Console{&out, &err});
  const PatternPicture portrait(1080, 1920, 7);
  ASSERT_TRUE(is_portrait(portrait.planes()));
  writer.publish(portrait.planes());
  EXPECT_EQ(PreviewLayout::word(bytes, PreviewLayout::kLatestOffset),
            1u << 8);  // counted from 0 again, slot 0

  const auto reader = PreviewSectionReader::attach(bytes);
  std::vector<std::uint8_t> picture(PreviewLayout::kPictureSize);
  const auto info = reader.read_latest(picture, 0);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->portrait);
  std::vector<std::uint8_t> expected(PreviewLayout::kPictureSize);
  ASSERT_TRUE(olvo::nv12::render_preview(portrait.planes(), true, expected));
  EXPECT_EQ(picture, expected);

  // A picture that cannot be converted publishes nothing.
  olvo::nv12::Planes odd = portrait.planes();
  odd.width = 1079;
  writer.publish(odd);
  EXPECT_EQ(PreviewLayout::word(bytes, PreviewLayout::kLatestOffset), 1u << 8);
  EXPECT_EQ(out.text, "Preview opened: 640x360, or turned, for the app's window.\n");
}

}  // namespace
}  // namespace olvo::feeder
