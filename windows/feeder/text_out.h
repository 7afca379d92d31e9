#pragma once
// UTF-8 of wide text for console lines.
#include <string>
#include <string_view>

namespace olvo::feeder {

std::string utf8(std::wstring_view text);

}  // namespace olvo::feeder
