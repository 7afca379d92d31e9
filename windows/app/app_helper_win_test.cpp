// olvo-app.exe with the real olvo-helper.exe beside it, the page side carried over the stand-in loader's
// bridge to a loopback peer of this test: the helper is started once, subscribed, its state and phones reach
// the page, the app answers its own requests and forwards the helper's, a killed helper gives "no_helper" and
// then "helper_unavailable", and the helper is started again once its 10 s have passed.

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/testing/app_process_test_win.h"
#include "app/testing/bridge_peer_test.h"
#include "helper/link/exe_directory.h"
#include "shared/sections/preview_layout.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

namespace olvo::app {
namespace {

using json::JsonObject;
using testing::LoopbackPeer;

using testing::App;
using testing::message_box_of;
using testing::wait_until;

std::vector<DWORD> helper_processes() {
  std::vector<DWORD> ids;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, L"olvo-helper.exe") == 0) ids.push_back(entry.th32ProcessID);
  }
  return ids;
}

void kill_helpers() {
  for (const DWORD id : helper_processes()) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (process) {
      TerminateProcess(process.get(), 9);
      WaitForSingleObject(process.get(), 5000);
    }
  }
}

// The page's view of the link: texts posted to it, in order.
struct Page {
  LoopbackPeer& peer;
  std::vector<std::wstring> posted() {
    std::vector<std::wstring> texts;
    for (const JsonObject& line : peer.lines()) {
      if (line.GetNamedString(L"kind", L"") == L"post_json") texts.push_back(line.GetNamedString(L"text"));
    }
    return texts;
  }
  // Index of the first posted text at or after `from` that satisfies `match`, or -1.
  int find(size_t from, const std::function<bool(const JsonObject&)>& match) {
    const std::vector<std::wstring> texts = posted();
    for (size_t i = from; i < texts.size(); ++i) {
      JsonObject text;
      if (JsonObject::TryParse(texts[i], text) && match(text)) return static_cast<int>(i);
    }
    return -1;
  }
  void request(const std::wstring& text) {
    JsonObject line;
    line.SetNamedValue(L"kind", json::JsonValue::CreateStringValue(L"message"));
    line.SetNamedValue(L"text", json::JsonValue::CreateStringValue(text));
    line.SetNamedValue(L"source", json::JsonValue::CreateStringValue(L"https://olvo.example/index.html"));
    peer.send_line(line.Stringify());
  }
};

bool is_state(const JsonObject& t, bool no_helper) {
  if (t.GetNamedString(L"event", L"") != L"state") return false;
  const bool is_no_helper = t.GetNamedObject(L"data").GetNamedString(L"status", L"") == L"no_helper";
  return is_no_helper == no_helper;
}

