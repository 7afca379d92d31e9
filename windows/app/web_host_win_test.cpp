// The web host against the stand-in WebView2 loader, which the build puts beside this test program: what the
// host sets, maps, registers and posts, how it treats the page's navigations, windows and messages, how it
// recovers from failed processes, each failing step, and the order in which it closes.

#include "app/web_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/preview_reader.h"
#include "app/preview_section_win.h"
#include "helper/link/exe_directory.h"
#include "shared/json.h"
#include "shared/testing/section_test_stamp.h"
#include "shared/text.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

namespace olvo::app {
namespace {

using json::JsonObject;

struct Stand_in {
  using Configure = void (*)(const char*);
  using Inject = void (*)(const char*);
  using Records = const char* (*)();
  HMODULE module = nullptr;
  Configure configure = nullptr;
  Inject inject = nullptr;
  Records records = nullptr;

  static Stand_in& get() {
    static Stand_in s = [] {
      Stand_in loaded;
      const std::wstring path = exe_directory() + L"\\WebView2Loader.dll";
      loaded.module = LoadLibraryW(path.c_str());
      if (loaded.module != nullptr) {
        loaded.configure = reinterpret_cast<Configure>(
            reinterpret_cast<void*>(GetProcAddress(loaded.module, "FakeWebView2_Configure")));
        loaded.inject = reinterpret_cast<Inject>(
            reinterpret_cast<void*>(GetProcAddress(loaded.module, "FakeWebView2_Inject")));
        loaded.records = reinterpret_cast<Records>(
            reinterpret_cast<void*>(GetProcAddress(loaded.module, "FakeWebView2_Records")));
      }
      return loaded;
    }();
    return s;
  }
};

void drain() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Real time only bounds the wait; the stand-in completes as soon as the loop runs.
template <typename Pred>
bool pump_until(Pred done) {
  const ULONGLONG end = GetTickCount64() + 5000;
  while (GetTickCount64() < end) {
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      Sleep(1);
    }
    if (done()) return true;
  }
  return done();
}

LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_window() {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"OlvoWebHostTest";
    return RegisterClassW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, L"OlvoWebHostTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

struct WebHostFixture : ::testing::Test {
  Stand_in& fake = Stand_in::get();
  HWND window = nullptr;
  std::unique_ptr<WebHost> host = std::make_unique<WebHost>();
  std::vector<std::wstring> messages;
  std::vector<long> failures;

  void SetUp() override {
    ASSERT_NE(fake.module, nullptr) << "WebView2Loader.dll (the stand-in) beside the test";
    ASSERT_NE(fake.configure, nullptr);
    window = make_window();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    host.reset();
    drain();
    if (window != nullptr) DestroyWindow(window);
  }

  void start(const char* config) {
    fake.configure(config);
    host->start(
        window, [this](std::wstring_view text) { messages.emplace_back(text); },
        [this](long hr) { failures.push_back(hr); });
  }

  std::vector<JsonObject> records() {
    std::vector<JsonObject> out;
    const std::string text = fake.records();
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      JsonObject line;
      if (JsonObject::TryParse(to_utf16(text.substr(start, end - start)), line)) out.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  std::vector<JsonObject> of_kind(const wchar_t* kind) {
    std::vector<JsonObject> out;
    for (const JsonObject& r : records()) {
      if (r.GetNamedString(L"kind", L"") == kind) out.push_back(r);
    }
    return out;
  }
  std::vector<std::wstring> kinds() {
    std::vector<std::wstring> out;
    for (const JsonObject& r : records()) out.push_back(r.GetNamedString(L"kind", L""));
    return out;
  }
  bool navigated() { return !of_kind(L"navigate").empty(); }
  void start_and_navigate() {
    start("");
    ASSERT_TRUE(pump_until([&] { return navigated(); })) << to_utf16(fake.records()).c_str();
  }
  void inject(const std::wstring& line) {
    fake.inject(to_utf8(line).c_str());
    drain();
  }
};

TEST_F(WebHostFixture, ConfiguresTheViewMapsTheUiFolderAndNavigates) {
  start_and_navigate();
  EXPECT_TRUE(failures.empty());

  const auto environment = of_kind(L"create_environment");
  ASSERT_EQ(environment.size(), 1u);
  const std::wstring folder = environment[0].GetNamedString(L"user_data_folder");
  EXPECT_TRUE(folder.ends_with(L"\\Olvo\\WebView2")) << folder;
  EXPECT_FALSE(environment[0].GetNamedBoolean(L"browser_folder_given")) << "the installed runtime";

  ASSERT_EQ(of_kind(L"background").size(), 1u);
  EXPECT_EQ(of_kind(L"background")[0].GetNamedNumber(L"alpha"), 0.0) << "transparent until the page paints";

  const std::vector<std::pair<std::wstring, bool>> expected_settings = {
      {L"IsScriptEnabled", true},
      {L"IsWebMessageEnabled", true},
      {L"AreHostObjectsAllowed", false},
      {L"AreDefaultScriptDialogsEnabled", false},
      {L"IsStatusBarEnabled", false},
      {L"IsZoomControlEnabled", false},
      {L"IsBuiltInErrorPageEnabled", false},
      {L"AreDevToolsEnabled", false},
      {L"AreDefaultContextMenusEnabled", false},
      {L"AreBrowserAcceleratorKeysEnabled", false},
      {L"IsGeneralAutofillEnabled", false},
      {L"IsPasswordAutosaveEnabled", false},
      {L"IsPinchZoomEnabled", false},
      {L"IsSwipeNavigationEnabled", false},
  };
  std::vector<std::pair<std::wstring, bool>> settings;
  for (const JsonObject& r : of_kind(L"setting")) {
    settings.emplace_back(r.GetNamedString(L"name"), r.GetNamedBoolean(L"value"));
  }
  EXPECT_EQ(settings, expected_settings);

  const auto mapping = of_kind(L"mapping");
  ASSERT_EQ(mapping.size(), 1u);
  EXPECT_EQ(mapping[0].GetNamedString(L"host"), L"olvo.example");
  EXPECT_EQ(mapping[0].GetNamedString(L"folder"), exe_directory() + L"\\ui");
  EXPECT_EQ(mapping[0].GetNamedNumber(L"access"), 0.0) << "deny: no other origin reads the folder";

  std::vector<std::wstring> handlers;
  for (const JsonObject& r : of_kind(L"handler")) handlers.push_back(r.GetNamedString(L"event"));
  EXPECT_EQ(handlers, (std::vector<std::wstring>{L"NavigationStarting", L"NewWindowRequested",
                                                 L"WebMessageReceived", L"ProcessFailed"}));
  EXPECT_EQ(of_kind(L"navigate")[0].GetNamedString(L"uri"), L"https://olvo.example/index.html");

  RECT client{};
  GetClientRect(window, &client);
  ASSERT_FALSE(of_kind(L"bounds").empty()) << "sized to the window once configured";
  EXPECT_EQ(of_kind(L"bounds").back().GetNamedNumber(L"width"), static_cast<double>(client.right));

  // The order of the whole set-up: environment, controller, view settings, mapping, handlers, navigation.
  const std::vector<std::wstring> all = kinds();
  auto index = [&](const wchar_t* k) { return std::find(all.begin(), all.end(), k) - all.begin(); };
  EXPECT_LT(index(L"create_environment"), index(L"create_controller"));
  EXPECT_LT(index(L"create_controller"), index(L"setting"));
  EXPECT_LT(index(L"setting"), index(L"mapping"));
  EXPECT_LT(index(L"mapping"), index(L"handler"));
  EXPECT_LT(index(L"handler"), index(L"navigate"));
}

TEST_F(WebHostFixture, NothingIsPostedBeforeTheViewExists) {
  start("");
  host->post_json(L"{\"event\":\"state\"}");  // the environment is still being created
  host->resize(RECT{0, 0, 10, 10});
  host->set_visible(false);
  EXPECT_TRUE(of_kind(L"post_json").empty());
  ASSERT_TRUE(pump_until([&] { return navigated(); }));
  EXPECT_TRUE(of_kind(L"post_json").empty()) << "texts are never queued";
  host->post_json(L"{\"event\":\"state\"}");
  ASSERT_EQ(of_kind(L"post_json").size(), 1u);
  EXPECT_EQ(of_kind(L"post_json")[0].GetNamedString(L"text"), L"{\"event\":\"state\"}");
  host->set_visible(false);
  ASSERT_FALSE(of_kind(L"visible").empty());
  EXPECT_FALSE(of_kind(L"visible").back().GetNamedBoolean(L"value"));
}

TEST_F(WebHostFixture, TheViewStaysOnTheAppOriginAndOpensNoWindow) {
  start_and_navigate();
  struct Case {
    const wchar_t* uri;
    bool cancelled;
  };
  const Case cases[] = {
      {L"https://olvo.example/phones.html", false},
      {L"https://olvo.example/", false},
      {L"http://olvo.example/index.html", true},
      {L"https://other.example/", true},
      {L"https://OLVO.example/index.html", true},
      {L"https://olvo.example.evil.test/", true},
      {L"about:blank", true},
  };
  for (const Case& c : cases) {
    JsonObject line;
    line.SetNamedValue(L"kind", json::JsonValue::CreateStringValue(L"navigation_starting"));
    line.SetNamedValue(L"uri", json::JsonValue::CreateStringValue(c.uri));
    inject(line.Stringify());
    const auto results = of_kind(L"navigation_result");
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().GetNamedString(L"uri"), c.uri);
    EXPECT_EQ(results.back().GetNamedBoolean(L"cancelled"), c.cancelled) << c.uri;
  }
  inject(L"{\"kind\":\"new_window\",\"uri\":\"https://olvo.example/index.html\"}");
  inject(L"{\"kind\":\"new_window\",\"uri\":\"https://other.example/\"}");
  const auto windows = of_kind(L"new_window_result");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(windows[0].GetNamedBoolean(L"handled"));
  EXPECT_TRUE(windows[1].GetNamedBoolean(L"handled"));
  EXPECT_EQ(of_kind(L"navigate").size(), 1u) << "the view does not navigate for a new window";
}

TEST_F(WebHostFixture, OnlyStringMessagesFromTheAppOriginReachTheWindow) {
  start_and_navigate();
  inject(
      LR"({"kind":"message","text":"{\"id\":1,\"method\":\"app.info\"}","source":"https://olvo.example/index.html"})");
  inject(LR"({"kind":"message","text":"from elsewhere","source":"https://other.example/"})");
  inject(LR"({"kind":"message","text":"plain http","source":"http://olvo.example/index.html"})");
  inject(LR"({"kind":"message","json":"{\"id\":2}","source":"https://olvo.example/index.html"})");
  inject(LR"({"kind":"message","text":"","source":"https://olvo.example/x.html"})");
  EXPECT_EQ(messages, (std::vector<std::wstring>{L"{\"id\":1,\"method\":\"app.info\"}", L""}));
}

TEST_F(WebHostFixture, AFailedRendererReloadsThePageABoundedNumberOfTimes) {
  start_and_navigate();
  inject(L"{\"kind\":\"process_failed\",\"failure\":1}");
  inject(L"{\"kind\":\"process_failed\",\"failure\":2}");
  inject(L"{\"kind\":\"process_failed\",\"failure\":6}");  // the GPU process: the browser restarts it
  inject(L"{\"kind\":\"process_failed\",\"failure\":1}");
  EXPECT_EQ(of_kind(L"reload").size(), kRendererReloadLimit);
  EXPECT_TRUE(failures.empty());
  inject(L"{\"kind\":\"process_failed\",\"failure\":1}");
  EXPECT_EQ(of_kind(L"reload").size(), kRendererReloadLimit) << "a page that keeps dying is given up on";
  EXPECT_EQ(failures, std::vector<long>{kWebViewGaveUp});
  inject(L"{\"kind\":\"process_failed\",\"failure\":1}");
  EXPECT_EQ(failures.size(), 1u) << "reported once";
}

TEST_F(WebHostFixture, AnExitedBrowserHasTheViewBuiltAgainABoundedNumberOfTimes) {
  start_and_navigate();
  for (std::size_t rebuild = 1; rebuild <= kBrowserRebuildLimit; ++rebuild) {
    fake.configure("");  // a fresh record for each round
    inject(L"{\"kind\":\"process_failed\",\"failure\":0}");
    ASSERT_TRUE(pump_until([&] { return navigated(); })) << "round " << rebuild;
    const std::vector<std::wstring> all = kinds();
    auto index = [&](const wchar_t* k) { return std::find(all.begin(), all.end(), k) - all.begin(); };
    EXPECT_LT(index(L"close"), index(L"create_environment")) << "the dead view is closed first";
    host->post_json(L"{\"event\":\"x\"}");
    EXPECT_EQ(of_kind(L"post_json").size(), 1u) << "the new view takes texts";
  }
  EXPECT_TRUE(failures.empty());
  inject(L"{\"kind\":\"process_failed\",\"failure\":0}");
  EXPECT_EQ(failures, std::vector<long>{kWebViewGaveUp});
}

TEST_F(WebHostFixture, EachFailingStepIsReportedOnceWithItsCode) {
  struct Case {
    const char* config;
    long expected;
  };
  const long failed = static_cast<long>(0x80004005);
  const Case cases[] = {
      {"missing_runtime", static_cast<long>(0x80070002)},
      {"fail=create_environment", failed},
      {"fail=environment", failed},
      {"fail=environment_null", E_POINTER},
      {"fail=create_controller", failed},
      {"fail=controller", failed},
      {"fail=controller_null", E_POINTER},
      {"fail=get_CoreWebView2", failed},
      {"fail=get_Settings", failed},
      {"fail=put_IsScriptEnabled", failed},
      {"fail=put_IsSwipeNavigationEnabled", failed},
      {"fail=mapping", failed},
      {"fail=add_NavigationStarting", failed},
      {"fail=add_ProcessFailed", failed},
      {"fail=navigate", failed},
      {"fail=mapping\nfail_hr=0x8007000E", static_cast<long>(0x8007000E)},
      {"withhold=ICoreWebView2_3", E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    host = std::make_unique<WebHost>();
    failures.clear();
    start(c.config);
    pump_until([&] { return !failures.empty(); });
    drain();
    EXPECT_EQ(failures, std::vector<long>{c.expected}) << c.config;
    EXPECT_FALSE(navigated()) << c.config;
    host->close();
  }
}

TEST_F(WebHostFixture, OptionalInterfacesThatAreNotOfferedAreSkipped) {
  start(
      "withhold=ICoreWebView2Controller2\nwithhold=ICoreWebView2Settings3\nwithhold=ICoreWebView2Settings6");
  ASSERT_TRUE(pump_until([&] { return navigated(); }));
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(of_kind(L"background").empty());
  std::vector<std::wstring> names;
  for (const JsonObject& r : of_kind(L"setting")) names.push_back(r.GetNamedString(L"name"));
  EXPECT_EQ(std::count(names.begin(), names.end(), L"AreBrowserAcceleratorKeysEnabled"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"IsSwipeNavigationEnabled"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"IsPinchZoomEnabled"), 1);
}

TEST_F(WebHostFixture, WithoutSharedBuffersThePreviewStaysOff) {
  for (const char* config : {"withhold=ICoreWebView2Environment12", "withhold=ICoreWebView2_17",
                             "fail=create_shared_buffer", "fail=post_shared_buffer"}) {
    host = std::make_unique<WebHost>();
    start(config);
    ASSERT_TRUE(pump_until([&] { return navigated(); })) << config;
    EXPECT_FALSE(host->share_preview_buffers(kPreviewBufferSize)) << config;
    EXPECT_TRUE(failures.empty()) << "not a failure of the window: " << config;
    host->close();
  }
}

TEST_F(WebHostFixture, ThePreviewBuffersArePostedReadOnlyWithTheirTags) {
  EXPECT_FALSE(host->share_preview_buffers(kPreviewBufferSize)) << "no view yet";
  start_and_navigate();
  ASSERT_TRUE(host->share_preview_buffers(kPreviewBufferSize));
  ASSERT_TRUE(host->share_preview_buffers(kPreviewBufferSize)) << "posted again, not made again";
  EXPECT_EQ(of_kind(L"create_buffer").size(), 2u);
  const auto posted = of_kind(L"buffer");
  ASSERT_EQ(posted.size(), 4u);
  for (std::size_t i = 0; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i].GetNamedString(L"access"), L"read_only");
    EXPECT_EQ(posted[i].GetNamedNumber(L"size"), 921600.0);
    EXPECT_EQ(posted[i].GetNamedString(L"additional"), i % 2 == 0 ? L"{\"preview\":0}" : L"{\"preview\":1}");
  }
  EXPECT_EQ(posted[0].GetNamedNumber(L"id"), posted[2].GetNamedNumber(L"id"));
  EXPECT_NE(posted[0].GetNamedNumber(L"id"), posted[1].GetNamedNumber(L"id"));
  EXPECT_EQ(host->shared_buffer(0).size(), 921600u);
  EXPECT_EQ(host->shared_buffer(1).size(), 921600u);
  EXPECT_NE(host->shared_buffer(0).data(), host->shared_buffer(1).data());
  EXPECT_TRUE(host->shared_buffer(2).empty());
}

TEST_F(WebHostFixture, ClosingClosesTheViewThenTheBuffersAndDiscardsLateCompletions) {
  start_and_navigate();
  ASSERT_TRUE(host->share_preview_buffers(kPreviewBufferSize));
  fake.configure("");
  host->close();
  host->post_json(L"{\"event\":\"late\"}");
  EXPECT_TRUE(host->shared_buffer(0).empty());
  drain();
  std::vector<std::wstring> order;
  std::vector<double> buffer_ids;
  for (const JsonObject& r : records()) {
    const std::wstring kind = r.GetNamedString(L"kind", L"");
    if (kind == L"release" || kind == L"handler_release") continue;
    order.push_back(kind);
    if (kind == L"close_buffer") buffer_ids.push_back(r.GetNamedNumber(L"id"));
  }
  EXPECT_EQ(order, (std::vector<std::wstring>{L"close", L"close_buffer", L"close_buffer"}));
  ASSERT_EQ(buffer_ids.size(), 2u);
  EXPECT_LT(buffer_ids[0], buffer_ids[1]) << "the view, then buffer 0, then buffer 1";
  EXPECT_TRUE(of_kind(L"post_json").empty());

  // Closed while the environment is being made: the late completion makes nothing.
  host = std::make_unique<WebHost>();
  start("");
  host->close();
  drain();
  EXPECT_TRUE(of_kind(L"create_controller").empty());

  // Closed while the controller is being made: the late controller is closed at once.
  host = std::make_unique<WebHost>();
  start("");
  ASSERT_TRUE(pump_until([&] { return !of_kind(L"create_controller").empty(); }));
  host->close();
  drain();
  EXPECT_EQ(of_kind(L"close").size(), 1u);
  EXPECT_FALSE(navigated());
  EXPECT_TRUE(failures.empty());
}

// Every reference the host takes it gives back: at close the view lets go of the four event handlers and
// finds the host counting none of them, and once the host is gone so are the controller, the view and the
// environment, each exactly once.
TEST_F(WebHostFixture, AfterCloseTheReferencesBalance) {
  start_and_navigate();
  fake.configure("");
  host->close();
  drain();
  std::vector<std::wstring> events;
  for (const JsonObject& r : of_kind(L"handler_release")) {
    events.push_back(r.GetNamedString(L"event"));
    EXPECT_EQ(r.GetNamedNumber(L"left"), 0.0) << "extra reference after close: " << to_utf8(events.back());
  }
  EXPECT_EQ(events, (std::vector<std::wstring>{L"NavigationStarting", L"NewWindowRequested",
                                               L"WebMessageReceived", L"ProcessFailed"}));
  host.reset();
  drain();
  std::vector<std::wstring> released;
  for (const JsonObject& r : of_kind(L"release")) released.push_back(r.GetNamedString(L"object"));
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::wstring>{L"controller", L"environment", L"view"}));
}

TEST_F(WebHostFixture, CompletionsAfterTheHostIsGoneDoNothing) {
  start("");
  host.reset();  // destroyed with its environment still being made
  drain();
  EXPECT_TRUE(of_kind(L"create_controller").empty());
  host = std::make_unique<WebHost>();
  start("");
  ASSERT_TRUE(pump_until([&] { return !of_kind(L"create_controller").empty(); }));
  host.reset();
  drain();
  EXPECT_EQ(of_kind(L"close").size(), 1u) << "a view nobody owns is closed";
  EXPECT_FALSE(navigated());
}

// The relay's road under Wine: a section written as the feeder writes it, read through the section adapter
// into the stand-in's shared buffers.
TEST_F(WebHostFixture, PreviewPicturesReachTheSharedBuffersInTurn) {
  start_and_navigate();
  ASSERT_TRUE(host->share_preview_buffers(kPreviewBufferSize));
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(PreviewLayout::kSectionSize),
                                          L"Local\\OlvoPreview.v1"));
  ASSERT_TRUE(mapping);
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, PreviewLayout::kSectionSize));
  ASSERT_TRUE(view);
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.get()), PreviewLayout::kSectionSize);
  PreviewSectionWriter::initialize(bytes);
  PreviewSectionWriter writer = PreviewSectionWriter::attach(bytes);

  PreviewSectionWin section;
  std::uint64_t now = 0;
  PreviewReader reader(section, [&] { return now; });
  std::uint64_t slot = 0;
  auto tick = [&] {
    now += kPreviewTimerMs;
    if (auto event = preview_tick(slot, host->shared_buffer(slot), reader)) host->post_json(*event);
  };

  for (std::uint64_t frame = 1; frame <= 3; ++frame) {
    testing::stamp_picture(writer.begin_write(), frame);
    writer.commit(frame == 2);
    tick();
    tick();  // nothing new
  }
  const auto posted = of_kind(L"post_json");
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].GetNamedString(L"text"), preview_event(0, false));
  EXPECT_EQ(posted[1].GetNamedString(L"text"), preview_event(1, true));
  EXPECT_EQ(posted[2].GetNamedString(L"text"), preview_event(0, false));
  EXPECT_TRUE(testing::picture_has_stamp(host->shared_buffer(0), 3));
  EXPECT_TRUE(testing::picture_has_stamp(host->shared_buffer(1), 2));
}

}  // namespace
}  // namespace olvo::app
