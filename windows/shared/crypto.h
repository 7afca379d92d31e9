#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The few cryptographic primitives the shared core needs. Windows takes them from BCrypt (crypto_win.cpp);
// the native build from OpenSSL's libcrypto (crypto_posix.cpp), so logic built on them is tested on both.
namespace olvo::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Fills `out` from the system's preferred random number generator; false when it fails.
bool random_bytes(std::span<std::uint8_t> out);

// SHA-256 of `data`; nothing when the system refuses.
std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data);

// HMAC-SHA-256 of `data` under `key`; nothing when the system refuses.
std::optional<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data);

}  // namespace olvo::crypto
