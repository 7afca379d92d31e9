#include "feeder/waiting/pairing_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "feeder/waiting/pairing_window_code.h"
#include "shared/pairing/pairing_offer.h"

namespace olvo::feeder {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds or a generous bound passes; the window thread runs on its own time.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

HWND shown_window(const PairingWindow& pairing) {
  HWND window = nullptr;
  eventually([&] {
    window = pairing.window();
    return window && IsWindowVisible(window);
  });
  return window;
}

// The client area as the window drew it: 0 for black, 255 for white, row after row.
struct Gray {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

Gray capture_client(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  Gray shot;
  shot.width = client.right;
  shot.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC window_dc = GetDC(window);
  HDC memory_dc = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory_dc, bitmap);
    BitBlt(memory_dc, 0, 0, shot.width, shot.height, window_dc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* bgra = static_cast<const std::uint8_t*>(bits);
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
    for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
      const unsigned sum = unsigned{bgra[4 * i]} + bgra[4 * i + 1] + bgra[4 * i + 2];
      shot.pixels[i] = static_cast<std::uint8_t>(sum / 3);
    }
    SelectObject(memory_dc, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory_dc);
  ReleaseDC(window, window_dc);
  return shot;
}

// Where the code's modules must be in the shot: every pixel of the quiet zone white, every module's pixels
// the module's colour. Returns the first misplaced pixel as text, or nothing.
std::string misplaced_pixel(const Gray& shot, const PairingCode& code, const PairingPaintLayout& layout) {
  const int m = layout.module;
  for (int y = 0; y < layout.caption_top; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const int c = x >= layout.left ? (x - layout.left) / m : -1;
      const int r = y >= layout.top ? (y - layout.top) / m : -1;
      const bool inside = c >= 0 && r >= 0 && c < code.size && r < code.size;
      const bool dark = inside && code.dark(r, c);
      const std::uint8_t value = shot.at(x, y);
      if (value != (dark ? 0 : 255)) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(value);
      }
    }
  }
  return {};
}

void write_pgm(const std::filesystem::path& path, const Gray& shot) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << shot.width << " " << shot.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(shot.pixels.data()),
            static_cast<std::streamsize>(shot.pixels.size()));
}

std::string uri_with_name(std::string_view name) {
  KeyPin pin{};
  pairing::Secret secret{};
  for (std::size_t i = 0; i < pin.size(); ++i) {
    pin[i] = static_cast<std::uint8_t>(0x3C + 7 * i);
    secret[i] = static_cast<std::uint8_t>(0xE1 - 5 * i);
  }
  return pairing::pairing_uri(pin, secret, name);
}

constexpr wchar_t kCaption[] =
    L"Open Olvo on your iPhone, tap \u201cPair with a PC\u201d and scan this code.\nDESKTOP-1234ABC \u00b7 "
    L"valid for "
    L"2 minutes";

// Each shot is decoded by the scan test (zbarimg on the host) and compared with the URI beside it.
TEST(PairingWindow, ShowsTheCodeWhereTheLayoutPutsIt) {
  const std::filesystem::path shots = OLVO_PAIRING_SHOTS;
  std::filesystem::remove_all(shots);
  std::filesystem::create_directories(shots);
  struct Row {
    const char* name;
    std::string uri;
  };
  const Row rows[] = {
      {"typical-name", uri_with_name("DESKTOP-1234ABC")},
      // 40 bytes that are all escaped: the longest URI a PC name gives (272 characters).
      {"longest-uri",
       uri_with_name("\xC4\x9F\xC3\xBC\xC5\x9F\xC4\x9F\xC3\xBC\xC5\x9F\xC4\x9F\xC3\xBC\xC5\x9F"
                     "\xC4\x9F\xC3\xBC\xC5\x9F\xC4\x9F\xC3\xBC\xC5\x9F\xC4\x9F\xC3\xBC\xC5\x9F++++")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto code = encode_pairing_code(row.uri);
    ASSERT_LE(row.uri.size(), 272u);
    ASSERT_TRUE(code);
    auto pairing = PairingWindow::show(row.uri, kCaption);
    ASSERT_TRUE(pairing);
    HWND window = shown_window(*pairing);
    ASSERT_TRUE(window);

    wchar_t text[64] = {};
    GetClassNameW(window, text, 64);
    EXPECT_STREQ(text, L"OlvoPairingCode");
    GetWindowTextW(window, text, 64);
    EXPECT_STREQ(text, L"Olvo: pair an iPhone");
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    EXPECT_EQ(style & 0x00CA0000u, 0x00CA0000u);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);

    const UINT dpi = GetDpiForSystem();
    const auto expected = pairing_client_size(code->size, dpi);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, expected.width);
    EXPECT_EQ(client.bottom, expected.height);
    const auto layout =
        pairing_paint_layout(code->size, client.right, client.bottom, GetDpiForWindow(window));

    // One paint draws the code and then the caption: a shot taken in between is taken again.
    Gray shot;
    std::string fault;
    int dark_caption = 0;
    eventually([&] {
      shot = capture_client(window);
      fault = shot.pixels.empty() ? "no shot" : misplaced_pixel(shot, *code, layout);
      dark_caption = 0;
      for (int y = layout.caption_top; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) dark_caption += shot.at(x, y) < 128 ? 1 : 0;
      }
      return fault.empty() && dark_caption > 50;
    });
    EXPECT_EQ(fault, "");
    // The caption is drawn below the code.
    EXPECT_GT(dark_caption, 50);

    write_pgm(shots / (std::string(row.name) + ".pgm"), shot);
    std::ofstream(shots / (std::string(row.name) + ".uri"), std::ios::binary) << row.uri;
  }
}

TEST(PairingWindow, UnencodableUriOpensNoWindow) {
  EXPECT_EQ(PairingWindow::show(std::string(2332, 'a'), kCaption), nullptr);
}

TEST(PairingWindow, ClosedByTheUserThenDestroyed) {
  auto pairing = PairingWindow::show(uri_with_name("PC"), kCaption);
  ASSERT_TRUE(pairing);
  HWND window = shown_window(*pairing);
  ASSERT_TRUE(window);
  // What the close button sends.
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(eventually([&] { return pairing->window() == nullptr; }));
  EXPECT_FALSE(IsWindow(window));
  // Nothing left to close: destroying only joins the ended thread.
  pairing.reset();
}

bool has_pairing_window_of_this_process() {
  bool found = false;
  EnumWindows(
      [](HWND window, LPARAM found_flag) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[32] = {};
        GetClassNameW(window, name, 32);
        if (process == GetCurrentProcessId() && std::wstring_view(name) == L"OlvoPairingCode") {
          *reinterpret_cast<bool*>(found_flag) = true;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(PairingWindow, DestroyedRightAfterShow) {
  // Often before the thread has its window, when there is nothing to post WM_CLOSE to: the thread must then
  // close the window itself. Neither way may hang, and no window outlives its object. (A shown window being
  // destroyed is what the other tests end with.)
  for (int i = 0; i < 10; ++i) {
    auto pairing = PairingWindow::show(uri_with_name("PC"), kCaption);
    ASSERT_TRUE(pairing);
    pairing.reset();
    EXPECT_FALSE(has_pairing_window_of_this_process()) << i;
  }
}

}  // namespace
}  // namespace olvo::feeder
