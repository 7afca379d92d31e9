#include <windows.h>

#include <objbase.h>

#include "feeder/decode/thread_apartment.h"

namespace olvo::feeder {

ThreadApartment::ThreadApartment() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}

ThreadApartment::~ThreadApartment() {
  if (joined_) CoUninitialize();
}

}  // namespace olvo::feeder
