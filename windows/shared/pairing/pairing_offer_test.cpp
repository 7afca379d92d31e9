/*
 * Pins down the byte formats shared with the phone: the percent encoding, the URI layout, the
 * hashed tag and the keyed proof. Pins and secrets come from small deterministic generators, while
 * the offer test draws real random secrets. The tag and proof tests spell their labels out byte by
 * byte instead of using the implementation's constants, so that a changed label fails here.
 */
#include "shared/pairing/pairing_offer.h"

#include "shared/crypto.h"
#include "shared/hex.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace olvo::pairing {
namespace {

// Consecutive bytes counting up from `first`, so that a shifted or reordered pin shows up in a
// comparison.
KeyPin pin_of(std::uint8_t first) {
  KeyPin pin{};
  for (std::size_t i = 0; i < pin.size(); ++i) pin[i] = static_cast<std::uint8_t>(first + i);
  return pin;
}

// The factor 7 spaces the starting bytes: secret_of(9) begins at 63 and secret_of(10) at 70.
Secret secret_of(std::uint8_t first) {
  Secret s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(first * 7 + i);
  return s;
}

TEST(PercentEncode, Table) {
  struct Case {
    const char* what;
    std::string_view in;
    const char* out;
  };
  // The case with a zero byte passes its length explicitly, since a view made from the bare
  // literal would end at that zero.
  const std::vector<Case> cases = {
      {"letters and digits stay", "AZaz09", "AZaz09"},
      {"unreserved marks stay", "-._~", "-._~"},
      {"blank", "a b", "a%20b"},
      {"u with diaeresis", "\xC3\xBC", "%C3%BC"},
      {"plus and slash", "+/", "%2B%2F"},
      {"other punctuation", "&=?#%", "%26%3D%3F%23%25"},
      {"control and zero bytes", std::string_view("\x01\x00\x7F", 3), "%01%00%7F"},
      {"high byte uses uppercase digits", "\xFE", "%FE"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.what;
}

TEST(PairingUri, CarriesPinSecretAndNameInOrder) {
  const KeyPin pin = pin_of(0xA0);
  const Secret secret = secret_of(3);
  const std::string uri = pairing_uri(pin, secret, "Lena's PC");
  EXPECT_EQ(uri,
            "olvo://pair?v=1&k=" + to_hex_narrow(pin) + "&s=" + to_hex_narrow(secret) + "&n=Lena%27s%20PC");
  // The text up to and including "k=" is 18 characters long, and a 32-byte pin takes 64 hex
  // digits, which must be lowercase here, unlike the percent escapes.
  const std::string k = uri.substr(18, 64);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(PairingUri, FortyByteNameFitsTheQrBudget) {
  // The longest PC name is 40 bytes; every byte escaped triples it.
  const std::string name(40, ' ');
  // 18 for the start, 64 for the pin, 3 for "&s=", 64 for the secret, 3 for "&n=" and 40 x 3 for
  // the name make 272.
  EXPECT_EQ(pairing_uri(pin_of(0), secret_of(0), name).size(), 272u);
}

TEST(PairingTag, IsTheStartOfTheLabelledHash) {
  const Secret secret = secret_of(9);
  std::vector<std::uint8_t> message = {'o', 'l', 'v', 'o', '-', 'p', 'a', 'i', 'r', '-', 't', 'a', 'g'};
  message.insert(message.end(), secret.begin(), secret.end());
  const auto digest = crypto::sha256(message);
  ASSERT_TRUE(digest);
  const auto tag = pairing_tag(secret);
  ASSERT_TRUE(tag);
  EXPECT_TRUE(std::equal(tag->begin(), tag->end(), digest->begin()));
  EXPECT_NE(pairing_tag(secret_of(10)), tag);
}

TEST(PairingOffer, FreshSecretUriTagAndExpiry) {
  const KeyPin pin = pin_of(1);
  std::set<Secret> secrets;
  std::set<PairingTag> tags;
  for (int i = 0; i < 8; ++i) {
    const auto offer = make_pairing_offer(pin, 5'000'000, "Desk");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->pc_name, "Desk");
    // 5 seconds plus the lifetime of 120 seconds, in microseconds.
    EXPECT_EQ(offer->expires_us, 125'000'000u);
    EXPECT_EQ(offer->uri, pairing_uri(pin, offer->secret, "Desk"));
    EXPECT_EQ(offer->tag, pairing_tag(offer->secret));
    secrets.insert(offer->secret);
    tags.insert(offer->tag);
  }
  EXPECT_EQ(secrets.size(), 8u);
  EXPECT_EQ(tags.size(), 8u);
}

TEST(PairingOffer, NoOfferWithoutRandomNumbers) {
  // A lambda without captures converts to the plain function pointer that RandomSource is.
  EXPECT_FALSE(make_pairing_offer(pin_of(1), 0, "Desk", [](std::span<std::uint8_t>) { return false; }));
}

TEST(PairProof, AcceptsOnlyTheProofOfTheseInputs) {
  const Secret secret = secret_of(4);
  const KeyPin phone = pin_of(0x10);
  const KeyPin pc = pin_of(0x80);
  const auto proof = compute_pair_proof(secret, phone, pc);
  ASSERT_TRUE(proof);
  EXPECT_TRUE(verify_pair_proof(secret, phone, pc, *proof));

  // Flipping one bit at either end shows that the comparison covers the proof from its first byte
  // to its last.
  auto first_flipped = *proof;
  first_flipped.front() ^= 0x01;
  auto last_flipped = *proof;
  last_flipped.back() ^= 0x80;
  EXPECT_FALSE(verify_pair_proof(secret, phone, pc, first_flipped)) << "first byte differs";
  EXPECT_FALSE(verify_pair_proof(secret, phone, pc, last_flipped)) << "last byte differs";
  EXPECT_FALSE(verify_pair_proof(secret, pc, phone, *proof)) << "pins swapped";
  EXPECT_FALSE(verify_pair_proof(secret_of(5), phone, pc, *proof)) << "other secret";
  auto other_phone = phone;
  // Only the lowest bit of the pin's last byte changes, so the whole pin has to be part of the
  // message.
  other_phone[31] ^= 0x01;
  EXPECT_FALSE(verify_pair_proof(secret, other_phone, pc, *proof)) << "other phone";
}

TEST(PairProof, IsTheLabelledHmacOfPhoneThenPcPin) {
  const Secret secret = secret_of(2);
  const KeyPin phone = pin_of(0x20);
  const KeyPin pc = pin_of(0x40);
  std::vector<std::uint8_t> message = {'o', 'l', 'v', 'o', '-', 'p', 'r', 'o', 'o', 'f', '-', '1'};
  message.insert(message.end(), phone.begin(), phone.end());
  message.insert(message.end(), pc.begin(), pc.end());
  ASSERT_EQ(message.size(), 76u);
  EXPECT_EQ(compute_pair_proof(secret, phone, pc), crypto::hmac_sha256(secret, message));
}

}  // namespace
}  // namespace olvo::pairing
