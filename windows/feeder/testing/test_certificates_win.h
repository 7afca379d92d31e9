#pragma once

// Certificates for tests, made by code. Wine's CNG has no ECDSA, so P-256 certificates are encoded here
// without a real signature (nothing checks it: key pins and labels only read the public key), and a
// certificate that TLS can really use gets an RSA key from the legacy CryptoAPI provider.

#include <windows.h>

#include <wincrypt.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feeder/net/identity.h"
#include "shared/crypto.h"

namespace olvo::feeder::test {

inline constexpr char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
inline constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";
// The P-256 curve's name as DER (OBJECT IDENTIFIER 1.2.840.10045.3.1.7): the key algorithm's parameters.
inline const std::vector<BYTE> kP256Parameters{0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

inline std::vector<BYTE> encode_name(const wchar_t* x500) {
  DWORD size = 0;
  CertStrToNameW(X509_ASN_ENCODING, x500, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr);
  std::vector<BYTE> out(size);
  CertStrToNameW(X509_ASN_ENCODING, x500, CERT_X500_NAME_STR, nullptr, out.data(), &size, nullptr);
  out.resize(size);
  return out;
}

inline std::vector<BYTE> encode(LPCSTR type, const void* what) {
  DWORD size = 0;
  CryptEncodeObjectEx(X509_ASN_ENCODING, type, what, 0, nullptr, nullptr, &size);
  std::vector<BYTE> out(size);
  CryptEncodeObjectEx(X509_ASN_ENCODING, type, what, 0, nullptr, out.data(), &size);
  out.resize(size);
  return out;
}

// The DER of a certificate for `public_key` under the given key algorithm, with a dummy signature.
inline std::vector<BYTE> certificate_der(const char* algorithm, std::vector<BYTE> parameters,
                                         std::vector<BYTE> public_key, const wchar_t* subject = L"CN=Olvo PC",
                                         BYTE serial = 1) {
  std::vector<BYTE> name = encode_name(subject);
  CERT_INFO info{};
  info.dwVersion = CERT_V3;
  info.SerialNumber = {1, &serial};
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>("1.2.840.10045.4.3.2");
  info.Issuer = {static_cast<DWORD>(name.size()), name.data()};
  info.Subject = info.Issuer;
  SYSTEMTIME start{2026, 1, 0, 1, 0, 0, 0, 0};
  SYSTEMTIME end{2036, 1, 0, 1, 0, 0, 0, 0};
  SystemTimeToFileTime(&start, &info.NotBefore);
  SystemTimeToFileTime(&end, &info.NotAfter);
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = const_cast<LPSTR>(algorithm);
  info.SubjectPublicKeyInfo.Algorithm.Parameters = {static_cast<DWORD>(parameters.size()), parameters.data()};
  info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(public_key.size()), public_key.data(), 0};
  std::vector<BYTE> to_be_signed = encode(X509_CERT_TO_BE_SIGNED, &info);
  BYTE signature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CERT_SIGNED_CONTENT_INFO signed_info{};
  signed_info.ToBeSigned = {static_cast<DWORD>(to_be_signed.size()), to_be_signed.data()};
  signed_info.SignatureAlgorithm = info.SignatureAlgorithm;
  signed_info.Signature = {sizeof signature, signature, 0};
  return encode(X509_CERT, &signed_info);
}

// An uncompressed P-256 point (any 64 bytes after 0x04 do for a pin).
inline std::vector<BYTE> p256_point(BYTE seed) {
  std::vector<BYTE> point(65);
  point[0] = 0x04;
  for (std::size_t i = 1; i < point.size(); ++i) point[i] = static_cast<BYTE>(seed + i * 13);
  return point;
}

inline UniqueCertContext context_of(const std::vector<BYTE>& der) {
  return UniqueCertContext(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// A self-signed certificate "CN=Olvo test PC" with a fresh 2048-bit RSA key in a legacy key container of that
// name, which Schannel can use as a client certificate.
inline UniqueCertContext make_rsa_client_certificate(const wchar_t* container) {
  HCRYPTPROV provider = 0;
  CryptAcquireContextW(&provider, container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
  if (!CryptAcquireContextW(&provider, container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
    return {};
  HCRYPTKEY key = 0;
  if (!CryptGenKey(provider, AT_KEYEXCHANGE, (2048u << 16) | CRYPT_EXPORTABLE, &key)) {
    CryptReleaseContext(provider, 0);
    return {};
  }
  CryptDestroyKey(key);
  std::vector<BYTE> subject = encode_name(L"CN=Olvo test PC");
  CERT_NAME_BLOB blob{static_cast<DWORD>(subject.size()), subject.data()};
  CRYPT_KEY_PROV_INFO key_info{};
  key_info.pwszContainerName = const_cast<LPWSTR>(container);
  key_info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  key_info.dwProvType = PROV_RSA_AES;
  key_info.dwKeySpec = AT_KEYEXCHANGE;
  CRYPT_ALGORITHM_IDENTIFIER signature{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
  UniqueCertContext made(
      CertCreateSelfSignCertificate(provider, &blob, 0, &key_info, &signature, nullptr, nullptr, nullptr));
  CryptReleaseContext(provider, 0);
  return made;
}

// SHA-256 of the certificate's DER SubjectPublicKeyInfo for any key type: the pin a phone sees for a test PC
// whose key is RSA (key_pin takes P-256 keys only).
inline std::optional<KeyPin> any_key_pin(const CERT_CONTEXT* certificate) {
  const std::vector<BYTE> der = encode(X509_PUBLIC_KEY_INFO, &certificate->pCertInfo->SubjectPublicKeyInfo);
  if (der.empty()) return std::nullopt;
  return olvo::crypto::sha256(der);
}

}  // namespace olvo::feeder::test
