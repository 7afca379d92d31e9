#include "feeder/net/identity.h"

#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "feeder/testing/test_certificates_win.h"
#include "shared/crypto.h"

namespace olvo::feeder {
namespace {

using test::certificate_der;
using test::context_of;
using test::kP256Parameters;
using test::p256_point;

struct Capture final : OutputSink {
  std::string text;
  void write(std::string_view t) override { text += t; }
};

// The DER SubjectPublicKeyInfo of a P-256 key is a fixed 26-byte prefix and the point; written out here so
// the test does not share the code's encoder.
KeyPin expected_pin(const std::vector<BYTE>& point) {
  constexpr std::array<std::uint8_t, 26> prefix{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  std::vector<std::uint8_t> spki(prefix.size() + point.size());
  std::copy(prefix.begin(), prefix.end(), spki.begin());
  std::copy(point.begin(), point.end(), spki.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  return *crypto::sha256(spki);
}

TEST(KeyPin, IsTheHashOfTheP256PublicKeyInfoOnly) {
  const auto point = p256_point(7);
  auto a = context_of(certificate_der(test::kEcPublicKeyOid, kP256Parameters, point, L"CN=Olvo PC", 1));
  auto b = context_of(certificate_der(test::kEcPublicKeyOid, kP256Parameters, point, L"CN=Another name", 9));
  auto other = context_of(certificate_der(test::kEcPublicKeyOid, kP256Parameters, p256_point(8)));
  ASSERT_TRUE(a && b && other);
  ASSERT_TRUE(key_pin(a.get()));
  EXPECT_EQ(*key_pin(a.get()), expected_pin(point));
  EXPECT_EQ(key_pin(b.get()), key_pin(a.get()));  // same key, another certificate
  EXPECT_NE(key_pin(other.get()), key_pin(a.get()));

  struct Case {
    const char* what;
    const char* algorithm;
    std::vector<BYTE> key;
  };
  const std::vector<BYTE> rsa_key(270, 0x30);
  const std::vector<BYTE> short_point(point.begin(), point.end() - 1);
  std::vector<BYTE> long_point(point.size() + 1, 0);
  std::copy(point.begin(), point.end(), long_point.begin());
  const Case none[] = {
      {"RSA key", test::kRsaOid, rsa_key},
      {"64-byte EC key", test::kEcPublicKeyOid, short_point},
      {"66-byte EC key", test::kEcPublicKeyOid, long_point},
      {"algorithm id with a longer arc", "1.2.840.10045.2.11", point},
  };
  for (const Case& k : none) {
    SCOPED_TRACE(k.what);
    auto c = context_of(certificate_der(k.algorithm, kP256Parameters, k.key));
    ASSERT_TRUE(c);
    EXPECT_FALSE(key_pin(c.get()));
  }
  EXPECT_FALSE(key_pin(nullptr));
}

// A memory store holding certificates with the given labels, in order (nullptr: no label at all).
UniqueCertStore store_with(std::initializer_list<const wchar_t*> labels) {
  UniqueCertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  BYTE serial = 1;
  for (const wchar_t* label : labels) {
    const auto der =
        certificate_der(test::kEcPublicKeyOid, kP256Parameters, p256_point(serial), L"CN=Olvo PC", serial);
    PCCERT_CONTEXT added = nullptr;
    CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, &added);
    UniqueCertContext owned(added);
    if (label) {
      const std::wstring text = label;
      CRYPT_DATA_BLOB blob{static_cast<DWORD>(2 * text.size() + 2),
                           reinterpret_cast<BYTE*>(const_cast<wchar_t*>(text.c_str()))};
      CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
    }
    ++serial;
  }
  return store;
}

BYTE serial_of(const UniqueCertContext& c) {
  return c ? c.get()->pCertInfo->SerialNumber.pbData[0] : 0;
}

// The serial numbers in the store's enumeration order, which is the store's own (Wine's memory store lists
// the newest first).
std::vector<int> serials_in_order(const UniqueCertStore& store) {
  std::vector<int> out;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c;
       c = CertEnumCertificatesInStore(store.get(), c)) {
    out.push_back(c->pCertInfo->SerialNumber.pbData[0]);
  }
  return out;
}

TEST(FindIdentity, FirstCertificateWithExactlyThatLabel) {
  auto store = store_with(
      {L"Olvo PC identity2", L"olvo pc identity", nullptr, L"", L"Olvo PC identity", L"Olvo PC identity"});
  // Serials 5 and 6 carry the label; the one the store lists first wins.
  const std::vector<int> order = serials_in_order(store);
  const int first = *std::find_if(order.begin(), order.end(), [](int n) { return n == 5 || n == 6; });
  EXPECT_EQ(serial_of(find_identity(store.get(), kIdentityName, false)), first);
  EXPECT_EQ(serial_of(find_identity(store.get(), L"", false)), 0);  // an empty label names nothing
  // Wine's legacy-only keys: no certificate here has a CNG key, so none is usable.
  EXPECT_EQ(serial_of(find_identity(store.get(), kIdentityName, true)), 0);
}

TEST(FindIdentity, StaleCertificatesOfTheLabelGoAndTheNewOneStays) {
  auto store = store_with({L"Olvo PC identity", L"Other", L"Olvo PC identity", L"Olvo PC identity"});
  UniqueCertContext keep;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c;
       c = CertEnumCertificatesInStore(store.get(), c)) {
    if (c->pCertInfo->SerialNumber.pbData[0] == 3)
      keep = UniqueCertContext(CertDuplicateCertificateContext(c));
  }
  ASSERT_TRUE(keep);
  remove_stale_identities(store.get(), kIdentityName, keep.get());
  std::vector<int> left = serials_in_order(store);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<int>{2, 3}));
  EXPECT_EQ(serial_of(find_identity(store.get(), kIdentityName, false)), 3);
}

