#include "feeder/waiting/waiting_picture.h"

#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "shared/pictures/nv12_pictures.h"

namespace olvo::feeder {
namespace {

using Microsoft::WRL::ComPtr;

struct Bgra {
  int b, g, r, a;
};
Bgra at(const std::vector<std::uint8_t>& picture, int x, int y) {
  const std::uint8_t* p =
      picture.data() + static_cast<std::size_t>(y) * kWaitingStride + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
bool dark(Bgra p) {
  return p.r < 60 && p.g < 60 && p.b < 60;
}
// Pixels of the rows [from, to) darker than the background by far (text or mark).
int dark_pixels(const std::vector<std::uint8_t>& picture, int from, int to, int max_luma = 140) {
  int n = 0;
  for (int y = from; y < to; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const Bgra p = at(picture, x, y);
      if ((p.r * 3 + p.g * 6 + p.b) / 10 < max_luma) ++n;
    }
  }
  return n;
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class WaitingPicture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// One line of title: its uniform line height is 76.56, so the block starts at round((1080 - 396.56) / 2 - 16)
// = 326 and the disc's centre is at y = 454; with a one-line second line (52 high) it is at 421.
TEST_F(WaitingPicture, LayoutOfDiscMarkAndTexts) {
  struct Row {
    const wchar_t* body;
    int cy;
  };
  for (const Row row : {Row{L"", 454}, Row{L"Open it again to use the camera.", 421}}) {
    std::vector<std::uint8_t> picture;
    ASSERT_EQ(draw_picture(L"Pair your iPhone", row.body, picture), S_OK);
    ASSERT_EQ(picture.size(), kWaitingPictureBytes);
    for (std::size_t i = 3; i < picture.size(); i += 4) ASSERT_EQ(picture[i], 255) << i / 4;

    // Far from disc and text the background is untouched.
    std::vector<std::uint8_t> backdrop(kWaitingPictureBytes);
    ASSERT_TRUE(olvo::nv12::render_backdrop(backdrop, 1920, 1080));
    for (auto [x, y] : {std::pair{4, 4}, {1915, 4}, {4, 1075}, {1915, 1075}, {200, 540}, {1700, 300}}) {
      const Bgra got = at(picture, x, y), want = at(backdrop, x, y);
      EXPECT_EQ(got.r * 65536 + got.g * 256 + got.b, want.r * 65536 + want.g * 256 + want.b) << x << "," << y;
    }

    // The mark, 140 high and centred on the disc: the lens's pupil at the centre, a clear ring, the dark rim
    // of the lens, and glass beyond it up to the disc's edge.
    const int cy = row.cy;
    EXPECT_TRUE(dark(at(picture, 960, cy))) << cy;
    EXPECT_FALSE(dark(at(picture, 990, cy)));
    EXPECT_TRUE(dark(at(picture, 1015, cy)));
    EXPECT_TRUE(dark(at(picture, 960, cy - 60)));
    EXPECT_FALSE(dark(at(picture, 960, cy - 75)));
    EXPECT_FALSE(dark(at(picture, 1060, cy)));
    EXPECT_EQ(dark_pixels(picture, cy - 75, cy - 72), 0);
    EXPECT_EQ(dark_pixels(picture, cy - 129 - 2, cy - 129), 0);

    // The title below the disc (64 under it), the second line 14 under the title, nothing further down.
    const int title_top = cy - 128 + 320;
    EXPECT_EQ(dark_pixels(picture, cy + 129, title_top), 0);
    EXPECT_GT(dark_pixels(picture, title_top, title_top + 77, 80), 500);
    if (row.body[0] != 0) {
      const int body_top = title_top + 77 + 14;
      EXPECT_EQ(dark_pixels(picture, body_top, body_top + 52, 80), 0) << "the second line is grey, not dark";
      EXPECT_GT(dark_pixels(picture, body_top, body_top + 52, 160), 300);
      EXPECT_EQ(dark_pixels(picture, body_top + 60, 1080, 160), 0);
    } else {
      EXPECT_EQ(dark_pixels(picture, title_top + 80, 1080, 160), 0);
    }
  }
}

std::vector<std::uint8_t> read_png(IWICImagingFactory* factory, const std::wstring& path) {
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder))) {
    return {};
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT w = 0, h = 0;
  WICPixelFormatGUID format{};
  if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h)) ||
      FAILED(frame->GetPixelFormat(&format)) || w != 1920 || h != 1080 ||
      !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    return {};
  }
  std::vector<std::uint8_t> pixels(kWaitingPictureBytes);
  if (FAILED(frame->CopyPixels(nullptr, static_cast<UINT>(kWaitingStride), static_cast<UINT>(pixels.size()),
                               pixels.data()))) {
    return {};
  }
  return pixels;
}

TEST_F(WaitingPicture, RenderWaitingWritesNineteenPictures) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("olvo-waiting-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(render_waiting_pictures(folder.wstring())) << "the folder is not created";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(render_waiting_pictures(folder.wstring()));

  ComPtr<IWICImagingFactory> factory;
  ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
            S_OK);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 19u);
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const char* name : {"busy-en", "busy-tr", "pairing-en", "starting-en", "camera"}) {
    const auto path = folder / (std::string("waiting-") + name + ".png");
    pictures.push_back(read_png(factory.Get(), path.wstring()));
    ASSERT_EQ(pictures.back().size(), kWaitingPictureBytes) << name;
  }
  // The languages and the states give different pictures; the camera's own is the bare background. Wine's
  // resource loader ignores the thread's preferred UI languages, so there both languages come out English.
  if (!under_wine()) {
    EXPECT_NE(pictures[0], pictures[1]);
  }
  EXPECT_NE(pictures[0], pictures[2]);
  EXPECT_GT(dark_pixels(pictures[3], 0, 1080), 0);
  std::vector<std::uint8_t> backdrop(kWaitingPictureBytes);
  ASSERT_TRUE(olvo::nv12::render_backdrop(backdrop, 1920, 1080));
  EXPECT_EQ(pictures[4], backdrop);
  // A "starting" picture has no second line: nothing below its title (at most two lines, as wide fonts wrap).
  EXPECT_EQ(dark_pixels(pictures[3], 790, 1080, 160), 0);
  std::filesystem::remove_all(folder);
}

TEST_F(WaitingPicture, FrameForTheCameraIsNv12OfThePicture) {
  const std::vector<std::uint8_t> frame = render_frame(WaitingState::pairing, L"");
  ASSERT_EQ(frame.size(), kWaitingFrameBytes);
  // The mark's pupil is dark in the luma plane; the corner is the background's.
  const int cy = 421;
  EXPECT_LT(frame[static_cast<std::size_t>(cy) * 1920 + 960], 50);
  EXPECT_GT(frame[0], 150);
}

}  // namespace
}  // namespace olvo::feeder
