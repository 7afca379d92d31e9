// olvo-section-reader: stands in for the readers of the feeder's two sections and checks what they get.
//
//   olvo-section-reader camera [--frames N] [--seconds S] [--no-frame-ready] [--no-in-use] [--stamped]
//                              [--portrait-from N] [--reconnects]
//     creates the camera exchange section (initialized), its FrameReady event and its InUse event (set), as
//     the camera library does when an application asks for a frame, and reads each frame published into it;
//   olvo-section-reader preview [--frames N] [--seconds S]
//     opens the preview section read-only, as the app window does, once it exists, and reads each picture.
//
//   --portrait-from N (camera, with --stamped): frames numbered N and on must be portrait pictures, as from a
//     phone turned mid-stream; without it every picture must be landscape.
//   --reconnects (camera): the frame numbers may start again, with later pictures (a new connection's).
//   --save FOLDER (camera) also writes every tenth picture into FOLDER as frame-N.ppm at half size, to be
//     looked at.
//
// Every camera picture must be the feeder's test pattern of its frame number, exactly, or with --stamped
// carry the frame stamp (tools/stamp) of its frame number; the feeder's waiting pictures (frame numbers with
// the waiting bit) may come before, between and after them. Every preview must be the preview of the pattern
// whose counter blocks it shows. One line per picture: "frame N ok", "frame N bad: why" or "waiting picture
// K"; then "frames OK bad BAD" (and " waiting W"). Exit code 0 when N good pictures came in order and none
// was bad, 1 when one was bad or out of order, 2 when time ran out first, 3 when the objects could not be
// made, 64 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "section-reader/picture_tally.h"
#include "shared/clock.h"
#include "shared/sections/exchange_layout.h"
#include "shared/pictures/nv12_pictures.h"
#include "shared/sections/preview_layout.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"
#include "stamp/stamp.h"

namespace {

// The feeder's test pattern is a landscape exchange frame.
constexpr std::uint32_t kWidth = olvo::kExchangeFrame.width;
constexpr std::uint32_t kHeight = olvo::kExchangeFrame.height;

struct Options {
  bool camera = true;
  std::uint64_t frames = 30;
  std::uint64_t seconds = 10;
  bool frame_ready = true;
  bool in_use = true;
  bool stamped = false;
  std::optional<std::uint64_t> portrait_from;
  bool reconnects = false;
  std::wstring save_folder;
};

// BT.601 studio-range NV12 to RGB, every second pixel of every second row, as a binary PPM.
void save_picture(const std::wstring& folder, std::uint64_t number, const std::vector<std::uint8_t>& nv12) {
  constexpr std::uint32_t w = kWidth / 2;
  constexpr std::uint32_t h = kHeight / 2;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  const std::uint8_t* uv = nv12.data() + std::size_t{kWidth} * kHeight;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const int luma = nv12[std::size_t{y} * 2 * kWidth + x * 2] - 16;
      const int u = uv[std::size_t{y} * kWidth + x * 2] - 128;
      const int v = uv[std::size_t{y} * kWidth + x * 2 + 1] - 128;
      const int c = 298 * luma + 128;
      std::uint8_t* out = &rgb[(std::size_t{y} * w + x) * 3];
      out[0] = olvo::nv12::clamp_u8((c + 409 * v) >> 8);
      out[1] = olvo::nv12::clamp_u8((c - 100 * u - 208 * v) >> 8);
      out[2] = olvo::nv12::clamp_u8((c + 516 * u) >> 8);
    }
  }
  const std::wstring path = folder + L"\\frame-" + std::to_wstring(number) + L".ppm";
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return;
  std::fprintf(file, "P6\n%u %u\n255\n", w, h);
  std::fwrite(rgb.data(), 1, rgb.size(), file);
  std::fclose(file);
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int finish(const olvo::tools::PictureTally& tally, const Options& options) {
  print(tally.summary());
  return tally.exit_code(options.frames);
}

std::vector<std::uint8_t> pattern(std::uint64_t counter) {
  std::vector<std::uint8_t> frame(olvo::ExchangeLayout::kPictureSize);
  olvo::nv12::test_pattern(frame, kWidth, kHeight, counter);
  return frame;
}

