#pragma once

// This PC's identity for TLS: a self-signed certificate "CN=Olvo PC" in the Windows user's "MY" store,
// labelled with the identity's name, whose ECDSA P-256 key is persisted under the same name in the Microsoft
// Software Key Storage Provider; and key pins (the SHA-256 of a certificate's DER SubjectPublicKeyInfo, P-256
// keys only), by which this PC and the phones recognise each other.

#include <cstdint>
#include <optional>
#include <string>

#include "feeder/base/output_sink.h"
#include "shared/pairing/key_pin.h"
#include "shared/unique_resource.h"

struct _CERT_CONTEXT;  // wincrypt.h

namespace olvo::feeder {

struct CertContextTraits {
  using value_type = const _CERT_CONTEXT*;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept;  // CertFreeCertificateContext
};
struct CertStoreTraits {
  using value_type = void*;  // HCERTSTORE
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept;  // CertCloseStore, no flags
};
struct NCryptHandleTraits {
  using value_type = std::uintptr_t;  // NCRYPT_HANDLE
  static value_type empty() noexcept { return 0; }
  static bool is_empty(value_type v) noexcept { return v == 0; }
  static void release(value_type v) noexcept;  // NCryptFreeObject
};

using UniqueCertContext = UniqueResource<CertContextTraits>;
using UniqueCertStore = UniqueResource<CertStoreTraits>;
using UniqueNCryptHandle = UniqueResource<NCryptHandleTraits>;

// The name the feeder's identity goes by: the certificate's label and the key's name.
inline constexpr wchar_t kIdentityName[] = L"Olvo PC identity";

struct Identity {
  UniqueCertContext certificate;
  KeyPin pin{};
};

// Finds this user's identity of that name, or makes one; prints what happened and fails with nothing.
std::optional<Identity> load_identity(const std::wstring& name, Console console = {});

// The current user's "MY" store; empty (with a message on stderr) when it cannot be opened.
UniqueCertStore open_user_store(Console console = {});

// The first certificate of the store, in its order, labelled exactly `name`; with `need_key`, only one whose
// own private key (the key that matches its public key) can be opened as a CNG key without user interaction.
UniqueCertContext find_identity(void* store, const std::wstring& name, bool need_key);

// Makes the key (replacing one of that name), the self-signed certificate and stores it labelled `name`;
// other certificates of that label, which named the replaced key, are removed. Messages go to stderr.
UniqueCertContext create_identity(void* store, const std::wstring& name, Console console = {});

// Deletes the certificates labelled `name` other than `keep` (which may be null: all of them); stops at a
// deletion that fails.
void remove_stale_identities(void* store, const std::wstring& name, const _CERT_CONTEXT* keep);

// The key pin of a certificate with a P-256 key; nothing for another key, no certificate or a failure.
std::optional<KeyPin> key_pin(const _CERT_CONTEXT* certificate);

// Removes every certificate labelled `name` from the user's "MY" store and the key of that name.
void delete_identity(const std::wstring& name);

}  // namespace olvo::feeder
