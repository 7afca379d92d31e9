#include "feeder/net/identity.h"

#include <windows.h>

#include <ncrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "shared/crypto.h"
#include "shared/text.h"

namespace olvo::feeder {
namespace {

constexpr char kEcPublicKey[] = "1.2.840.10045.2.1";
constexpr char kEcdsaSha256[] = "1.2.840.10045.4.3.2";
constexpr DWORD kP256PointBytes = 65;  // uncompressed point: 0x04, x, y

std::optional<std::wstring> label_of(PCCERT_CONTEXT c) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, text.data(), &size))
    return std::nullopt;
  text.resize(size / sizeof(wchar_t));
  if (!text.empty() && text.back() == L'\0') text.pop_back();  // the stored terminating zero
  return text;
}

bool labelled(PCCERT_CONTEXT c, const std::wstring& name) {
  const std::optional<std::wstring> label = label_of(c);
  return label && !label->empty() && *label == name;
}

// The certificate's own private key opens as a CNG key without asking the user. Comparing the key with the
// certificate's public key matters: a certificate left from an earlier identity names the same key container,
// which now holds the new key.
bool has_usable_key(PCCERT_CONTEXT c) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  BOOL caller_frees = FALSE;
  if (!CryptAcquireCertificatePrivateKey(
          c, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
          nullptr, &key, &spec, &caller_frees)) {
    return false;
  }
  if (caller_frees) NCryptFreeObject(key);
  return true;
}

// Writes the store's changes through at once (Wine's registry-backed store only writes on commit or close).
void commit(HCERTSTORE store) {
  CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
}

}  // namespace

void remove_stale_identities(void* store, const std::wstring& name, const _CERT_CONTEXT* keep) {
  for (;;) {
    PCCERT_CONTEXT found = nullptr;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
         c = CertEnumCertificatesInStore(store, c)) {
      if (labelled(c, name) &&
          !(keep && CertCompareCertificate(X509_ASN_ENCODING, c->pCertInfo, keep->pCertInfo))) {
        found = c;
        break;
      }
    }
    if (!found || !CertDeleteCertificateFromStore(found)) break;  // deleting frees `found`
  }
  commit(store);
}

namespace {

void print_error(Console console, std::string_view what, DWORD error) {
  console.err->write(fmt::format("{}: error {}\n", what, error));
}

}  // namespace

void CertContextTraits::release(value_type v) noexcept {
  CertFreeCertificateContext(v);
}
void CertStoreTraits::release(value_type v) noexcept {
  CertCloseStore(v, 0);
}
void NCryptHandleTraits::release(value_type v) noexcept {
  NCryptFreeObject(v);
}

UniqueCertStore open_user_store(Console console) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  if (!store) print_error(console, "cannot open the user's certificate store", GetLastError());
  return UniqueCertStore(store);
}

UniqueCertContext find_identity(void* store, const std::wstring& name, bool need_key) {
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
       c = CertEnumCertificatesInStore(store, c)) {
    if (labelled(c, name) && (!need_key || has_usable_key(c))) return UniqueCertContext(c);
  }
  return {};
}

