// Records what a caller does with the virtual camera: "create <type> <lifetime> <access> <name> <id>
// <count>", "start", "remove", "release"; and with camera profiles: "collection", "profile <type> <index>
// <constraints>", "filter <stream> <filter>", "add-profile <type> <index>". A file "mfsensorgroup.fail"
// beside the library with a method name ("create", "start", "remove", "collection" or "profile") on its first
// line makes that call fail with E_ACCESSDENIED.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <wrl/client.h>

#include "vcam/mf_declarations.h"

using namespace olvo::vcam;

namespace {

// Finds the library this code is linked into by asking which module contains this function's own
// address, so it works whatever name the library was loaded under. The reference count is left
// unchanged, so no FreeLibrary is owed for the handle.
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

// Appends one UTF-8 line and closes the file again, so the line can be read as soon as the call
// returns and lines stand in call order. Nothing here empties the file: lines of earlier runs stay
// until something else deletes it. If the file cannot be opened, the line is dropped and the
// caller goes on as usual.
void record(const std::wstring& line) {
  FILE* f = _wfopen(beside_self(L"mfsensorgroup.calls").c_str(), L"ab");
  if (f == nullptr) return;
  const std::wstring text = line + L"\n";
  char buffer[1024];
  // The result is 0 when the text does not fit the buffer, and then nothing is written.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), buffer,
                                    sizeof(buffer), nullptr, nullptr);
  fwrite(buffer, 1, static_cast<size_t>(n > 0 ? n : 0), f);
  fclose(f);
}

// Reads the file anew on each call, so a test can switch a failure on or off while the library
// stays loaded. A missing or empty file means no failure, and since only the first line is read,
// one method fails at a time.
bool should_fail(const char* method) {
  FILE* f = _wfopen(beside_self(L"mfsensorgroup.fail").c_str(), L"rb");
  if (f == nullptr) return false;
  char line[64] = {};
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: "start" matches the line "start\r\n" without trimming the line end.
  const bool match = fgets(line, sizeof(line), f) != nullptr && std::string(line).rfind(method, 0) == 0;
  fclose(f);
  return match;
}

// The camera that MFCreateVirtualCamera hands out. Start and Remove write their line and then
// succeed or fail as the fail file says; the other camera and attribute methods answer E_NOTIMPL
// and leave no line.
class FakeCamera final : public IMFVirtualCamera {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IMFVirtualCamera derives from IMFAttributes, which derives from IUnknown, so one pointer
    // serves all three identifiers.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes) || riid == IID_IMFVirtualCamera) {
      *out = static_cast<IMFVirtualCamera*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // Only the last release is recorded, so a missing "release" line shows that a caller still held
  // a reference. The count is kept in a local because refs_ is gone after the delete.
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      record(L"release");
      delete this;
    }
    return left;
  }

  STDMETHODIMP Start(IMFAsyncCallback*) override {
    // Recorded before the failure check, so a refused start still shows up in the calls file.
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
  STDMETHODIMP CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) override {
    return E_NOTIMPL;
  }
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
  // Private, so outside code cannot delete the object or put it on the stack; it ends through
  // Release.
  virtual ~FakeCamera() = default;
  // Starts at 1, the reference that the creating function passes to its caller.
  std::atomic<ULONG> refs_{1};
};

