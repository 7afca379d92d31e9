#include "feeder/waiting/pairing_window_code.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "shared/pairing/pairing_offer.h"

namespace olvo::feeder {

void PrintTo(const PairingClientSize& s, std::ostream* out) {
  *out << s.width << "x" << s.height;
}
void PrintTo(const PairingPaintLayout& l, std::ostream* out) {
  *out << "{module " << l.module << ", left " << l.left << ", top " << l.top << ", caption " << l.caption_top
       << ", font " << l.font_height << "}";
}

namespace {

// Reads the format information next to the top-left finder (15 bits, bit 0 first) and returns the
// error-correction level's two bits, or -1 when the bits are no valid BCH code word. L = 1, M = 0, Q = 3, H
// = 2.
int format_level(const PairingCode& code) {
  std::uint32_t bits = 0;
  const auto put = [&](int bit, int row, int column) {
    if (code.dark(row, column)) bits |= 1U << bit;
  };
  for (int i = 0; i <= 5; ++i) put(i, i, 8);
  put(6, 7, 8);
  put(7, 8, 8);
  put(8, 8, 7);
  for (int i = 9; i <= 14; ++i) put(i, 8, 14 - i);
  bits ^= 0x5412;
  std::uint32_t rest = bits;
  for (int i = 14; i >= 10; --i) {
    if (rest & (1U << i)) rest ^= 0x537U << (i - 10);
  }
  if (rest != 0) return -1;
  return static_cast<int>(bits >> 13);
}

// The fixed patterns of every symbol, which a reader locates the code by. Checked as rows and columns, so a
// transposed or mirrored copy of the modules fails.
void expect_fixed_patterns(const PairingCode& code) {
  const int n = code.size;
  ASSERT_EQ(code.modules.size(), static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  const auto finder = [&](int top, int left) {
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        const int ring = std::max(std::abs(r - 3), std::abs(c - 3));
        EXPECT_EQ(code.dark(top + r, left + c), ring != 2) << "finder at " << top << "," << left;
      }
    }
  };
  finder(0, 0);
  finder(0, n - 7);
  finder(n - 7, 0);
  for (int i = 8; i < n - 8; ++i) {
    EXPECT_EQ(code.dark(6, i), i % 2 == 0) << "timing row, column " << i;
    EXPECT_EQ(code.dark(i, 6), i % 2 == 0) << "timing column, row " << i;
  }
  EXPECT_TRUE(code.dark(n - 8, 8)) << "the dark module beside the bottom-left finder";
}

std::string pairing_uri_with_name(std::string_view name) {
  KeyPin pin{};
  pairing::Secret secret{};
  for (std::size_t i = 0; i < pin.size(); ++i) {
    pin[i] = static_cast<std::uint8_t>(0xA0 + i);
    secret[i] = static_cast<std::uint8_t>(0x5F * i);
  }
  return pairing::pairing_uri(pin, secret, name);
}

TEST(PairingCode, PairingUrisGiveTheSmallestVersionAtLevelMedium) {
  struct Row {
    const char* what;
    std::string name;
    std::size_t uri_length;
    std::int32_t size;  // 17 + 4 x version
  };
  const Row rows[] = {
      // Byte-mode capacities at level medium: version 8 holds 152 bytes, 9 holds 180, 10 213, 12 287.
      {"no name: exactly version 8's capacity", "", 152, 49},
      {"a typical PC name", "DESKTOP-1234ABC", 167, 53},
      {"a 40-byte ASCII name", std::string(40, 'x'), 192, 57},
      {"the longest URI of a 40-byte name", std::string(40, '+'), 272, 65},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto uri = pairing_uri_with_name(row.name);
    ASSERT_EQ(uri.size(), row.uri_length);
    const auto code = encode_pairing_code(uri);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size, row.size);
    // No room at a higher level in these versions, so the library keeps medium.
    EXPECT_EQ(format_level(*code), 0);
    expect_fixed_patterns(*code);
  }
}

TEST(PairingCode, TextsThatNoCodeHolds) {
  // Version 40 at level medium holds 2331 bytes.
  const auto largest = encode_pairing_code(std::string(2331, 'a'));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size, 177);
  expect_fixed_patterns(*largest);
  EXPECT_FALSE(encode_pairing_code(std::string(2332, 'a')));
  // The encoder would stop at the zero byte and show a code of a shorter text.
  EXPECT_FALSE(encode_pairing_code(std::string("olvo://pair?v=1\0&k=", 19)));
}