UniqueCertContext create_identity(void* store, const std::wstring& name, Console console) {
  UniqueNCryptHandle provider;
  UniqueNCryptHandle key;
  {
    NCRYPT_PROV_HANDLE p = 0;
    SECURITY_STATUS s = NCryptOpenStorageProvider(&p, MS_KEY_STORAGE_PROVIDER, 0);
    provider.reset(p);
    NCRYPT_KEY_HANDLE k = 0;
    if (s == ERROR_SUCCESS) {
      s = NCryptCreatePersistedKey(p, &k, NCRYPT_ECDSA_P256_ALGORITHM, name.c_str(), 0,
                                   NCRYPT_OVERWRITE_KEY_FLAG);
      key.reset(k);
    }
    if (s == ERROR_SUCCESS) s = NCryptFinalizeKey(k, 0);
    if (s != ERROR_SUCCESS) {
      console.err->write(fmt::format("cannot create the key in the user's key store: 0x{:08X}\n",
                                     static_cast<std::uint32_t>(s)));
      return {};
    }
  }

  DWORD size = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, L"CN=Olvo PC", CERT_X500_NAME_STR, nullptr, nullptr, &size,
                      nullptr)) {
    return {};
  }
  std::vector<BYTE> subject(size);
  if (!CertStrToNameW(X509_ASN_ENCODING, L"CN=Olvo PC", CERT_X500_NAME_STR, nullptr, subject.data(), &size,
                      nullptr)) {
    return {};
  }
  CERT_NAME_BLOB subject_blob{size, subject.data()};

  CRYPT_KEY_PROV_INFO provider_info{};
  provider_info.pwszContainerName = const_cast<LPWSTR>(name.c_str());
  provider_info.pwszProvName = const_cast<LPWSTR>(MS_KEY_STORAGE_PROVIDER);
  CRYPT_ALGORITHM_IDENTIFIER signature{const_cast<LPSTR>(kEcdsaSha256), {0, nullptr}};
  SYSTEMTIME start{2026, 1, 0, 1, 0, 0, 0, 0};
  SYSTEMTIME end{9999, 12, 0, 31, 23, 59, 59, 0};

  UniqueCertContext made(CertCreateSelfSignCertificate(key.get(), &subject_blob, 0, &provider_info,
                                                       &signature, &start, &end, nullptr));
  if (!made) {
    print_error(console, "cannot create the certificate", GetLastError());
    return {};
  }
  PCCERT_CONTEXT stored_raw = nullptr;
  if (!CertAddCertificateContextToStore(store, made.get(), CERT_STORE_ADD_REPLACE_EXISTING, &stored_raw)) {
    print_error(console, "cannot store the certificate", GetLastError());
    return {};
  }
  UniqueCertContext stored(stored_raw);
  CRYPT_DATA_BLOB label{static_cast<DWORD>(2 * name.size() + 2),
                        reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.c_str()))};
  if (!CertSetCertificateContextProperty(stored.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &label) ||
      !CertSetCertificateContextProperty(stored.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &provider_info)) {
    print_error(console, "cannot label the certificate", GetLastError());
  }
  // Certificates of an earlier identity name the key that was just replaced: they would be found first and
  // pair the old public key with the new private key.
  remove_stale_identities(store, name, stored.get());
  return stored;
}

std::optional<KeyPin> key_pin(const _CERT_CONTEXT* certificate) {
  if (!certificate || !certificate->pCertInfo) return std::nullopt;
  const CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
  if (!info.Algorithm.pszObjId || std::strcmp(info.Algorithm.pszObjId, kEcPublicKey) != 0 ||
      info.PublicKey.cbData != kP256PointBytes) {
    return std::nullopt;
  }
  DWORD size = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info, 0, nullptr, nullptr, &size)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> der(size);
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info, 0, nullptr, der.data(), &size)) {
    return std::nullopt;
  }
  der.resize(size);
  return crypto::sha256(der);
}

std::optional<Identity> load_identity(const std::wstring& name, Console console) {
  UniqueCertStore store = open_user_store(console);
  if (!store) return std::nullopt;
  UniqueCertContext certificate = find_identity(store.get(), name, true);
  if (!certificate) {
    console.out->write(
        fmt::format("Making this Windows user's key and certificate \"{}\".\n", to_utf8(name)));
    certificate = create_identity(store.get(), name, console);
    if (!certificate || !has_usable_key(certificate.get())) {
      console.err->write("the new certificate has no usable key\n");
      return std::nullopt;
    }
  }
  const std::optional<KeyPin> pin = key_pin(certificate.get());
  if (!pin) {
    console.err->write("the Olvo certificate does not hold a P-256 key\n");
    return std::nullopt;
  }
  return Identity{std::move(certificate), *pin};
}

void delete_identity(const std::wstring& name) {
  if (HCERTSTORE store =
          CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY")) {
    UniqueCertStore owned(store);
    remove_stale_identities(store, name, nullptr);
  }
  NCRYPT_PROV_HANDLE p = 0;
  if (NCryptOpenStorageProvider(&p, MS_KEY_STORAGE_PROVIDER, 0) != ERROR_SUCCESS) return;
  UniqueNCryptHandle provider(p);
  NCRYPT_KEY_HANDLE k = 0;
  if (NCryptOpenKey(p, &k, name.c_str(), 0, 0) == ERROR_SUCCESS) {
    // NCryptDeleteKey frees the handle, also when it fails.
    NCryptDeleteKey(k, 0);
  }
}

}  // namespace olvo::feeder
