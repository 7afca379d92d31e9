#include "vcam/activator.h"

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/unique_key_win.h"
#include "vcam/testing/test_log_win.h"

namespace olvo::vcam {
namespace {

using Microsoft::WRL::ComPtr;

ExchangeNames activator_test_names() {
  static int counter = 0;
  const std::wstring prefix = L"Local\\OlvoVCamActivatorTest." + std::to_wstring(GetCurrentProcessId()) +
                              L"." + std::to_wstring(++counter) + L".";
  return {prefix + L"Exchange", prefix + L"FrameReady", prefix + L"InUse"};
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct ActivatorFixture {
  ComPtr<Activator> activator;
  ActivatorFixture() { *activator.ReleaseAndGetAddressOf() = new Activator(activator_test_names()); }
  ComPtr<IMFMediaSource> activate() {
    ComPtr<IMFMediaSource> source;
    EXPECT_EQ(activator->ActivateObject(IID_PPV_ARGS(&source)), S_OK);
    return source;
  }
};

TEST(Activator, HandsOutOneSourceUntilDetachedOrShutDown) {
  ActivatorFixture f;
  GUID class_id{};
  ASSERT_EQ(f.activator->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &class_id), S_OK);
  EXPECT_EQ(class_id, kCameraClassId);
  EXPECT_EQ(f.activator->ActivateObject(IID_IMFMediaSource, nullptr), E_POINTER);

  const std::size_t lines_before = count_of(test_log_text(), "] ActivateObject: 0x00000000\r\n");
  const auto first = f.activate();
  ASSERT_TRUE(first);
  EXPECT_EQ(f.activate().Get(), first.Get());
  EXPECT_EQ(count_of(test_log_text(), "] ActivateObject: 0x00000000\r\n"), lines_before + 1);

  // An interface the source lacks is refused without losing the source.
  ComPtr<IMFTransform> transform;
  EXPECT_EQ(f.activator->ActivateObject(IID_PPV_ARGS(&transform)), E_NOINTERFACE);
  EXPECT_FALSE(transform);
  EXPECT_EQ(f.activator->ShutdownObject(), S_OK);
  DWORD characteristics = 0;
  EXPECT_EQ(first->GetCharacteristics(&characteristics), S_OK);
  EXPECT_EQ(f.activate().Get(), first.Get());

  ASSERT_EQ(f.activator->DetachObject(), S_OK);
  const auto second = f.activate();
  ASSERT_TRUE(second);
  EXPECT_NE(second.Get(), first.Get());

  // A Frame Server that shut the source down and activates again gets a working source, not a dead one.
  ASSERT_EQ(second->Shutdown(), S_OK);
  const auto third = f.activate();
  ASSERT_TRUE(third);
  EXPECT_NE(third.Get(), second.Get());
  EXPECT_EQ(third->GetCharacteristics(&characteristics), S_OK);
  EXPECT_EQ(count_of(test_log_text(), "] ActivateObject: 0x00000000\r\n"), lines_before + 3);
  first->Shutdown();
  third->Shutdown();
}

TEST(Activator, ClassObjectAndTheUnloadRule) {
  void* object = &object;
  EXPECT_EQ(get_class_object(CLSID_NULL, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(get_class_object(kCameraClassId, IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<IClassFactory> again;
  ASSERT_EQ(get_class_object(kCameraClassId, IID_PPV_ARGS(&again)), S_OK);
  EXPECT_EQ(again.Get(), factory.Get());
  again.Reset();

  ComPtr<IMFActivate> activate;
  EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_PPV_ARGS(&activate)), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(activate);
  ComPtr<IMFTransform> not_offered;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&not_offered)), E_NOINTERFACE);
  EXPECT_EQ(can_unload_now(), S_OK);

  ASSERT_EQ(get_class_object(kCameraClassId, IID_PPV_ARGS(&factory)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&activate)), S_OK);
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(activate.As(&attributes), S_OK);
  EXPECT_EQ(can_unload_now(), S_FALSE);
  attributes.Reset();
  activate.Reset();
  EXPECT_EQ(can_unload_now(), S_OK);

  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(can_unload_now(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(can_unload_now(), S_OK);
}

// Registration under a key of this test, so that it runs beside the set-up tool's tests on the real one.
struct TestRoot {
  UniqueKey key;
  std::wstring path = L"Software\\OlvoVCamRegistrationTest." + std::to_wstring(GetCurrentProcessId());
  TestRoot() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
  }
  ~TestRoot() {
    key.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  }
  std::wstring value(const std::wstring& subkey, const wchar_t* name, DWORD* bytes_out = nullptr) const {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof(data);
    DWORD type = 0;
    if (RegGetValueW(key.get(), subkey.c_str(), name, RRF_RT_ANY, &type, data, &bytes) != ERROR_SUCCESS)
      return L"?";
    if (bytes_out != nullptr) *bytes_out = bytes;
    return type == REG_SZ ? std::wstring(data) : L"?type";
  }
};

TEST(Registration, WritesTheClassAndRemovesItWhole) {
  TestRoot root;
  ASSERT_EQ(register_server(root.key.get()), S_OK);
  const std::wstring class_key = L"Software\\Classes\\CLSID\\{5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}";
  EXPECT_EQ(clsid_key_path(), class_key);
  DWORD bytes = 0;
  EXPECT_EQ(root.value(class_key, nullptr, &bytes), L"Olvo virtual camera");
  EXPECT_EQ(bytes, (19u + 1u) * 2u);
  // Outside the library the module is the test program itself.
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_EQ(module_path(), exe);
  EXPECT_EQ(root.value(class_key + L"\\InprocServer32", nullptr), exe);
  EXPECT_EQ(root.value(class_key + L"\\InprocServer32", L"ThreadingModel"), L"Both");

  ASSERT_EQ(unregister_server(root.key.get()), S_OK);
  UniqueKey gone;
  EXPECT_EQ(RegOpenKeyExW(root.key.get(), L"Software\\Classes\\CLSID\\{5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}",
                          0, KEY_READ, gone.put()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(unregister_server(root.key.get()), S_OK);
}

}  // namespace
}  // namespace olvo::vcam