int read_camera(const Options& options) {
  using olvo::ExchangeLayout;
  olvo::UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                static_cast<DWORD>(ExchangeLayout::kSectionSize),
                                                ExchangeLayout::kSectionName));
  if (!mapping) return 3;
  olvo::UniqueView view(
      MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, ExchangeLayout::kSectionSize));
  if (!view) return 3;
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.get()), ExchangeLayout::kSectionSize);
  olvo::ExchangeSectionWriter::initialize(bytes);
  olvo::UniqueHandle frame_ready;
  if (options.frame_ready)
    frame_ready.reset(CreateEventW(nullptr, FALSE, FALSE, ExchangeLayout::kFrameReadyName));
  olvo::UniqueHandle in_use;
  if (options.in_use) in_use.reset(CreateEventW(nullptr, TRUE, TRUE, ExchangeLayout::kInUseName));
  if ((options.frame_ready && !frame_ready) || (options.in_use && !in_use)) return 3;
  std::printf("ready\n");
  std::fflush(stdout);

  const auto reader = olvo::ExchangeSectionReader::attach(bytes);
  std::vector<std::uint8_t> picture(ExchangeLayout::kPictureSize);
  olvo::tools::PictureTally tally(options.reconnects);
  const std::uint64_t end = olvo::now_us() + options.seconds * 1'000'000;
  while (tally.good() + tally.bad() < options.frames && olvo::now_us() < end) {
    if (frame_ready) {
      // Frames must be signalled: without the signal nothing is read and the time runs out.
      const std::uint64_t now = olvo::now_us();
      if (now >= end || WaitForSingleObject(frame_ready.get(), static_cast<DWORD>((end - now) / 1000 + 1)) !=
                            WAIT_OBJECT_0) {
        break;
      }
    } else {
      Sleep(5);
    }
    const auto info = reader.read_latest(picture, olvo::now_us(), 3'000'000);
    if (!info || !tally.is_new(info->frame_number)) continue;
    const char* problem = nullptr;
    const bool waiting = olvo::tools::PictureTally::is_waiting(info->frame_number);
    const bool portrait_due =
        !waiting && options.portrait_from && info->frame_number >= *options.portrait_from;
    if (info->portrait != portrait_due) {
      problem = info->portrait ? "portrait" : "landscape";
    } else if (info->publish_time < info->capture_time) {
      problem = "published before it was made";
    } else if (waiting) {
      // The feeder's waiting picture, drawn with the system's fonts: its bytes are not checked here.
    } else if (options.stamped) {
      const auto stamp =
          olvo::stamp::read_stamp(olvo::nv12::packed_planes(picture, olvo::exchange_frame(info->portrait)));
      if (!stamp || *stamp != (info->frame_number & olvo::stamp::kValueMask))
        problem = "not stamped with its frame number";
    } else if (picture != pattern(info->frame_number)) {
      problem = "not the test pattern of its frame number";
    }
    print(tally.count(info->frame_number, info->capture_time, problem));
    if (!options.save_folder.empty() && (tally.good() + tally.bad()) % 10 == 1)
      save_picture(options.save_folder, info->frame_number, picture);
  }
  return finish(tally, options);
}

// The counter blocks of the pattern (luma 235 for a one bit, 16 for a zero, rows 32 to 79, 40 columns from
// 32 + 48 * i) as the landscape preview shows them: a third of the size.
std::uint64_t preview_counter(const std::vector<std::uint8_t>& rgba) {
  constexpr olvo::PictureFormat preview = olvo::kPreviewPicture;
  std::uint64_t counter = 0;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t x = (52 + 48 * i) * preview.width / kWidth;
    const std::uint32_t y = 56 * preview.height / kHeight;
    counter = (counter << 1) | (rgba[y * preview.stride() + x * preview.pixel_bytes()] > 128 ? 1u : 0u);
  }
  return counter;
}

int read_preview(const Options& options) {
  using olvo::PreviewLayout;
  const std::uint64_t end = olvo::now_us() + options.seconds * 1'000'000;
  olvo::UniqueHandle mapping;
  std::printf("ready\n");
  std::fflush(stdout);
  while (!mapping && olvo::now_us() < end) {
    mapping.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, PreviewLayout::kSectionName));
    if (!mapping) Sleep(10);
  }
  olvo::tools::PictureTally tally;
  if (!mapping) return finish(tally, options);
  olvo::UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, PreviewLayout::kSectionSize));
  if (!view) return 3;
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(view.get()),
                                            PreviewLayout::kSectionSize);
  std::vector<std::uint8_t> picture(PreviewLayout::kPictureSize);
  std::vector<std::uint8_t> expected(PreviewLayout::kPictureSize);
  std::uint64_t latest = 0;
  while (tally.good() + tally.bad() < options.frames && olvo::now_us() < end) {
    // The writer lays the section out again when it opens it: attach until the magic word is there.
    const auto reader = olvo::PreviewSectionReader::attach(bytes);
    const auto info = reader.valid() ? reader.read_latest(picture, latest) : std::nullopt;
    if (!info) {
      Sleep(5);
      continue;
    }
    latest = info->latest;
    const std::uint64_t counter = preview_counter(picture);
    const std::vector<std::uint8_t> source = pattern(counter);
    olvo::nv12::render_preview(olvo::nv12::packed_planes(source, olvo::kExchangeFrame), false, expected);
    const char* problem = nullptr;
    if (info->portrait) {
      problem = "portrait";
    } else if (picture != expected) {
      problem = "not the preview of a test pattern";
    }
    print(tally.count(counter, 0, problem));
  }
  return finish(tally, options);
}

constexpr char kUsage[] =
    "usage: olvo-section-reader camera [--frames N] [--seconds S] [--no-frame-ready] [--no-in-use] "
    "[--stamped]\n"
    "                                  [--portrait-from N] [--reconnects] [--save FOLDER]\n"
    "       olvo-section-reader preview [--frames N] [--seconds S]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 64;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (argc == 2 && std::wstring_view(argv[1]) == L"--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return usage();
  const std::wstring_view mode = argv[1];
  if (mode == L"preview") {
    options.camera = false;
  } else if (mode != L"camera") {
    return usage();
  }
  for (int i = 2; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg == L"--frames" && i + 1 < argc) {
      options.frames = std::wcstoull(argv[++i], nullptr, 10);
    } else if (arg == L"--seconds" && i + 1 < argc) {
      options.seconds = std::wcstoull(argv[++i], nullptr, 10);
    } else if (arg == L"--no-frame-ready") {
      options.frame_ready = false;
    } else if (arg == L"--no-in-use") {
      options.in_use = false;
    } else if (arg == L"--stamped") {
      options.stamped = true;
    } else if (arg == L"--reconnects") {
      options.reconnects = true;
    } else if (arg == L"--portrait-from" && i + 1 < argc) {
      options.portrait_from = std::wcstoull(argv[++i], nullptr, 10);
    } else if (arg == L"--save" && i + 1 < argc) {
      options.save_folder = argv[++i];
    } else {
      return usage();
    }
  }
  return options.camera ? read_camera(options) : read_preview(options);
}
