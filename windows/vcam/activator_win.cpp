#include "vcam/activator.h"

#include <mfapi.h>
#include <mftransform.h>

#include <vector>

#include "vcam/camera_log.h"

namespace olvo::vcam {

using Microsoft::WRL::ComPtr;

namespace {

HMODULE g_module = nullptr;

HRESULT win32_hresult(LSTATUS code) {
  return HRESULT_FROM_WIN32(static_cast<unsigned long>(code));
}

// The class factory of the activator. It is not counted among the module's live objects: DllCanUnloadNow
// releases the cached one once nothing else the library made is alive.
class ClassFactory final : public ComObject<IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<Activator> activator;
    const HRESULT hr = new_object(activator);
    if (FAILED(hr)) return hr;
    return activator->QueryInterface(iid, object);
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      module_object_count().fetch_add(1);
    } else {
      module_object_count().fetch_sub(1);
    }
    return S_OK;
  }

 private:
  ~ClassFactory() override = default;
};

Mutex& factory_lock() {
  static Mutex lock;
  return lock;
}

ComPtr<IClassFactory>& cached_factory() OLVO_REQUIRES(factory_lock()) {
  static ComPtr<IClassFactory> factory;
  return factory;
}

}  // namespace

Activator::Activator() noexcept : Activator(kExchangeNames) {}

Activator::Activator(const ExchangeNames& names) noexcept {
  try {
    names_ = names;
  } catch (...) {
  }
  // A store that cannot be made shows later, as E_OUTOFMEMORY from every method that needs it.
  if (FAILED(MFCreateAttributes(&attributes_, 2))) {
    attributes_.Reset();
    return;
  }
  attributes_->SetGUID(MFT_TRANSFORM_CLSID_Attribute, kCameraClassId);
}

#define OLVO_FORWARD(call) return attributes_ ? attributes_->call : E_OUTOFMEMORY

STDMETHODIMP Activator::GetItem(REFGUID key, PROPVARIANT* value) {
  OLVO_FORWARD(GetItem(key, value));
}
STDMETHODIMP Activator::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  OLVO_FORWARD(GetItemType(key, type));
}
STDMETHODIMP Activator::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
  OLVO_FORWARD(CompareItem(key, value, result));
}
STDMETHODIMP Activator::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) {
  OLVO_FORWARD(Compare(theirs, type, result));
}
STDMETHODIMP Activator::GetUINT32(REFGUID key, UINT32* value) {
  OLVO_FORWARD(GetUINT32(key, value));
}
STDMETHODIMP Activator::GetUINT64(REFGUID key, UINT64* value) {
  OLVO_FORWARD(GetUINT64(key, value));
}
STDMETHODIMP Activator::GetDouble(REFGUID key, double* value) {
  OLVO_FORWARD(GetDouble(key, value));
}
STDMETHODIMP Activator::GetGUID(REFGUID key, GUID* value) {
  OLVO_FORWARD(GetGUID(key, value));
}
STDMETHODIMP Activator::GetStringLength(REFGUID key, UINT32* length) {
  OLVO_FORWARD(GetStringLength(key, length));
}
STDMETHODIMP Activator::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
  OLVO_FORWARD(GetString(key, value, size, length));
}
STDMETHODIMP Activator::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  OLVO_FORWARD(GetAllocatedString(key, value, length));
}
STDMETHODIMP Activator::GetBlobSize(REFGUID key, UINT32* size) {
  OLVO_FORWARD(GetBlobSize(key, size));
}
STDMETHODIMP Activator::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) {
  OLVO_FORWARD(GetBlob(key, buffer, size, written));
}
STDMETHODIMP Activator::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  OLVO_FORWARD(GetAllocatedBlob(key, buffer, size));
}
STDMETHODIMP Activator::GetUnknown(REFGUID key, REFIID iid, LPVOID* object) {
  OLVO_FORWARD(GetUnknown(key, iid, object));
}
STDMETHODIMP Activator::SetItem(REFGUID key, REFPROPVARIANT value) {
  OLVO_FORWARD(SetItem(key, value));
}
STDMETHODIMP Activator::DeleteItem(REFGUID key) {
  OLVO_FORWARD(DeleteItem(key));
}
STDMETHODIMP Activator::DeleteAllItems() {
  OLVO_FORWARD(DeleteAllItems());
}
STDMETHODIMP Activator::SetUINT32(REFGUID key, UINT32 value) {
  OLVO_FORWARD(SetUINT32(key, value));
}
STDMETHODIMP Activator::SetUINT64(REFGUID key, UINT64 value) {
  OLVO_FORWARD(SetUINT64(key, value));
}
STDMETHODIMP Activator::SetDouble(REFGUID key, double value) {
  OLVO_FORWARD(SetDouble(key, value));
}
STDMETHODIMP Activator::SetGUID(REFGUID key, REFGUID value) {
  OLVO_FORWARD(SetGUID(key, value));
}
STDMETHODIMP Activator::SetString(REFGUID key, LPCWSTR value) {
  OLVO_FORWARD(SetString(key, value));
}
STDMETHODIMP Activator::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  OLVO_FORWARD(SetBlob(key, buffer, size));
}
STDMETHODIMP Activator::SetUnknown(REFGUID key, IUnknown* value) {
  OLVO_FORWARD(SetUnknown(key, value));
}
STDMETHODIMP Activator::LockStore() {
  OLVO_FORWARD(LockStore());
}
STDMETHODIMP Activator::UnlockStore() {
  OLVO_FORWARD(UnlockStore());
}
STDMETHODIMP Activator::GetCount(UINT32* count) {
  OLVO_FORWARD(GetCount(count));
}
STDMETHODIMP Activator::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  OLVO_FORWARD(GetItemByIndex(index, key, value));
}
STDMETHODIMP Activator::CopyAllItems(IMFAttributes* destination) {
  OLVO_FORWARD(CopyAllItems(destination));
}

