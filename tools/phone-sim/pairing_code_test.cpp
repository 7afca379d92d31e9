/*
 * Tests parse_pairing_uri against the PC's own URI maker, then against a table of spoiled URIs,
 * and finally with reordered and unknown parameters.
 */
#include "pairing_code.h"

#include "shared/hex.h"
#include "shared/pairing/pairing_offer.h"

#include <gtest/gtest.h>

namespace olvo::phone {
namespace {

TEST(PairingCode, ReadsWhatThePcShows) {
  KeyPin pin{};
  pairing::Secret secret{};
  // The pin counts up from 0x00 to 0x1F and the secret down from 0xF0 to 0xD1, so swapped fields
  // or reordered bytes would fail the comparison.
  for (std::size_t i = 0; i < 32; ++i)
    pin[i] = static_cast<std::uint8_t>(i), secret[i] = static_cast<std::uint8_t>(0xF0 - i);
  // The PC's own URI maker, with a name that needs percent-encoding.
  const std::string uri = pairing::pairing_uri(pin, secret, "M\xC3\xBCller's PC/2");
  std::string error;
  const auto code = parse_pairing_uri(uri, error);
  ASSERT_TRUE(code) << error;
  EXPECT_EQ(code->pc_pin, pin);
  EXPECT_EQ(code->secret, secret);
  EXPECT_EQ(code->pc_name, "M\xC3\xBCller's PC/2");
}

// Each case spoils one thing in an otherwise complete URI, so the refusal can be put down to the
// reason given in `why`.
TEST(PairingCode, RefusesWhatIsNoPairingCode) {
  // 64 hex digits make the 32 bytes that a pin or secret needs. The leading '&' lets these pieces
  // be joined in any order; where one comes first after the '?', substr(1) drops it.
  const std::string k = "&k=" + std::string(64, 'a');
  const std::string s = "&s=" + std::string(64, 'b');
  const struct {
    const char* why;
    std::string uri;
  } cases[] = {
      {"another scheme", "https://pair?v=1" + k + s + "&n=PC"},
      {"version 2", "olvo://pair?v=2" + k + s + "&n=PC"},
      {"no version", "olvo://pair?" + k.substr(1) + s + "&n=PC"},
      {"short pin", "olvo://pair?v=1&k=" + std::string(62, 'a') + s + "&n=PC"},
      {"pin not hex", "olvo://pair?v=1&k=" + std::string(64, 'g') + s + "&n=PC"},
      {"no secret", "olvo://pair?v=1" + k + "&n=PC"},
      {"secret twice", "olvo://pair?v=1" + k + s + s + "&n=PC"},
      {"no name", "olvo://pair?v=1" + k + s},
      {"empty name", "olvo://pair?v=1" + k + s + "&n="},
      {"cut escape", "olvo://pair?v=1" + k + s + "&n=PC%2"},
      {"control character", "olvo://pair?v=1" + k + s + "&n=P%0AC"},
      {"invalid UTF-8", "olvo://pair?v=1" + k + s + "&n=%C3"},
      {"name over 64 bytes", "olvo://pair?v=1" + k + s + "&n=" + std::string(65, 'x')},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so that a message left by an earlier one cannot satisfy the
    // check for a non-empty error.
    std::string error;
    EXPECT_FALSE(parse_pairing_uri(c.uri, error)) << c.why;
    EXPECT_FALSE(error.empty()) << c.why;
  }
  // Parameters in another order, and unknown ones, are fine.
  std::string error;
  // Here the version comes last, which shows that it is checked only after the whole query has
  // been read.
  EXPECT_TRUE(parse_pairing_uri("olvo://pair?n=PC&x=9" + s + k + "&v=1", error)) << error;
}

}  // namespace
}  // namespace olvo::phone
