// olvo-decode-bench FILE.h264 [--hardware]
//
// Feeds an Annex B stream whose access units each begin with an access unit delimiter (as olvo-phone-sim
// --encode-only writes it) picture by picture to the feeder's H.264 decoder, and copies every decoded picture
// into a camera slot of an exchange section in this process, as the decode thread does. Prints the time per
// picture of the decoder call (including the copies of the pictures it delivered) and of the copy alone.
#include <windows.h>

#include <mfapi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "feeder/decode/h264_decoder.h"
#include "shared/clock.h"
#include "shared/pictures/nv12_pictures.h"
#include "shared/sections/exchange_layout.h"
#include "stamp/access_units.h"

namespace {

struct Summary {
  std::vector<double> values;
  void print(const char* what) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    std::printf("%-28s mean %7.2f ms  median %7.2f ms  p95 %7.2f ms  (%zu)\n", what,
                sum / double(values.size()), values[values.size() / 2], values[values.size() * 95 / 100],
                values.size());
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  constexpr char kUsage[] = "usage: olvo-decode-bench FILE.h264 [--hardware]\n";
  if (argc == 2 && std::wstring_view(argv[1]) == L"--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const bool hardware = argc > 2 && std::wstring_view(argv[2]) == L"--hardware";
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  const auto units = olvo::stamp::access_units(stream);
  if (units.empty()) {
    std::fprintf(stderr, "no access units in the file\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  MFStartup(MF_VERSION, MFSTARTUP_FULL);
  {
    const auto decoder = olvo::feeder::H264Decoder::create(
        hardware ? olvo::feeder::DecoderKind::hardware : olvo::feeder::DecoderKind::software, L"");
    if (!decoder) return 1;
    std::vector<std::uint8_t> section(olvo::ExchangeLayout::kSectionSize + 8);
    // The section's base must be 8-aligned, as a mapped view is.
    auto* base = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(section.data()) + 7) &
                                                 ~std::uintptr_t{7});
    const std::span<std::uint8_t> view(base, olvo::ExchangeLayout::kSectionSize);
    olvo::ExchangeSectionWriter::initialize(view);
    auto writer = olvo::ExchangeSectionWriter::attach(view);

    Summary feed_times;
    Summary copy_times;
    std::uint64_t pictures = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint64_t start = olvo::now_us();
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (FAILED(hresult_of(decoder->configure(1920, 1080, 30)))) return 1;
      const std::uint64_t t0 = olvo::now_us();
      std::uint64_t copy_us = 0;
      const HRESULT hr =
          hresult_of(decoder->feed(units[i], static_cast<std::int64_t>(i) * 333'333, olvo::stamp::is_idr(units[i]),
                        [&](const olvo::nv12::Planes& planes, std::int64_t) {
                          const std::uint64_t c0 = olvo::now_us();
                          width = planes.width;
                          height = planes.height;
                          if (olvo::nv12::copy_into(planes, writer.begin_write(), olvo::kExchangeFrame)) {
                            writer.commit({pictures, 0, olvo::now_us(), false});
                          }
                          ++pictures;
                          copy_us += olvo::now_us() - c0;
                          copy_times.values.push_back(double(olvo::now_us() - c0) / 1000.0);
                        }));
      if (FAILED(hr)) {
        std::fprintf(stderr, "decode failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
      }
      // Calls that delivered a picture: decoding plus the copy, as the decode thread spends it.
      if (copy_us > 0) feed_times.values.push_back(double(olvo::now_us() - t0) / 1000.0);
    }
    const double total_ms = double(olvo::now_us() - start) / 1000.0;
    std::printf("%s decoder, %zu access units, %llu pictures of %ux%u, %llu of them textures\n",
                hardware ? "hardware" : "software", units.size(), static_cast<unsigned long long>(pictures),
                width, height, static_cast<unsigned long long>(decoder->texture_pictures()));
    // A transform that decodes on threads of its own (Wine's) spends part of the work outside the calls: the
    // wall time per picture is the figure that bounds the frame rate.
    if (pictures > 0) std::printf("%-28s %7.2f ms\n", "wall time per picture", total_ms / double(pictures));
    feed_times.print("decode + copy per picture");
    copy_times.print("copy into the slot");
  }
  MFShutdown();
  CoUninitialize();
  return 0;
}
