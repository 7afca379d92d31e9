/*
 * Reads a pairing URI in two passes: it first splits the query into four optional slots, then
 * checks version, pin, secret and name in that order and fills a PairingCode. The slots are views
 * into the caller's URI, and the result holds copies, so it does not depend on that text
 * afterwards. The first problem found decides the error message.
 */
#include "pairing_code.h"

#include "phone_state.h"
#include "shared/wire/wire_text.h"

#include <algorithm>
#include <array>

namespace olvo::phone {

namespace {

constexpr std::string_view kPrefix = "olvo://pair?";
// A PC name is at most 64 bytes of text on the wire (HELLO).
constexpr std::size_t kMaxName = 64;

// Yields raw bytes, which may be invalid text; the caller checks that. A '+' stays a plus sign.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: in "PC%2" the sign is at index 2 and 2 + 2 reaches the size 4, so it
    // is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto byte = from_hex(text.substr(i + 1, 2));
    if (!byte) return std::nullopt;
    out += static_cast<char>((*byte)[0]);
    i += 2;
  }
  return out;
}

// The length is compared before copying because `out` has room for exactly N bytes; on failure it
// is left untouched.
template <std::size_t N>
bool hex_array(std::string_view text, std::array<std::uint8_t, N>& out) {
  const auto bytes = from_hex(text);
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

}  // namespace

std::optional<PairingCode> parse_pairing_uri(std::string_view uri, std::string& error) {
  const auto fail = [&](const char* what) {
    error = std::string("pairing code: ") + what;
    return std::nullopt;
  };
  if (uri.substr(0, kPrefix.size()) != kPrefix) return fail("not an olvo://pair? URI");
  std::string_view query = uri.substr(kPrefix.size());
  std::optional<std::string_view> version, pin, secret, name;
  // Without a further '&', `end` is npos and the part runs to the end of the query. A part without
  // '=' is all key with an empty value.
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view part = query.substr(0, end);
    const std::size_t eq = part.find('=');
    const std::string_view key = part.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    std::optional<std::string_view>* slot = key == "v"   ? &version
                                            : key == "k" ? &pin
                                            : key == "s" ? &secret
                                            : key == "n" ? &name
                                                         : nullptr;
    if (slot) {
      // Tests whether the slot was filled, not whether its value is empty, so "v=&v=1" is refused
      // too.
      if (*slot) return fail("a parameter given twice");
      *slot = value;
    }
    if (end == std::string_view::npos) break;
    query = query.substr(end + 1);
  }
  if (!version || *version != "1") return fail("not version 1");
  PairingCode code;
  if (!pin || !hex_array(*pin, code.pc_pin)) return fail("no PC key pin of 64 hex digits");
  if (!secret || !hex_array(*secret, code.secret)) return fail("no secret of 64 hex digits");
  if (!name) return fail("no PC name");
  // Length and validity are judged after decoding: "%C3%BC" counts as 2 bytes, not 6, and an
  // escaped control character is seen as what it is.
  const auto decoded = percent_decode(*name);
  if (!decoded || decoded->empty() || decoded->size() > kMaxName ||
      !v1::is_valid_text(std::string_view(*decoded))) {
    return fail("bad PC name");
  }
  code.pc_name = *decoded;
  return code;
}

}  // namespace olvo::phone
