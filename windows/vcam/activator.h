#pragma once

// The camera library's COM entry points: the one creatable class (the activator the Frame Server asks for the
// media source), its class factory, the unload rule and the library's own registration under HKLM.

#include <windows.h>

#include <wrl/client.h>

#include "vcam/media_source.h"

#include <string>

#include "shared/thread_annotations.h"
#include "shared/unique_key_win.h"
#include "vcam/com_base.h"
#include "vcam/named_exchange.h"

namespace olvo::vcam {

inline constexpr GUID kCameraClassId = {
    0x5d1c7a40, 0x93b2, 0x4e6f, {0x8a, 0x15, 0xc0, 0x7e, 0x2b, 0x9d, 0x4f, 0x63}};
inline constexpr wchar_t kCameraClassIdText[] = L"{5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}";
inline constexpr wchar_t kCameraClassName[] = L"Olvo virtual camera";

class Activator final : public RuntimeClass<Chain<IMFActivate, IMFAttributes>> {
 public:
  Activator() noexcept;
  // Tests: the sources it makes use exchange objects of other names.
  explicit Activator(const ExchangeNames& names) noexcept;
  ~Activator() override = default;

  // IMFAttributes: forwarded to the store; E_OUTOFMEMORY when it could not be made.
  STDMETHODIMP GetItem(REFGUID key, PROPVARIANT* value) override;
  STDMETHODIMP GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override;
  STDMETHODIMP CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override;
  STDMETHODIMP Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override;
  STDMETHODIMP GetUINT32(REFGUID key, UINT32* value) override;
  STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override;
  STDMETHODIMP GetDouble(REFGUID key, double* value) override;
  STDMETHODIMP GetGUID(REFGUID key, GUID* value) override;
  STDMETHODIMP GetStringLength(REFGUID key, UINT32* length) override;
  STDMETHODIMP GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override;
  STDMETHODIMP GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
  STDMETHODIMP GetBlobSize(REFGUID key, UINT32* size) override;
  STDMETHODIMP GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) override;
  STDMETHODIMP GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override;
  STDMETHODIMP GetUnknown(REFGUID key, REFIID iid, LPVOID* object) override;
  STDMETHODIMP SetItem(REFGUID key, REFPROPVARIANT value) override;
  STDMETHODIMP DeleteItem(REFGUID key) override;
  STDMETHODIMP DeleteAllItems() override;
  STDMETHODIMP SetUINT32(REFGUID key, UINT32 value) override;
  STDMETHODIMP SetUINT64(REFGUID key, UINT64 value) override;
  STDMETHODIMP SetDouble(REFGUID key, double value) override;
  STDMETHODIMP SetGUID(REFGUID key, REFGUID value) override;
  STDMETHODIMP SetString(REFGUID key, LPCWSTR value) override;
  STDMETHODIMP SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override;
  STDMETHODIMP SetUnknown(REFGUID key, IUnknown* value) override;
  STDMETHODIMP LockStore() override;
  STDMETHODIMP UnlockStore() override;
  STDMETHODIMP GetCount(UINT32* count) override;
  STDMETHODIMP GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override;
  STDMETHODIMP CopyAllItems(IMFAttributes* destination) override;

  // IMFActivate
  STDMETHODIMP ActivateObject(REFIID iid, void** object) override;
  STDMETHODIMP ShutdownObject() override;
  STDMETHODIMP DetachObject() override;

 private:
  Mutex lock_;
  Microsoft::WRL::ComPtr<IMFAttributes> attributes_;
  Microsoft::WRL::ComPtr<MediaSource> source_ OLVO_GUARDED_BY(lock_);
  ExchangeNames names_;
};

// Makes a media source over the activator's attributes (may be null).
HRESULT create_media_source(IMFAttributes* attributes, const ExchangeNames& names, MediaSource** source);

// The library's module handle, kept by DllMain; null (the program itself) outside the library.
void set_module_handle(HMODULE module) noexcept;
// The library file's full path, however long; empty when it cannot be read.
std::wstring module_path();
std::wstring clsid_key_path();
// Creates or opens `subkey` of `parent` for writing into `key` (closing the key it held).
HRESULT create_key(HKEY parent, const wchar_t* subkey, UniqueKey& key);
HRESULT set_string_value(HKEY key, const wchar_t* name, const std::wstring& text);

// The exports' work: the class object, the unload rule and the registration under `root` (HKLM in the
// library).
HRESULT get_class_object(REFCLSID class_id, REFIID iid, void** object) noexcept;
HRESULT can_unload_now() noexcept;
HRESULT register_server(HKEY root) noexcept;
HRESULT unregister_server(HKEY root) noexcept;

}  // namespace olvo::vcam