#undef OLVO_FORWARD

STDMETHODIMP Activator::ActivateObject(REFIID iid, void** object) {
  try {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const MutexLock guard(lock_);
    if (!attributes_) return E_OUTOFMEMORY;
    // A source that was shut down answers MF_E_SHUTDOWN to everything: a Frame Server that activates again
    // gets a new one.
    if (source_ && source_->is_shut_down()) source_.Reset();
    if (!source_) {
      ComPtr<MediaSource> made;
      const HRESULT hr = create_media_source(attributes_.Get(), names_, &made);
      log(L"ActivateObject: {}", hresult_text(hr));
      if (FAILED(hr)) return hr;
      source_ = std::move(made);
    }
    return source_->QueryInterface(iid, object);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDMETHODIMP Activator::ShutdownObject() {
  return S_OK;
}

STDMETHODIMP Activator::DetachObject() {
  try {
    const MutexLock guard(lock_);
    source_.Reset();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT create_media_source(IMFAttributes* attributes, const ExchangeNames& names, MediaSource** source) {
  if (source == nullptr) return E_POINTER;
  *source = nullptr;
  ComPtr<MediaSource> made;
  const HRESULT hr = make_object(made, attributes, names);
  if (FAILED(hr)) return hr;
  *source = made.Detach();
  return S_OK;
}

void set_module_handle(HMODULE module) noexcept {
  g_module = module;
}

std::wstring module_path() {
  try {
    std::vector<wchar_t> buffer(260);
    for (;;) {
      const DWORD n = GetModuleFileNameW(g_module, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return {};
      // A call that fills the buffer completely may have cut the path short.
      if (n < buffer.size()) return std::wstring(buffer.data(), n);
      if (buffer.size() >= 0x10000) return {};
      buffer.resize(buffer.size() * 2);
    }
  } catch (...) {
    return {};
  }
}

std::wstring clsid_key_path() {
  return std::wstring(L"Software\\Classes\\CLSID\\") + kCameraClassIdText;
}

HRESULT create_key(HKEY parent, const wchar_t* subkey, UniqueKey& key) {
  return win32_hresult(RegCreateKeyExW(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                       nullptr, key.put(), nullptr));
}

HRESULT set_string_value(HKEY key, const wchar_t* name, const std::wstring& text) {
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return win32_hresult(
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes));
}

HRESULT get_class_object(REFCLSID class_id, REFIID iid, void** object) noexcept {
  try {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (class_id != kCameraClassId) return CLASS_E_CLASSNOTAVAILABLE;
    const MutexLock guard(factory_lock());
    auto& factory = cached_factory();
    if (!factory) {
      ComPtr<ClassFactory> made;
      const HRESULT hr = new_object(made);
      if (FAILED(hr)) return hr;
      factory = std::move(made);
    }
    return factory->QueryInterface(iid, object);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT can_unload_now() noexcept {
  try {
    if (module_object_count().load() != 0) return S_FALSE;
    const MutexLock guard(factory_lock());
    cached_factory().Reset();
    return S_OK;
  } catch (...) {
    return S_FALSE;
  }
}

HRESULT register_server(HKEY root) noexcept {
  try {
    const std::wstring path = module_path();
    if (path.empty()) {
      const DWORD error = GetLastError();
      return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
    }
    UniqueKey class_key, server_key;
    HRESULT hr = create_key(root, clsid_key_path().c_str(), class_key);
    if (SUCCEEDED(hr)) hr = set_string_value(class_key.get(), nullptr, kCameraClassName);
    if (SUCCEEDED(hr)) hr = create_key(class_key.get(), L"InprocServer32", server_key);
    if (SUCCEEDED(hr)) hr = set_string_value(server_key.get(), nullptr, path);
    if (SUCCEEDED(hr)) hr = set_string_value(server_key.get(), L"ThreadingModel", L"Both");
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT unregister_server(HKEY root) noexcept {
  try {
    const LSTATUS status = RegDeleteTreeW(root, clsid_key_path().c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
    return win32_hresult(status);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace olvo::vcam
