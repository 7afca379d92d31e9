#include "shared/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>

namespace olvo::crypto {

bool random_bytes(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  if (SHA256(data.data(), data.size(), digest.data()) == nullptr) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data) {
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  Sha256Digest digest{};
  unsigned int length = 0;
  // A zero-length key still needs a valid pointer for OpenSSL.
  static const std::uint8_t no_key = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &no_key : key.data(), static_cast<int>(key.size()), data.data(),
           data.size(), digest.data(), &length) == nullptr ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace olvo::crypto
