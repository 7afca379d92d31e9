// Test support, linked only into test programs and the test copies of the programs that they start (never
// into a deliverable): before anything else runs, the process's HKEY_CURRENT_USER becomes the key
// HKEY_CURRENT_USER\Software\OlvoTests\Room, so that the tests' paired phones, Run value and settings never
// reach the account that runs them. Every test process and test copy shares that one key, so a test still
// sees what a program it started wrote. The key is fixed here: no command line or environment moves it.
#include <windows.h>

#include <cstdlib>

#include "shared/unique_key_win.h"

namespace {

constexpr wchar_t kRoomKey[] = L"Software\\OlvoTests\\Room";

struct RegistryRoom {
  RegistryRoom() {
    olvo::UniqueKey room;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRoomKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, room.put(),
                        nullptr) != ERROR_SUCCESS) {
      std::abort();
    }
    // A test that ran against the user's own key could do harm there: no room, no test.
    const LSTATUS status = RegOverridePredefKey(HKEY_CURRENT_USER, room.get());
    room.reset();
    if (status != ERROR_SUCCESS) std::abort();
  }
};

const RegistryRoom room;

}  // namespace
