#pragma once

#include <array>
#include <cstdint>

namespace olvo {

// SHA-256 of a certificate's DER-encoded SubjectPublicKeyInfo (P-256 keys only). It names this PC and each
// phone; its text form is 64 lowercase hex digits (to_hex).
using KeyPin = std::array<std::uint8_t, 32>;

}  // namespace olvo
