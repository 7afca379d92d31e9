/*
 * Checks the restart timer against a real window queue: it must deliver WM_TIMER with its own id,
 * and none may be waiting after the kill.
 */
#include "helper/supervisor_ports_win.h"

#include <gtest/gtest.h>

namespace olvo::helper {
namespace {

constexpr UINT_PTR kTimerId = 1;

// A message-only window in place of the helper window; the timer's messages are taken from its queue.
class TimerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OlvoRestartTimerTest";
    // The result is not checked: a class that is already registered is still found by name, and
    // the window itself is asserted.
    RegisterClassW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                             nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { DestroyWindow(window); }

  // Waits, bounded, for a WM_TIMER of the window.
  bool timer_message_arrives(UINT_PTR& id) {
    const ULONGLONG give_up = GetTickCount64() + 10000;
    MSG msg;
    while (GetTickCount64() < give_up) {
      if (PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        id = msg.wParam;
        return true;
      }
      // Waiting in slices of 50 ms lets the loop check its 10 s limit even when no timer message
      // comes.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_TIMER);
    }
    return false;
  }

  HWND window = nullptr;
};

TEST_F(TimerWindow, TheRestartTimerFiresOnTheWindowWithItsIdUntilKilled) {
  WindowRestartTimer timer(window, kTimerId);
  timer.set(1);
  UINT_PTR id = 0;
  ASSERT_TRUE(timer_message_arrives(id));
  EXPECT_EQ(id, kTimerId);
  timer.kill();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE))
      << "a killed timer leaves nothing queued";
}

}  // namespace
}  // namespace olvo::helper
