#pragma once

#include "shared/pairing/key_pin.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace olvo::phone {

struct EvpKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using UniqueKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;
using UniqueCertificate = std::unique_ptr<X509, X509Free>;

// The phone's identity: an ECDSA P-256 key and a self-signed certificate for it, made fresh at each start
// from the kept key, so the key pin stays the same while the certificate carries no state.
class Identity {
 public:
  // A new key when `private_key` is empty, else that key (DER, SEC 1 or PKCS#8); nothing when it is no P-256
  // key.
  static std::optional<Identity> make(std::span<const std::uint8_t> private_key, std::string& error);

  EVP_PKEY* key() const { return key_.get(); }
  X509* certificate() const { return certificate_.get(); }
  const KeyPin& pin() const { return pin_; }
  std::vector<std::uint8_t> private_key_der() const;

 private:
  UniqueKey key_;
  UniqueCertificate certificate_;
  KeyPin pin_{};
};

// SHA-256 of the certificate's DER SubjectPublicKeyInfo, for any key type.
std::optional<KeyPin> key_pin_of(X509* certificate);
// The certificate's key is an uncompressed P-256 point, the only kind the protocol pins.
bool has_p256_key(X509* certificate);

}  // namespace olvo::phone
