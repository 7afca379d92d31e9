// olvo-app.exe as a process, started for real in a folder of its own beside the stand-in WebView2 loader: its
// single instance, its window's size and smallest size at the prefix's DPI, setting changes, both failure
// message boxes and its exit codes.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/testing/app_process_test_win.h"
#include "app/shell_rules.h"
#include "helper/link/exe_directory.h"
#include "shared/unique_handle.h"
#include "shared/unique_key_win.h"

namespace olvo::app {
namespace {

std::wstring folder() {
  return exe_directory();
}

void write_file(const std::wstring& path, const std::string& text) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

using testing::App;
using testing::message_box_of;
using testing::wait_until;

// The window of class "OlvoAppWindow" that the process `id` owns: other test programs running beside this one
// make windows of that class too.
HWND app_window(DWORD id) {
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, L"OlvoAppWindow", nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(found, &owner);
    if (owner == id) return found;
  }
  return nullptr;
}

std::vector<std::wstring> texts_of(HWND dialog) {
  std::vector<std::wstring> texts;
  wchar_t title[256] = {};
  GetWindowTextW(dialog, title, 256);
  texts.emplace_back(title);
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM lparam) -> BOOL {
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        reinterpret_cast<std::vector<std::wstring>*>(lparam)->emplace_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool contains(const std::vector<std::wstring>& texts, const std::wstring& text) {
  for (const std::wstring& t : texts) {
    if (t == text) return true;
  }
  return false;
}

// Each case runs olvo-app from a folder set up for it: the program, and (unless left out) the stand-in loader
// with its configuration.
struct AppProgram : ::testing::Test {
  std::wstring exe;
  std::deque<App> started;  // references stay valid as more start

  void SetUp() override {
    exe = folder() + L"\\olvo-app.exe";
    DeleteFileW((folder() + L"\\dwmapi.calls").c_str());
    // The theme starts unset in the registry room.
    RegDeleteKeyValueW(HKEY_CURRENT_USER,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme");
  }
  void TearDown() override {
    for (const App& app : started) app.end();
    DeleteFileW((folder() + L"\\fake-webview2.config").c_str());
  }
  void configure(const std::string& config) { write_file(folder() + L"\\fake-webview2.config", config); }
  const App& start() {
    started.push_back(App::start(exe, folder()));
    EXPECT_TRUE(started.back().process) << "olvo-app.exe starts";
    return started.back();
  }
};

TEST_F(AppProgram, OpensItsWindowAtTheSystemDpiOnceAndClosesWithZero) {
  configure("");
  const App& first = start();
  // Shown: found any earlier, the window may still be being made (no title, no size yet).
  ASSERT_TRUE(
      wait_until([&] { return app_window(first.id) != nullptr && IsWindowVisible(app_window(first.id)); }));
  const HWND window = app_window(first.id);
  // Aware of the DPI as the program is: an unaware thread is told 96 and sees the window's size scaled to it
  // (Wine 10 does that too).
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const UINT dpi = GetDpiForSystem();
  if (const char* expected = std::getenv("OLVO_EXPECT_DPI")) {
    EXPECT_EQ(dpi, static_cast<UINT>(std::atoi(expected)));
  }
  RECT rect{};
  GetWindowRect(window, &rect);
  const WindowSize size = scaled_size(kInitialSize, dpi);
  EXPECT_EQ(rect.right - rect.left, size.width) << "at " << dpi << " dpi";
  EXPECT_EQ(rect.bottom - rect.top, size.height) << "at " << dpi << " dpi";
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"Olvo");

  // Made smaller than its smallest size, it stops there.
  SetWindowPos(window, nullptr, 0, 0, 50, 50, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  const WindowSize minimum = scaled_size(kMinimumSize, dpi);
  ASSERT_TRUE(wait_until(
      [&] {
        RECT r{};
        GetWindowRect(window, &r);
        return r.right - r.left == minimum.width && r.bottom - r.top == minimum.height;
      },
      5000))
      << "smallest size " << minimum.width << "x" << minimum.height;

  // A second start fronts the first window, restored, and ends with 0 without a window of its own.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return IsIconic(window) != FALSE; }, 5000));
  const App& second = start();
  EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(0));
  EXPECT_TRUE(wait_until([&] { return IsIconic(window) == FALSE; }, 5000)) << "restored";
  EXPECT_EQ(app_window(first.id), window);

  // Setting changes: the colour set is read again (the stand-in dwmapi.dll beside the program records the
  // dark-mode attribute that the window then sets), anything else is swallowed; the window keeps serving.
  // The theme is the registry room's, never the user's.
  constexpr DWORD kDarkModeAttribute = 20;
  const auto dark_mode_calls = [] {
    std::vector<std::string> calls;
    FILE* f = _wfopen((folder() + L"\\dwmapi.calls").c_str(), L"rb");
    if (f == nullptr) return calls;
    char line[128];
    const std::string prefix = "set " + std::to_string(kDarkModeAttribute) + " ";
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.rfind(prefix, 0) == 0) calls.push_back(text.substr(prefix.size()));
    }
    fclose(f);
    return calls;
  };
  ASSERT_EQ(dark_mode_calls(), std::vector<std::string>{"0"}) << "light without a theme value, set at start";
  const auto set_theme = [](DWORD apps_use_light_theme) {
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key.get(), L"AppsUseLightTheme", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&apps_use_light_theme), sizeof(apps_use_light_theme));
  };
  DWORD_PTR result = 0;
  const auto setting_change = [&](const wchar_t* text) {
    EXPECT_NE(SendMessageTimeoutW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(text),
                                  SMTO_ABORTIFHUNG, 5000, &result),
              0);
    EXPECT_EQ(result, 0u);
  };
  set_theme(0);
  for (const wchar_t* text : {L"Policy", static_cast<const wchar_t*>(nullptr)}) setting_change(text);
  EXPECT_EQ(dark_mode_calls(), std::vector<std::string>{"0"}) << "other changes read nothing";
  setting_change(L"ImmersiveColorSet");
  EXPECT_EQ(dark_mode_calls(), (std::vector<std::string>{"0", "1"})) << "dark after the colour set changed";
  set_theme(1);
  setting_change(L"ImmersiveColorSet");
  EXPECT_EQ(dark_mode_calls(), (std::vector<std::string>{"0", "1", "0"})) << "and light again";
  EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result), 0);

  // A helper-to-app message from a window that is not the connected helper is refused.
  const HWND stranger =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  const std::wstring event = L"{\"event\":\"phones\",\"data\":{\"phones\":[]}}";
  COPYDATASTRUCT data{0x4F4C5603, static_cast<DWORD>(event.size() * 2), const_cast<wchar_t*>(event.data())};
  result = 7;
  EXPECT_NE(SendMessageTimeoutW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(stranger),
                                reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result),
            0);
  EXPECT_EQ(result, 0u);
  DestroyWindow(stranger);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.wait_exit(), std::optional<DWORD>(0));
  EXPECT_EQ(app_window(first.id), nullptr);
}

