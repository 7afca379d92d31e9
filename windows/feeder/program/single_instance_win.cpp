#include "feeder/program/single_instance.h"

#include <windows.h>

namespace olvo::feeder {

std::optional<olvo::UniqueHandle> take_single_instance() {
  olvo::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, L"Local\\OlvoFeeder"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
  return mutex;
}

}  // namespace olvo::feeder
