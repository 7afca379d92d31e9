/*
 * Exercises the Win32 side of the link with real windows inside the test process. PeerWindow plays
 * the other program: it owns a thread, a message-only window and a message loop, and hands each
 * WM_COPYDATA to a callback. The send tests call send_copy_data from the test thread and look at
 * what that callback recorded, while the remaining tests call the functions directly. Two tests
 * also measure elapsed time, because a wrong wait would otherwise go unnoticed.
 */
#include "helper/link/app_link_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace olvo {
namespace {

TEST(ReadCopyData, TakesOnlyItsCodeWithinTheSizeRules) {
  // 8 units without the null, hence the 16 bytes of the accepted case.
  wchar_t units[] = L"{\"id\":1}";
  struct Case {
    const char* what;
    ULONG_PTR code;
    DWORD bytes;
    void* data;
    bool read;
  };
  // The oversized case still points at this small buffer, so it relies on the size being refused
  // before anything is copied.
  const Case cases[] = {
      {"a request", 0x4F4C5602, 16, units, true},
      {"another code", 0x4F4C5601, 16, units, false},
      {"an odd byte count", 0x4F4C5602, 3, units, false},
      {"bytes without data", 0x4F4C5602, 2, nullptr, false},
      {"an empty text without data", 0x4F4C5602, 0, nullptr, true},
      {"one unit more than the largest text", 0x4F4C5602, kMaxLinkTextBytes + 2, units, false},
  };
  for (const Case& c : cases) {
    COPYDATASTRUCT message{c.code, c.bytes, c.data};
    // A known starting value shows both outcomes: a refusal must leave it alone, and an accepted
    // empty text must replace it with nothing.
    std::wstring text = L"before";
    EXPECT_EQ(read_copy_data(&message, CopyDataKind::request, text), c.read) << c.what;
    EXPECT_EQ(text, c.read ? std::wstring(units, c.bytes / 2) : std::wstring(L"before")) << c.what;
  }
  std::wstring text;
  EXPECT_FALSE(read_copy_data(nullptr, CopyDataKind::request, text));
  // The upper limit itself is accepted, this time with a buffer that really holds that many units.
  std::vector<wchar_t> largest(kMaxLinkTextUnits, L'x');
  COPYDATASTRUCT message{0x4F4C5603, static_cast<DWORD>(kMaxLinkTextBytes), largest.data()};
  ASSERT_TRUE(read_copy_data(&message, CopyDataKind::to_app, text));
  EXPECT_EQ(text.size(), kMaxLinkTextUnits);
}

// A window on a thread of its own that answers WM_COPYDATA with what `on_copy` returns.
class PeerWindow {
 public:
  // Returns only after the thread has published its window, so get() gives a usable handle from
  // the start.
  explicit PeerWindow(std::function<LRESULT(HWND, const COPYDATASTRUCT*)> on_copy)
      : on_copy_(std::move(on_copy)) {
    thread_ = std::thread([this] { run(); });
    while (window_.load() == nullptr) Sleep(1);
  }
  // DestroyWindow works only on the thread that created the window, so the close is posted to it.
  // The join then keeps on_copy_ and whatever it captured alive until the loop has ended.
  ~PeerWindow() {
    PostMessageW(window_.load(), WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND get() const { return window_.load(); }

 private:
  // Runs on the peer's thread. Messages that arrive during CreateWindowExW find no self pointer
  // yet and take the default path.
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<PeerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != nullptr) {
      return self->on_copy_(reinterpret_cast<HWND>(wparam), reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    }
    if (message == WM_CLOSE) {
      DestroyWindow(hwnd);
      // Ends the loop in run(): GetMessageW returns 0 for the quit message, and the thread
      // finishes.
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  void run() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"OlvoLinkTestPeer";
    RegisterClassExW(&cls);  // the second peer finds it registered
    HWND hwnd = CreateWindowExW(0, L"OlvoLinkTestPeer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                cls.hInstance, nullptr);
    // The pointer has to be in place before the handle is stored: storing it releases the
    // constructor, and a WM_COPYDATA sent right afterwards must already find its callback.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_.store(hwnd);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  std::function<LRESULT(HWND, const COPYDATASTRUCT*)> on_copy_;
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

// The callback writes got and got_sender on the peer's thread. The test reads them only after
// send_copy_data has returned, when the handler is done.
TEST(SendCopyData, DeliveredOnlyWhenTheReceiverReturnsOne) {
  std::wstring got;
  HWND got_sender = nullptr;
  PeerWindow accepting([&](HWND sender, const COPYDATASTRUCT* data) -> LRESULT {
    got_sender = sender;
    return read_copy_data(data, CopyDataKind::to_app, got) ? 1 : 0;
  });
  PeerWindow refusing([](HWND, const COPYDATASTRUCT*) -> LRESULT { return 0; });
  PeerWindow answering_two([](HWND, const COPYDATASTRUCT*) -> LRESULT { return 2; });
  // No real window is needed, since the value is only carried through as wParam and compared.
  const HWND me = reinterpret_cast<HWND>(0x1234);

  EXPECT_TRUE(send_copy_data(me, accepting.get(), CopyDataKind::to_app, L"{\"event\":\"log\"}"));
  EXPECT_EQ(got, L"{\"event\":\"log\"}");
  EXPECT_EQ(got_sender, me) << "wParam names the sender";
  EXPECT_TRUE(send_copy_data(me, accepting.get(), CopyDataKind::to_app, L"")) << "an empty text is a message";
  EXPECT_FALSE(send_copy_data(me, refusing.get(), CopyDataKind::to_app, L"{}"));
  EXPECT_FALSE(send_copy_data(me, answering_two.get(), CopyDataKind::to_app, L"{}"));
  EXPECT_FALSE(send_copy_data(me, nullptr, CopyDataKind::to_app, L"{}"));

  // Cleared before each size check, so that a text left over from an earlier send cannot pass for
  // a new one.
  got.clear();
  EXPECT_TRUE(
      send_copy_data(me, accepting.get(), CopyDataKind::to_app, std::wstring(kMaxLinkTextUnits, L'a')));
  EXPECT_EQ(got.size(), kMaxLinkTextUnits);
  got.clear();
  EXPECT_FALSE(
      send_copy_data(me, accepting.get(), CopyDataKind::to_app, std::wstring(kMaxLinkTextUnits + 1, L'a')));
  EXPECT_TRUE(got.empty()) << "a text that is too long is never sent";
}

// The receiver would answer 1, but only after 1500 ms. A send that waited for that answer would
// return true and miss the 1400 ms bound, so both expectations catch it. The peer's destructor
// still waits for the sleeping handler.
TEST(SendCopyData, GivesUpOnASilentReceiverWithinTheTimeOut) {
  PeerWindow slow([](HWND, const COPYDATASTRUCT*) -> LRESULT {
    Sleep(1500);
    return 1;
  });
  const ULONGLONG started = GetTickCount64();
  EXPECT_FALSE(send_copy_data(nullptr, slow.get(), CopyDataKind::to_app, L"{}"));
  EXPECT_LT(GetTickCount64() - started, 1400u);
}

// Two programs that send to each other at the same moment: the second window answers the first one's send
// by sending back from inside its handler, so each send waits while the other is under way. The first
// thread serves the crossing message while it waits, so both texts arrive instead of both sends running
// into the time-out.
LRESULT CALLBACK crossing_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Entered on the test thread, from inside its own send_copy_data call. The answer is 1 only for
  // the exact text that the second window sends back.
  if (message == WM_COPYDATA) {
    std::wstring text;
    const bool ok =
        read_copy_data(reinterpret_cast<const COPYDATASTRUCT*>(lparam), CopyDataKind::request, text);
    return ok && text == L"{\"id\":7}" ? 1 : 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(SendCopyData, CrossingSendsAreBothDelivered) {
  // Both are written or read on the peer's thread, hence atomic. They are declared before the
  // peer, so they outlive its thread.
  std::atomic<HWND> second_window{nullptr};
  std::atomic<bool> crossed{false};
  PeerWindow second([&](HWND sender, const COPYDATASTRUCT*) -> LRESULT {
    crossed = send_copy_data(second_window.load(), sender, CopyDataKind::request, L"{\"id\":7}");
    return 1;
  });
  // Must be set before the first send, because the handler uses it as the sender of its own
  // message.
  second_window = second.get();

  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = crossing_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"OlvoLinkTestCrossing";
  RegisterClassExW(&cls);
  HWND first = CreateWindowExW(0, L"OlvoLinkTestCrossing", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               cls.hInstance, nullptr);
  ASSERT_NE(first, nullptr);
  const ULONGLONG started = GetTickCount64();
  const bool delivered = send_copy_data(first, second.get(), CopyDataKind::to_app, L"{\"event\":\"state\"}");
  const ULONGLONG took = GetTickCount64() - started;
  DestroyWindow(first);
  EXPECT_TRUE(delivered) << "the first send got through";
  EXPECT_TRUE(crossed) << "the send that crossed it got through";
  // The link's time-out is 500 ms, so a send that had run into it would exceed this bound.
  EXPECT_LT(took, 450u) << "neither send waited for the time-out";
}

// The peer window belongs to the test process, so the expected image is the test program itself,
// whatever its name and folder are.
TEST(SiblingProcessWindow, OnlyTheNamedProgramOfThisFolder) {
  PeerWindow own([](HWND, const COPYDATASTRUCT*) -> LRESULT { return 1; });
  wchar_t path[MAX_PATH];
  const DWORD chars = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, chars);
  // Keeps what follows the last backslash: "C:\t\x.exe" becomes "x.exe".
  name = name.substr(name.rfind(L'\\') + 1);
  std::wstring upper = name;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));

  EXPECT_TRUE(is_sibling_process_window(own.get(), name)) << "this program is its own sibling";
  EXPECT_TRUE(is_sibling_process_window(own.get(), upper)) << "case is ignored";
  EXPECT_FALSE(is_sibling_process_window(own.get(), L"olvo-app.exe"));
  // For "C:\t\x.exe" the expected path becomes "C:\t\other\x.exe", which is not the running image.
  EXPECT_FALSE(is_sibling_process_window(own.get(), L"other\\" + name)) << "same name, other folder";
  EXPECT_FALSE(is_sibling_process_window(nullptr, name));
}

TEST(LoadString, AMissingEntryIsEmpty) {
  EXPECT_EQ(load_string(GetModuleHandleW(nullptr), 4711), L"");
}

}  // namespace
}  // namespace olvo
