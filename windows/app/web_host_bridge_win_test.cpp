// The stand-in loader's bridge mode with a small loopback peer of the test's own: what the host does reaches
// the peer as protocol lines, and the peer's page events reach the host on its UI thread.

#include "app/web_host.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/bridge_peer_test.h"
#include "app/preview_reader.h"
#include "helper/link/exe_directory.h"
#include "shared/json.h"
#include "shared/text.h"

namespace olvo::app {
namespace {

using json::JsonObject;
using testing::LoopbackPeer;

template <typename Pred>
bool pump_until(Pred done) {
  const ULONGLONG end = GetTickCount64() + 5000;
  while (GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    Sleep(1);
  }
  return done();
}

LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::vector<std::wstring> kinds_of(const std::vector<JsonObject>& lines) {
  std::vector<std::wstring> out;
  for (const JsonObject& line : lines) out.push_back(line.GetNamedString(L"kind", L""));
  return out;
}

TEST(FakeWebView2Bridge, CarriesThePageSideOverLoopback) {
  LoopbackPeer peer;
  const std::wstring bridge_file = exe_directory() + L"\\fake-webview2.bridge";
  {
    FILE* f = _wfopen(bridge_file.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "port=%d\n", peer.port());
    fclose(f);
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = plain_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OlvoBridgeTest";
  RegisterClassW(&window_class);
  const HWND window = CreateWindowExW(0, L"OlvoBridgeTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);

  std::vector<std::wstring> messages;
  std::vector<DWORD> message_threads;
  std::vector<long> failures;
  {
    WebHost host;
    host.start(
        window,
        [&](std::wstring_view text) {
          messages.emplace_back(text);
          message_threads.push_back(GetCurrentThreadId());
        },
        [&](long hr) { failures.push_back(hr); });
    DeleteFileW(bridge_file.c_str());  // read at environment creation; later tests run without the bridge

    auto has = [&](const wchar_t* kind) {
      for (const std::wstring& k : kinds_of(peer.lines())) {
        if (k == kind) return true;
      }
      return false;
    };
    ASSERT_TRUE(pump_until([&] { return has(L"navigate"); }));
    const std::vector<JsonObject> first = peer.lines();
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(kinds_of(first)[0], L"hello");
    EXPECT_EQ(first[0].GetNamedNumber(L"pid"), static_cast<double>(GetCurrentProcessId()));
    EXPECT_EQ(kinds_of(first), (std::vector<std::wstring>{L"hello", L"mapping", L"settings", L"navigate"}))
        << "only the protocol's lines cross the bridge";
    EXPECT_FALSE(first[2].GetNamedBoolean(L"AreDevToolsEnabled"));
    EXPECT_EQ(first[1].GetNamedString(L"host"), L"olvo.example");
    EXPECT_EQ(first[3].GetNamedString(L"uri"), L"https://olvo.example/index.html");

    peer.send_line(
        LR"({"kind":"message","text":"{\"id\":1,\"method\":\"app.info\"}","source":"https://olvo.example/index.html"})");
    peer.send_line(LR"({"kind":"navigation_starting","uri":"https://other.example/"})");
    peer.send_line(LR"({"kind":"new_window","uri":"https://olvo.example/x.html"})");
    ASSERT_TRUE(pump_until([&] { return has(L"new_window_result") && !messages.empty(); }));
    EXPECT_EQ(messages, std::vector<std::wstring>{L"{\"id\":1,\"method\":\"app.info\"}"});
    EXPECT_EQ(message_threads, std::vector<DWORD>{GetCurrentThreadId()}) << "raised on the UI thread";
    for (const JsonObject& line : peer.lines()) {
      const std::wstring k = line.GetNamedString(L"kind");
      if (k == L"navigation_result") {
        EXPECT_TRUE(line.GetNamedBoolean(L"cancelled"));
      } else if (k == L"new_window_result") {
        EXPECT_TRUE(line.GetNamedBoolean(L"handled"));
      }
    }

    // The page sees a buffer's bytes before the message that announces them.
    ASSERT_TRUE(host.share_preview_buffers(kPreviewBufferSize));
    const std::span<std::uint8_t> buffer = host.shared_buffer(0);
    ASSERT_EQ(buffer.size(), kPreviewBufferSize);
    buffer[0] = 0xFF;  // base64 "/w.." at the start
    host.post_json(preview_event(0, false));
    host.post_json(L"{\"event\":\"same bytes\"}");
    ASSERT_TRUE(pump_until([&] {
      const auto k = kinds_of(peer.lines());
      return std::count(k.begin(), k.end(), L"post_json") == 2;
    }));
    // Buffers of earlier hosts in this process may send their bytes too; only this host's count here.
    const std::vector<JsonObject> all = peer.lines();
    std::vector<double> ours;
    for (const JsonObject& line : all) {
      if (line.GetNamedString(L"kind") == L"buffer") ours.push_back(line.GetNamedNumber(L"id"));
    }
    ASSERT_EQ(ours.size(), 2u);
    // Each buffer's bytes go before its first announcement (all zero), and again once they changed.
    std::vector<std::wstring> tail;
    std::vector<std::wstring> bytes_seen;
    for (const JsonObject& line : all) {
      const std::wstring k = line.GetNamedString(L"kind");
      const bool mine =
          line.HasKey(L"id") && std::find(ours.begin(), ours.end(), line.GetNamedNumber(L"id")) != ours.end();
      if (k == L"buffer" || k == L"post_json" || (k == L"buffer_bytes" && mine)) {
        tail.push_back(k +
                       (line.HasKey(L"id") ? (line.GetNamedNumber(L"id") == ours[0] ? L" 0" : L" 1") : L""));
      }
      if (k == L"buffer_bytes" && mine) {
        EXPECT_EQ(line.GetNamedString(L"base64").size(), 921600u / 3 * 4);
        bytes_seen.push_back(line.GetNamedString(L"base64").substr(0, 4));
      }
    }
    EXPECT_EQ(tail, (std::vector<std::wstring>{L"buffer_bytes 0", L"buffer 0", L"buffer_bytes 1", L"buffer 1",
                                               L"buffer_bytes 0", L"post_json", L"post_json"}));
    EXPECT_EQ(bytes_seen, (std::vector<std::wstring>{L"AAAA", L"AAAA", L"/wAA"}));
    host.close();
    ASSERT_TRUE(pump_until([&] { return has(L"close"); }));
  }
  EXPECT_TRUE(failures.empty());
  DestroyWindow(window);
}

}  // namespace
}  // namespace olvo::app