// The braced form takes 38 characters and a terminator, 39 in all, so 40 is enough.
std::wstring guid_text(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Reference counting and QueryInterface shared by the profile and the collection. It answers for
// IUnknown and the one given interface, starts with the creator's reference and, unlike the
// camera, records nothing on its last release.
template <typename Interface>
class FakeUnknown : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual, so that the delete in Release also destroys the derived class's members, such as the
  // collection's held profiles.
  virtual ~FakeUnknown() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Keeps the id it was created with, which the collection's AddProfile reads back to write its own
// line.
class FakeProfile final : public FakeUnknown<IMFSensorProfile> {
 public:
  explicit FakeProfile(const SENSORPROFILEID& id) : id_(id) {}
  STDMETHODIMP GetProfileId(SENSORPROFILEID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  STDMETHODIMP AddProfileFilter(UINT32 stream_id, LPCWSTR filter) override {
    // The line names the stream and filter but not the profile, so it can be matched to a profile
    // only by its place among the other lines. A null filter is written as empty text.
    record(L"filter " + std::to_wstring(stream_id) + L" " + (filter ? filter : L""));
    return S_OK;
  }
  STDMETHODIMP IsMediaTypeSupported(UINT32, IMFMediaType*, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP AddBlockedControl(LPCWSTR) override { return E_NOTIMPL; }

 private:
  SENSORPROFILEID id_;
};

// Holds added profiles in the order they came, without looking for duplicates: adding the same one
// twice gives a count of 2.
class FakeCollection final : public FakeUnknown<IMFSensorProfileCollection> {
 public:
  STDMETHODIMP_(DWORD) GetProfileCount() override { return static_cast<DWORD>(profiles_.size()); }
  // Copying into a ComPtr adds a reference and Detach passes it to the caller, who must release
  // it; the collection keeps its own. An index at or past the count leaves the output null.
  STDMETHODIMP GetProfile(DWORD index, IMFSensorProfile** profile) override {
    if (profile == nullptr) return E_POINTER;
    *profile = nullptr;
    if (index >= profiles_.size()) return E_INVALIDARG;
    *profile = Microsoft::WRL::ComPtr<IMFSensorProfile>(profiles_[index]).Detach();
    return S_OK;
  }
  STDMETHODIMP AddProfile(IMFSensorProfile* profile) override {
    if (profile == nullptr) return E_POINTER;
    // Zeroed first, so the line has defined values even if the profile does not fill in its id.
    SENSORPROFILEID id{};
    profile->GetProfileId(&id);
    record(L"add-profile " + guid_text(id.Type) + L" " + std::to_wstring(id.Index));
    // The ComPtr takes its own reference, so the caller may release the profile right after adding
    // it.
    profiles_.emplace_back(profile);
    return S_OK;
  }
  STDMETHODIMP FindProfile(SENSORPROFILEID*, IMFSensorProfile**) override { return E_NOTIMPL; }
  STDMETHODIMP_(void) RemoveProfileByIndex(DWORD) override {}
  STDMETHODIMP_(void) RemoveProfile(SENSORPROFILEID*) override {}

 private:
  std::vector<Microsoft::WRL::ComPtr<IMFSensorProfile>> profiles_;
};

}  // namespace

// Exported with C linkage so that callers find it under its plain name. The call is recorded
// before any check, so null outputs and forced failures leave a line too. The enumerations are
// written as numbers, null texts as nothing, and of the categories only the count.
extern "C" HRESULT WINAPI MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                                                MFVirtualCameraAccess access, LPCWSTR friendly_name,
                                                LPCWSTR source_id, const GUID*, ULONG category_count,
                                                IMFVirtualCamera** camera) {
  record(L"create " + std::to_wstring(type) + L" " + std::to_wstring(lifetime) + L" " +
         std::to_wstring(access) + L" " + (friendly_name ? friendly_name : L"") + L" " +
         (source_id ? source_id : L"") + L" " + std::to_wstring(category_count));
  if (camera == nullptr) return E_POINTER;
  *camera = nullptr;
  // The output is already null here, so a caller that meets the forced failure holds no stale
  // pointer.
  if (should_fail("create")) return E_ACCESSDENIED;
  *camera = new FakeCamera();
  return S_OK;
}

// Same order as for the camera: record, check the pointer, clear it, then ask the fail file. The
// new collection is empty and its first reference belongs to the caller.
extern "C" HRESULT WINAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection) {
  record(L"collection");
  if (collection == nullptr) return E_POINTER;
  *collection = nullptr;
  if (should_fail("collection")) return E_ACCESSDENIED;
  *collection = new FakeCollection();
  return S_OK;
}

extern "C" HRESULT WINAPI MFCreateSensorProfile(REFGUID type, UINT32 index, LPCWSTR constraints,
                                                IMFSensorProfile** profile) {
  // Null constraints are written as "(none)", which keeps them apart from an empty string.
  record(L"profile " + guid_text(type) + L" " + std::to_wstring(index) + L" " +
         (constraints ? constraints : L"(none)"));
  if (profile == nullptr) return E_POINTER;
  *profile = nullptr;
  // The test is by prefix, so "profile" in the fail file stops this call but not
  // MFCreateSensorProfileCollection, which asks for "collection".
  if (should_fail("profile")) return E_ACCESSDENIED;
  *profile = new FakeProfile({type, index, 0});
  return S_OK;
}
