#include "shared/crypto.h"

#include "shared/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace olvo::crypto {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crypto, Sha256KnownAnswers) {
  struct Case {
    const char* what;
    std::string message;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    const auto digest = sha256(bytes_of(c.message));
    ASSERT_TRUE(digest) << c.what;
    EXPECT_EQ(to_hex_narrow(*digest), c.digest) << c.what;
  }
}

TEST(Crypto, HmacSha256KnownAnswers) {
  struct Case {
    const char* what;
    std::string key;
    std::string message;
    const char* mac;
  };
  const std::vector<Case> cases = {
      {"short key", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"text key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"key longer than a block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    const auto mac = hmac_sha256(bytes_of(c.key), bytes_of(c.message));
    ASSERT_TRUE(mac) << c.what;
    EXPECT_EQ(to_hex_narrow(*mac), c.mac) << c.what;
  }
}

TEST(Crypto, RandomBytesFillAndDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace olvo::crypto
