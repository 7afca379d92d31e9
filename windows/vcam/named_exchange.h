#pragma once

// The exchange's named kernel objects on Windows: the adapter behind FeedReader's ExchangeObjects.

#include <memory>
#include <string>

#include "vcam/feed_reader.h"

namespace olvo::vcam {

struct ExchangeNames {
  std::wstring section;
  std::wstring frame_ready;
  std::wstring in_use;
};

inline const ExchangeNames kExchangeNames{ExchangeLayout::kSectionName, ExchangeLayout::kFrameReadyName,
                                          ExchangeLayout::kInUseName};

// SYSTEM and LocalService (the Frame Server) get all access, signed-in users read and write (the section and
// FrameReady) or read and wait (InUse); a medium label with no-write-up keeps low-integrity processes out.
// The objects a camera process creates also give all access to its own account (see named_exchange_win.cpp).
inline constexpr wchar_t kExchangeSddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;LS)(A;;GRGW;;;AU)S:(ML;;NW;;;ME)";
inline constexpr wchar_t kInUseSddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;LS)(A;;GRGX;;;AU)S:(ML;;NW;;;ME)";

std::unique_ptr<ExchangeObjects> make_named_exchange_objects(const ExchangeNames& names = kExchangeNames);

}  // namespace olvo::vcam