TEST(AppWithHelper, FindsStartsAndWatchesTheHelper) {
  kill_helpers();
  LoopbackPeer peer;
  const std::wstring folder = exe_directory();
  {
    FILE* f = _wfopen((folder + L"\\fake-webview2.bridge").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "port=%d\n", peer.port());
    fclose(f);
  }
  const App app = App::start(folder + L"\\olvo-app.exe", folder);
  ASSERT_TRUE(app.process);
  Page page{peer};

  // Started once; once its window is up the link subscribes and the helper's state and phones reach the page.
  ASSERT_TRUE(wait_until(
      [&] { return page.find(0, [](const JsonObject& t) { return is_state(t, false); }) >= 0; }, 30000))
      << "the helper's state reaches the page";
  // The subscription's answer is the state, then the phones: a separate text that may come a little later.
  const auto is_phones = [](const JsonObject& t) { return t.GetNamedString(L"event", L"") == L"phones"; };
  EXPECT_TRUE(wait_until([&] { return page.find(0, is_phones) >= 0; }, 10000))
      << "the helper's phones reach the page";
  EXPECT_EQ(helper_processes().size(), 1u);

  // The app's own request is answered by the app; a helper request is taken by the helper.
  page.request(L"{\"id\":1,\"method\":\"app.info\"}");
  ASSERT_TRUE(wait_until(
      [&] { return page.find(0, [](const JsonObject& t) { return t.GetNamedNumber(L"id", 0) == 1; }) >= 0; },
      10000));
  const size_t before = page.posted().size();
  page.request(L"{\"id\":2,\"method\":\"app.state\"}");
  ASSERT_TRUE(wait_until(
      [&] {
        return page.find(before, [](const JsonObject& t) {
          return t.GetNamedNumber(L"id", 0) == 2 && t.HasKey(L"result");
        }) >= 0;
      },
      10000))
      << "forwarded to the helper, whose own reply reaches the page";
  EXPECT_EQ(
      page.find(before,
                [](const JsonObject& t) { return t.GetNamedString(L"error", L"") == L"helper_unavailable"; }),
      -1);

  // The preview: both buffers posted read-only with their tags, then each new picture of the section in turn.
  page.request(L"{\"id\":4,\"method\":\"preview.set\",\"params\":{\"on\":true}}");
  auto buffers = [&] {
    std::vector<JsonObject> out;
    for (const JsonObject& line : peer.lines()) {
      if (line.GetNamedString(L"kind", L"") == L"buffer") out.push_back(line);
    }
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return buffers().size() == 2; }, 5000));
  EXPECT_EQ(buffers()[0].GetNamedString(L"additional"), L"{\"preview\":0}");
  EXPECT_EQ(buffers()[1].GetNamedString(L"additional"), L"{\"preview\":1}");
  EXPECT_EQ(buffers()[0].GetNamedString(L"access"), L"read_only");
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(PreviewLayout::kSectionSize),
                                          L"Local\\OlvoPreview.v1"));
  ASSERT_TRUE(mapping);
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, PreviewLayout::kSectionSize));
  ASSERT_TRUE(view);
  const std::span<std::uint8_t> section(static_cast<std::uint8_t*>(view.get()), PreviewLayout::kSectionSize);
  PreviewSectionWriter::initialize(section);
  PreviewSectionWriter writer = PreviewSectionWriter::attach(section);
  auto previews = [&] {
    std::vector<std::wstring> out;
    for (const std::wstring& text : page.posted()) {
      if (text.find(L"\"event\":\"preview\"") != std::wstring::npos) out.push_back(text);
    }
    return out;
  };
  for (int frame = 1; frame <= 2; ++frame) {
    writer.begin_write()[0] = static_cast<std::uint8_t>(frame);
    writer.commit(frame == 2);
    ASSERT_TRUE(wait_until([&] { return previews().size() == static_cast<size_t>(frame); }, 5000)) << frame;
  }
  EXPECT_EQ(previews(),
            (std::vector<std::wstring>{L"{\"event\":\"preview\",\"data\":{\"slot\":0,\"portrait\":false}}",
                                       L"{\"event\":\"preview\",\"data\":{\"slot\":1,\"portrait\":true}}"}));
  Sleep(300);
  EXPECT_EQ(previews().size(), 2u) << "no picture is announced twice";

  // The helper killed: the next request finds it gone at once (any new start takes longer than the reply),
  // so the page gets "no_helper" and then "helper_unavailable".
  kill_helpers();
  const size_t killed_at = page.posted().size();
  page.request(L"{\"id\":3,\"method\":\"app.state\"}");
  ASSERT_TRUE(wait_until(
      [&] {
        return page.find(killed_at, [](const JsonObject& t) {
          return t.GetNamedString(L"error", L"") == L"helper_unavailable";
        }) >= 0;
      },
      5000));
  const int no_helper = page.find(killed_at, [](const JsonObject& t) { return is_state(t, true); });
  const int unavailable = page.find(killed_at, [](const JsonObject& t) {
    return t.GetNamedString(L"error", L"") == L"helper_unavailable";
  });
  EXPECT_GE(no_helper, 0);
  EXPECT_LT(no_helper, unavailable) << "the state comes before the reply";

  // Once the 10 s have passed the link's poll starts it again, and it subscribes.
  EXPECT_TRUE(wait_until(
      [&] {
        return page.find(static_cast<size_t>(unavailable),
                         [](const JsonObject& t) { return is_state(t, false); }) >= 0;
      },
      30000))
      << "started again";
  EXPECT_EQ(helper_processes().size(), 1u);

  if (const HWND window = FindWindowW(L"OlvoAppWindow", nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(app.process.get(), 15000), static_cast<DWORD>(WAIT_OBJECT_0));
  kill_helpers();
  DeleteFileW((folder + L"\\fake-webview2.bridge").c_str());
}

}  // namespace
}  // namespace olvo::app

namespace olvo::app {
namespace {

TEST(AppWithHelper, AFailedWebViewStartsNoHelper) {
  kill_helpers();
  const std::wstring folder = exe_directory();
  const std::wstring config = folder + L"\\fake-webview2.config";
  {
    FILE* f = _wfopen(config.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs("missing_runtime\n", f);
    fclose(f);
  }
  const App app = App::start(folder + L"\\olvo-app.exe", folder);
  ASSERT_TRUE(app.process);
  HWND box = nullptr;
  EXPECT_TRUE(wait_until([&] { return (box = message_box_of(app.id)) != nullptr; }, 15000));
  Sleep(1500);  // what must not happen: a helper start while the box is up
  EXPECT_TRUE(helper_processes().empty()) << "the link is not begun after a failure";
  if (box != nullptr) PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(WaitForSingleObject(app.process.get(), 15000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 99;
  GetExitCodeProcess(app.process.get(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(helper_processes().empty());
  DeleteFileW(config.c_str());
  kill_helpers();
}

}  // namespace
}  // namespace olvo::app
