// Records what a caller does with the virtual camera: "create <type> <lifetime> <access> <name> <id> <count>",
// "start", "remove", "release". A file "mfsensorgroup.fail" beside the library with a method name ("create",
// "start" or "remove") on its first line makes that call fail with E_ACCESSDENIED.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "vcam/mf_declarations.h"

using namespace olvo::vcam;

namespace {

HMODULE self_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&self_module), &module);
  return module;
}

std::wstring beside_self(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(self_module(), path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

void record(const std::wstring& line) {
  FILE* f = _wfopen(beside_self(L"mfsensorgroup.calls").c_str(), L"ab");
  if (f == nullptr) return;
  const std::wstring text = line + L"\n";
  char buffer[1024];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), buffer,
                                    sizeof(buffer), nullptr, nullptr);
  fwrite(buffer, 1, static_cast<size_t>(n > 0 ? n : 0), f);
  fclose(f);
}

bool should_fail(const char* method) {
  FILE* f = _wfopen(beside_self(L"mfsensorgroup.fail").c_str(), L"rb");
  if (f == nullptr) return false;
  char line[64] = {};
  const bool match = fgets(line, sizeof(line), f) != nullptr && std::string(line).rfind(method, 0) == 0;
  fclose(f);
  return match;
}

class FakeCamera final : public IMFVirtualCamera {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes) || riid == IID_IMFVirtualCamera) {
      *out = static_cast<IMFVirtualCamera*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      record(L"release");
      delete this;
    }
    return left;
  }

  STDMETHODIMP Start(IMFAsyncCallback*) override {
    record(L"start");
    return should_fail("start") ? E_ACCESSDENIED : S_OK;
  }
  STDMETHODIMP Remove() override {
    record(L"remove");
    return should_fail("remove") ? E_ACCESSDENIED : S_OK;
  }
  STDMETHODIMP Stop() override { return E_NOTIMPL; }
  STDMETHODIMP Shutdown() override { return E_NOTIMPL; }
  STDMETHODIMP AddDeviceSourceInfo(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddProperty(const void*, ULONG, const BYTE*, ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaSource(IMFMediaSource**) override { return E_NOTIMPL; }
  STDMETHODIMP SendCameraProperty(REFGUID, ULONG, ULONG, void*, ULONG, void*, ULONG, ULONG*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) override { return E_NOTIMPL; }
  STDMETHODIMP CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG, IMFCameraSyncObject**) override {
    return E_NOTIMPL;
  }

  // The attribute store is never used by the set-up tool.
  STDMETHODIMP GetItem(REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetItemType(REFGUID, MF_ATTRIBUTE_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP CompareItem(REFGUID, REFPROPVARIANT, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetUINT32(REFGUID, UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetUINT64(REFGUID, UINT64*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDouble(REFGUID, double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetGUID(REFGUID, GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStringLength(REFGUID, UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetString(REFGUID, LPWSTR, UINT32, UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetBlobSize(REFGUID, UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetUnknown(REFGUID, REFIID, LPVOID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetItem(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP DeleteItem(REFGUID) override { return E_NOTIMPL; }
  STDMETHODIMP DeleteAllItems() override { return E_NOTIMPL; }
  STDMETHODIMP SetUINT32(REFGUID, UINT32) override { return E_NOTIMPL; }
  STDMETHODIMP SetUINT64(REFGUID, UINT64) override { return E_NOTIMPL; }
  STDMETHODIMP SetDouble(REFGUID, double) override { return E_NOTIMPL; }
  STDMETHODIMP SetGUID(REFGUID, REFGUID) override { return E_NOTIMPL; }
  STDMETHODIMP SetString(REFGUID, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP SetBlob(REFGUID, const UINT8*, UINT32) override { return E_NOTIMPL; }
  STDMETHODIMP SetUnknown(REFGUID, IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP LockStore() override { return E_NOTIMPL; }
  STDMETHODIMP UnlockStore() override { return E_NOTIMPL; }
  STDMETHODIMP GetCount(UINT32*) override { return E_NOTIMPL; }
  STDMETHODIMP GetItemByIndex(UINT32, GUID*, PROPVARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP CopyAllItems(IMFAttributes*) override { return E_NOTIMPL; }

 private:
  virtual ~FakeCamera() = default;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" HRESULT WINAPI MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                                                MFVirtualCameraAccess access, LPCWSTR friendly_name,
                                                LPCWSTR source_id, const GUID*, ULONG category_count,
                                                IMFVirtualCamera** camera) {
  record(L"create " + std::to_wstring(type) + L" " + std::to_wstring(lifetime) + L" " + std::to_wstring(access) +
         L" " + (friendly_name ? friendly_name : L"") + L" " + (source_id ? source_id : L"") + L" " +
         std::to_wstring(category_count));
  if (camera == nullptr) return E_POINTER;
  *camera = nullptr;
  if (should_fail("create")) return E_ACCESSDENIED;
  *camera = new FakeCamera();
  return S_OK;
}
