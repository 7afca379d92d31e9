#include "shared/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <limits>

// mingw-w64's bcrypt.h lacks the algorithm pseudo-handles (Windows 10 and later); their values are fixed by
// the system's ABI.
#ifndef BCRYPT_SHA256_ALG_HANDLE
#define BCRYPT_SHA256_ALG_HANDLE ((BCRYPT_ALG_HANDLE)0x00000041)
#endif
#ifndef BCRYPT_HMAC_SHA256_ALG_HANDLE
#define BCRYPT_HMAC_SHA256_ALG_HANDLE ((BCRYPT_ALG_HANDLE)0x000000b1)
#endif

namespace olvo::crypto {
namespace {

constexpr ULONG kMaxLength = std::numeric_limits<ULONG>::max();

std::optional<Sha256Digest> hash(BCRYPT_ALG_HANDLE algorithm, std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> data) {
  if (key.size() > kMaxLength || data.size() > kMaxLength) return std::nullopt;
  Sha256Digest digest{};
  // BCryptHash takes non-const pointers but only reads the key and the input.
  const NTSTATUS status =
      BCryptHash(algorithm, key.empty() ? nullptr : const_cast<PUCHAR>(key.data()),
                 static_cast<ULONG>(key.size()), const_cast<PUCHAR>(data.data()),
                 static_cast<ULONG>(data.size()), digest.data(), static_cast<ULONG>(digest.size()));
  if (!BCRYPT_SUCCESS(status)) return std::nullopt;
  return digest;
}

}  // namespace

bool random_bytes(std::span<std::uint8_t> out) {
  if (out.size() > kMaxLength) return false;
  return BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  return hash(BCRYPT_SHA256_ALG_HANDLE, {}, data);
}

std::optional<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data) {
  return hash(BCRYPT_HMAC_SHA256_ALG_HANDLE, key, data);
}

}  // namespace olvo::crypto