TEST(LoadIdentity, WithoutAnIdentityOneIsMadeOrTheFailureIsReported) {
  // Wine's CNG cannot make an ECDSA key, so this shows the first-start path up to the key store.
  Capture out;
  Capture err;
  const std::wstring name = L"Olvo PC identity (test)";
  auto identity = load_identity(name, Console{&out, &err});
  if (identity) {
    // A platform with persisted ECDSA keys: the second start finds the same identity without making one.
    EXPECT_EQ(out.text, "Making this Windows user's key and certificate \"Olvo PC identity (test)\".\n");
    Capture out2;
    auto again = load_identity(name, Console{&out2, &err});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pin, identity->pin);
    EXPECT_EQ(out2.text, "");
  } else {
    EXPECT_EQ(out.text, "Making this Windows user's key and certificate \"Olvo PC identity (test)\".\n");
    EXPECT_EQ(err.text.rfind("cannot create the key in the user's key store: 0x", 0), 0u) << err.text;
    EXPECT_NE(err.text.find("\nthe new certificate has no usable key\n"), std::string::npos) << err.text;
  }
  delete_identity(name);
  auto store = open_user_store();
  ASSERT_TRUE(store);
  EXPECT_FALSE(find_identity(store.get(), name, false));
}

TEST(DeleteIdentity, RemovesEveryCertificateOfTheLabelFromTheUserStore) {
  const std::wstring name = L"Olvo delete test";
  {
    auto store = open_user_store();
    ASSERT_TRUE(store);
    for (BYTE serial : {BYTE{41}, BYTE{42}}) {
      const auto der =
          certificate_der(test::kEcPublicKeyOid, kP256Parameters, p256_point(serial), L"CN=Olvo PC", serial);
      PCCERT_CONTEXT added = nullptr;
      ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                                   &added));
      UniqueCertContext owned(added);
      CRYPT_DATA_BLOB blob{static_cast<DWORD>(2 * name.size() + 2),
                           reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.c_str()))};
      CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
    }
    CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    ASSERT_TRUE(find_identity(store.get(), name, false));
  }
  delete_identity(name);
  auto store = open_user_store();
  EXPECT_FALSE(find_identity(store.get(), name, false));
}

}  // namespace
}  // namespace olvo::feeder
