/*
 * Builds an identity from a P-256 key that is either generated or read from kept DER bytes.
 * Identity::make gets the key first, then fills in and self-signs a certificate around it, and
 * last takes the pin from that certificate through key_pin_of. The bytes from private_key_der can
 * be handed back to make at a later start, which gives a new certificate with the same pin.
 */
#include "identity.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

namespace olvo::phone {

namespace {

// ERR_get_error takes the oldest entry off this thread's error queue, so a second call for the
// same failure would report something else.
std::string openssl_error(const char* what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string(what) + ": " + text;
}

// The key type is checked first because only an EC key has the curve sought here. OpenSSL knows
// this curve by two names, so both are accepted.
bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
    return false;
  }
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

}  // namespace

// Hashes the encoded public key and not the certificate, so a new serial number or new dates leave
// the pin unchanged. The key pointer is borrowed from the certificate and must not be freed here.
std::optional<KeyPin> key_pin_of(X509* certificate) {
  if (!certificate) return std::nullopt;
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (!key) return std::nullopt;
  unsigned char* der = nullptr;
  // With a null `der`, OpenSSL allocates the buffer itself, which is why it is released with
  // OPENSSL_free.
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return std::nullopt;
  KeyPin pin{};
  SHA256(der, static_cast<std::size_t>(length), pin.data());
  OPENSSL_free(der);
  return pin;
}

bool has_p256_key(X509* certificate) {
  EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
  return key && is_p256(key);
}

// Each failure sets `error` and returns nothing; the unique pointers free what was made up to
// then.
std::optional<Identity> Identity::make(std::span<const std::uint8_t> private_key, std::string& error) {
  Identity identity;
  if (private_key.empty()) {
    identity.key_.reset(EVP_EC_gen("P-256"));
    if (!identity.key_) {
      error = openssl_error("cannot make a P-256 key");
      return std::nullopt;
    }
  } else {
    // d2i_AutoPrivateKey moves the pointer it is given, so it gets a copy. It also accepts other
    // key types, hence the curve check after it.
    const unsigned char* p = private_key.data();
    identity.key_.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(private_key.size())));
    if (!identity.key_ || !is_p256(identity.key_.get())) {
      error = "the kept key is no P-256 private key";
      return std::nullopt;
    }
  }

  UniqueCertificate certificate(X509_new());
  if (!certificate) {
    error = openssl_error("cannot make a certificate");
    return std::nullopt;
  }
  X509* c = certificate.get();
  std::uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the DER integer needs no leading zero byte and stays within 8 bytes:
  // 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  // The order matters: the issuer is copied from the subject once the name is in, and the
  // signature comes last because it covers all the other fields. Version 2 is how X.509 encodes
  // v3. Validity starts 86400 seconds back, so a peer whose clock runs somewhat behind still
  // accepts the certificate.
  const bool ok =
      X509_set_version(c, 2) == 1 && number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) &&
      X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600) &&
      X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 3600) &&
      X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Olvo iPhone"), -1, -1, 0) &&
      X509_set_issuer_name(c, X509_get_subject_name(c)) && X509_set_pubkey(c, identity.key_.get()) &&
      X509_sign(c, identity.key_.get(), EVP_sha256()) > 0;
  // The certificate holds its own copy of the serial number, so this is freed on success and
  // failure alike; BN_free accepts null.
  BN_free(number);
  if (!ok) {
    error = openssl_error("cannot sign the certificate");
    return std::nullopt;
  }
  const auto pin = key_pin_of(c);
  if (!pin) {
    error = "cannot compute the key pin";
    return std::nullopt;
  }
  identity.pin_ = *pin;
  identity.certificate_ = std::move(certificate);
  return identity;
}

// Empty when encoding fails. Passing that empty result to make would create a new key, and with it
// another pin.
std::vector<std::uint8_t> Identity::private_key_der() const {
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key_.get(), &der);
  if (length <= 0) return {};
  std::vector<std::uint8_t> out(der, der + length);
  // Wipes the private key bytes in OpenSSL's buffer before releasing it.
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return out;
}

}  // namespace olvo::phone
