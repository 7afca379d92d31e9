// JSON texts reach the helper and the app window from other programs and from the page. The input is read as
// UTF-16 units, two bytes each, low byte first, as such texts arrive.
#include "shared/json.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  olvo::json::JsonObject object;
  if (!olvo::json::JsonObject::TryParse(text, object)) return 0;
  // What is written reads back as the same object.
  const std::wstring written = object.Stringify();
  olvo::json::JsonObject again;
  if (!olvo::json::JsonObject::TryParse(written, again)) std::abort();
  if (again.Stringify() != written) std::abort();
  for (const auto& name : object.Keys()) {
    if (!object.HasKey(name)) std::abort();
    (void)object.GetNamedValue(name).ValueType();
  }
  return 0;
}