TEST_F(AppProgram, FailuresShowOneMessageBoxThenTheProgramEndsWithZero) {
  struct Case {
    const char* config;  // null: no loader in the folder
    std::wstring text;
  };
  const std::wstring missing =
      L"Olvo needs the Microsoft Edge WebView2 Runtime, which normally comes with Windows 11. Install it "
      L"from "
      L"Microsoft's website, then open Olvo again.";
  const Case cases[] = {
      {"missing_runtime", missing},
      {"fail=navigate", L"Olvo could not open its window (error 0x80004005)."},
      {"fail=controller\nfail_hr=0x8007000E", L"Olvo could not open its window (error 0x8007000E)."},
      {nullptr, L"Olvo could not open its window (error 0x8007007E)."},
  };
  const std::wstring loader = folder() + L"\\WebView2Loader.dll";
  for (const Case& c : cases) {
    if (c.config == nullptr) {
      ASSERT_TRUE(MoveFileExW(loader.c_str(), (loader + L".away").c_str(), MOVEFILE_REPLACE_EXISTING));
    } else {
      configure(c.config);
    }
    const App& app = start();
    HWND box = nullptr;
    ASSERT_TRUE(wait_until([&] { return (box = message_box_of(app.id)) != nullptr; }))
        << (c.config ? c.config : "no loader");
    const std::vector<std::wstring> texts = texts_of(box);
    EXPECT_TRUE(contains(texts, L"Olvo")) << (c.config ? c.config : "no loader");
    EXPECT_TRUE(contains(texts, c.text)) << (c.config ? c.config : "no loader");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(app.wait_exit(), std::optional<DWORD>(0)) << (c.config ? c.config : "no loader");
    EXPECT_EQ(message_box_of(app.id), nullptr);
    if (c.config == nullptr)
      MoveFileExW((loader + L".away").c_str(), loader.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

}  // namespace
}  // namespace olvo::app