TEST(PairingCode, EqualUrisGiveEqualCodesAndOthersDiffer) {
  const auto a = encode_pairing_code(pairing_uri_with_name("PC"));
  const auto b = encode_pairing_code(pairing_uri_with_name("PC"));
  const auto c = encode_pairing_code(pairing_uri_with_name("PD"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->modules, b->modules);
  EXPECT_EQ(a->size, c->size);
  EXPECT_NE(a->modules, c->modules);
}

// Each code is written as a picture (4 pixels a module, a quiet zone of 4 modules) with its URI beside it;
// the scan test reads the pictures back with a real decoder (zbarimg) and compares the text byte for byte.
TEST(PairingCode, WrittenForTheDecoder) {
  const std::filesystem::path folder = OLVO_PAIRING_CODES;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  struct Row {
    const char* name;
    std::string uri;
  };
  const Row rows[] = {
      {"typical-name", pairing_uri_with_name("DESKTOP-1234ABC")},
      {"no-name", pairing_uri_with_name("")},
      {"escaped-name", pairing_uri_with_name("M\xC3\xBCge's PC ~ a/b+c")},
  };
  constexpr int kScale = 4;
  for (const auto& row : rows) {
    const auto code = encode_pairing_code(row.uri);
    ASSERT_TRUE(code) << row.name;
    const int side = (code->size + 2 * kPairingQuietModules) * kScale;
    std::string pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), '\xFF');
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const int r = y / kScale - kPairingQuietModules;
        const int c = x / kScale - kPairingQuietModules;
        if (r >= 0 && c >= 0 && r < code->size && c < code->size && code->dark(r, c)) {
          pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)] =
              0;
        }
      }
    }
    std::ofstream(folder / (std::string(row.name) + ".pgm"), std::ios::binary)
        << "P5\n"
        << side << " " << side << "\n255\n"
        << pixels;
    std::ofstream(folder / (std::string(row.name) + ".uri"), std::ios::binary) << row.uri;
  }
}

TEST(PairingWindowGeometry, ClientAreaAtTheSystemDpi) {
  struct Row {
    std::int32_t size;
    std::uint32_t dpi;
    PairingClientSize client;
  };
  const Row rows[] = {
      {41, 96, {392, 464}},   // 8-pixel modules, 72-pixel caption band
      {41, 144, {588, 696}},  // 12 and 108
      {41, 120, {490, 580}},  // 10 and 90
      {53, 100, {488, 563}},  // 8.33 rounds to 8, 75
      {49, 84, {399, 462}},   // 7 and 63
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pairing_client_size(row.size, row.dpi), row.client) << row.size << " at " << row.dpi;
  }
}

TEST(PairingWindowGeometry, PaintLayout) {
  struct Row {
    const char* what;
    std::int32_t size;
    int width, height;
    std::uint32_t dpi;
    PairingPaintLayout layout;  // module, left, top, caption top, font height
  };
  const Row rows[] = {
      {"opened at 96 DPI", 41, 392, 464, 96, {8, 32, 32, 392, 16}},
      {"opened at 144 DPI", 41, 588, 696, 144, {12, 48, 48, 588, 24}},
      // Moved to a monitor of 144 DPI: the client keeps its pixels, the band and the font grow, the modules
      // shrink to what the height leaves.
      {"opened at 96, now at 144", 41, 392, 464, 144, {7, 52, 28, 343, 24}},
      // Moved to a lower DPI: the width is the smaller side now.
      {"opened at 144, now at 96", 41, 588, 696, 96, {12, 48, 48, 588, 16}},
      {"font height rounds like MulDiv", 53, 488, 563, 100, {8, 32, 32, 488, 17}},
      {"a client too small for the code", 41, 30, 60, 96, {1, -5, 4, 49, 16}},
      {"a client shorter than the caption band", 41, 392, 50, 144, {1, 175, 4, 49, 24}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pairing_paint_layout(row.size, row.width, row.height, row.dpi), row.layout) << row.what;
  }
}

}  // namespace
}  // namespace olvo::feeder
