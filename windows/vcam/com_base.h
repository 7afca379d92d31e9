#pragma once

// The camera library's COM classes: the tree's one COM base (shared/com_object_win.h) and the module's count
// of live objects that DllCanUnloadNow reads. Every COM class of the library but its class factory derives
// from RuntimeClass.
//
//   class MediaStream final : public RuntimeClass<Chain<IMFMediaStream2, IMFMediaStream,
//   IMFMediaEventGenerator>>

#include <atomic>

#include "shared/com_object_win.h"

namespace olvo::vcam {

// Live COM objects of this module.
inline std::atomic<long>& module_object_count() noexcept {
  static std::atomic<long> count{0};
  return count;
}

template <typename... Interfaces>
class RuntimeClass : public ComObject<Interfaces...> {
 public:
  RuntimeClass() noexcept { module_object_count().fetch_add(1); }
  ~RuntimeClass() override { module_object_count().fetch_sub(1); }
};

}  // namespace olvo::vcam
