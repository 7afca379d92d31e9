#include "vcam/media_source.h"

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/unique_handle.h"
#include "vcam/activator.h"
#include "vcam/testing/test_log_win.h"

namespace olvo::vcam {
namespace {

using Microsoft::WRL::ComPtr;
namespace fs = std::filesystem;

fs::path exe_dir() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// The stand-in mfsensorgroup.dll beside this program records its calls and fails the one named in its fail
// file.
struct SensorGroupRecord {
  SensorGroupRecord() { clear(); }
  ~SensorGroupRecord() { clear(); }
  static void clear() {
    std::error_code ignored;
    fs::remove(exe_dir() / L"mfsensorgroup.calls", ignored);
    fs::remove(exe_dir() / L"mfsensorgroup.fail", ignored);
  }
  static void fail(const char* method) { std::ofstream(exe_dir() / L"mfsensorgroup.fail") << method << "\n"; }
  static std::vector<std::string> calls() {
    std::ifstream in(exe_dir() / L"mfsensorgroup.calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

ExchangeNames source_test_names() {
  static int counter = 0;
  const std::wstring prefix = L"Local\\OlvoVCamSourceTest." + std::to_wstring(GetCurrentProcessId()) + L"." +
                              std::to_wstring(++counter) + L".";
  return {prefix + L"Exchange", prefix + L"FrameReady", prefix + L"InUse"};
}

MediaEventType next_type(IMFMediaEventGenerator* generator, ComPtr<IMFMediaEvent>* out = nullptr) {
  const ULONGLONG give_up = GetTickCount64() + 5000;
  for (;;) {
    ComPtr<IMFMediaEvent> event;
    const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
    if (SUCCEEDED(hr)) {
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      if (out != nullptr) *out = event;
      return type;
    }
    if (hr != MF_E_NO_EVENTS_AVAILABLE || GetTickCount64() > give_up) return MEUnknown;
    Sleep(1);
  }
}

struct Source {
  SensorGroupRecord record;
  ComPtr<MediaSource> source;
  ComPtr<IMFPresentationDescriptor> descriptor;

  Source() {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(&attributes, 1), S_OK);
    attributes->SetGUID(MFT_TRANSFORM_CLSID_Attribute, kCameraClassId);
    EXPECT_EQ(make_object(source, attributes.Get(), source_test_names()), S_OK);
    if (source) {
      EXPECT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    }
  }
  ~Source() {
    if (source) source->Shutdown();
  }

  ComPtr<IMFMediaStream> stream_of(IMFMediaEvent* event) {
    PROPVARIANT value;
    PropVariantInit(&value);
    ComPtr<IMFMediaStream> stream;
    if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal != nullptr)
      value.punkVal->QueryInterface(IID_PPV_ARGS(&stream));
    PropVariantClear(&value);
    return stream;
  }
};

PROPVARIANT empty_position() {
  PROPVARIANT position;
  PropVariantInit(&position);
  return position;
}

TEST(MediaSource, CarriesTheActivatorsAttributesAndOneLegacyProfile) {
  Source s;
  ASSERT_TRUE(s.source);
  EXPECT_THAT(SensorGroupRecord::calls(),
              testing::ElementsAre("collection", "profile {B4894D81-62B7-4EEC-8740-80658C4A9D3E} 0 (none)",
                                   "filter 0 ((RES==;FRT<=30,1;SUT==))",
                                   "add-profile {B4894D81-62B7-4EEC-8740-80658C4A9D3E} 0"));
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(s.source->GetSourceAttributes(&attributes), S_OK);
  GUID class_id{};
  EXPECT_EQ(attributes->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &class_id), S_OK);
  EXPECT_EQ(class_id, kCameraClassId);
  ComPtr<IMFSensorProfileCollection> profiles;
  ASSERT_EQ(attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_PPV_ARGS(&profiles)), S_OK);
  EXPECT_EQ(profiles->GetProfileCount(), 1u);

  DWORD characteristics = 0;
  EXPECT_EQ(s.source->GetCharacteristics(&characteristics), S_OK);
  EXPECT_EQ(characteristics, DWORD{MFMEDIASOURCE_IS_LIVE});
  DWORD streams = 0;
  ASSERT_EQ(s.descriptor->GetStreamDescriptorCount(&streams), S_OK);
  EXPECT_EQ(streams, 1u);
  ComPtr<IMFAttributes> stream_attributes;
  EXPECT_EQ(s.source->GetStreamAttributes(0, &stream_attributes), S_OK);
  EXPECT_EQ(s.source->GetStreamAttributes(1, &stream_attributes), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_THAT(test_log_text(), testing::HasSubstr("] Media source created\r\n"));
}

TEST(MediaSource, CreationFailsWhenTheProfilesCannotBeMadeAndLeavesNothingAlive) {
  for (const char* failing : {"collection", "profile"}) {
    SCOPED_TRACE(failing);
    SensorGroupRecord record;
    SensorGroupRecord::fail(failing);
    const long alive = module_object_count().load();
    ComPtr<MediaSource> source;
    EXPECT_EQ(create_media_source(nullptr, source_test_names(), &source), E_ACCESSDENIED);
    EXPECT_FALSE(source);
    EXPECT_EQ(module_object_count().load(), alive);
  }
}

TEST(MediaSource, StartAnnouncesTheStreamOnceThenUpdatesIt) {
  Source s;
  ASSERT_TRUE(s.source);
  PROPVARIANT position = empty_position();
  ASSERT_EQ(s.source->Start(s.descriptor.Get(), &GUID_NULL, &position), S_OK);
  ComPtr<IMFMediaEvent> event;
  ASSERT_EQ(next_type(s.source.Get(), &event), MENewStream);
  const ComPtr<IMFMediaStream> stream = s.stream_of(event.Get());
  ASSERT_TRUE(stream);
  ASSERT_EQ(next_type(s.source.Get(), &event), MESourceStarted);
  PROPVARIANT start_time;
  PropVariantInit(&start_time);
  ASSERT_EQ(event->GetValue(&start_time), S_OK);
  EXPECT_EQ(start_time.vt, VT_I8);
  EXPECT_GT(start_time.hVal.QuadPart, 0);
  EXPECT_EQ(next_type(stream.Get()), MEStreamStarted);

  ASSERT_EQ(s.source->Stop(), S_OK);
  EXPECT_EQ(next_type(stream.Get()), MEStreamStopped);
  EXPECT_EQ(next_type(s.source.Get()), MESourceStopped);

  // A start position is accepted and ignored: a live source starts now.
  position.vt = VT_I8;
  position.hVal.QuadPart = 123456789;
  ASSERT_EQ(s.source->Start(s.descriptor.Get(), nullptr, &position), S_OK);
  EXPECT_EQ(next_type(s.source.Get()), MEUpdatedStream);
  EXPECT_EQ(next_type(s.source.Get()), MESourceStarted);
  EXPECT_EQ(next_type(stream.Get()), MEStreamStarted);

  // Deselected: the stream stops and the source still reports itself started.
  ASSERT_EQ(s.descriptor->DeselectStream(0), S_OK);
  ASSERT_EQ(s.source->Start(s.descriptor.Get(), nullptr, &position), S_OK);
  EXPECT_EQ(next_type(stream.Get()), MEStreamStopped);
  EXPECT_EQ(next_type(s.source.Get()), MESourceStarted);
  EXPECT_THAT(test_log_text(), testing::HasSubstr("] Start (stream not selected)\r\n"));
}

TEST(MediaSource, StartRefusesWhatItCannotPlay) {
  Source s;
  ASSERT_TRUE(s.source);
  ComPtr<IMFStreamDescriptor> own;
  BOOL selected = FALSE;
  ASSERT_EQ(s.descriptor->GetStreamDescriptorByIndex(0, &selected, &own), S_OK);
  ComPtr<IMFMediaType> type;
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(own->GetMediaTypeHandler(&handler), S_OK);
  ASSERT_EQ(handler->GetMediaTypeByIndex(0, &type), S_OK);
  IMFMediaType* types[] = {type.Get()};
  ComPtr<IMFStreamDescriptor> other;
  ASSERT_EQ(MFCreateStreamDescriptor(1, 1, types, &other), S_OK);
  ComPtr<IMFPresentationDescriptor> two_streams, stream_one;
  IMFStreamDescriptor* both[] = {own.Get(), other.Get()};
  ASSERT_EQ(MFCreatePresentationDescriptor(2, both, &two_streams), S_OK);
  IMFStreamDescriptor* only_one[] = {other.Get()};
  ASSERT_EQ(MFCreatePresentationDescriptor(1, only_one, &stream_one), S_OK);

  const PROPVARIANT empty = empty_position();
  PROPVARIANT real = empty_position();
  real.vt = VT_R8;
  real.dblVal = 1.0;
  const GUID other_format = MFT_TRANSFORM_CLSID_Attribute;
  struct Case {
    const char* name;
    IMFPresentationDescriptor* descriptor;
    const GUID* format;
    const PROPVARIANT* position;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no descriptor", nullptr, nullptr, &empty, E_INVALIDARG},
      {"no position", s.descriptor.Get(), nullptr, nullptr, E_INVALIDARG},
      {"time format", s.descriptor.Get(), &other_format, &empty, MF_E_UNSUPPORTED_TIME_FORMAT},
      {"VT_R8 position", s.descriptor.Get(), nullptr, &real, MF_E_UNSUPPORTED_TIME_FORMAT},
      {"two streams", two_streams.Get(), nullptr, &empty, E_INVALIDARG},
      {"stream 1", stream_one.Get(), nullptr, &empty, MF_E_INVALIDSTREAMNUMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.source->Start(c.descriptor, c.format, c.position), c.expected);
  }
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(s.source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE);
  EXPECT_EQ(s.source->Pause(), MF_E_INVALID_STATE_TRANSITION);
}

TEST(MediaSource, AfterShutdownOnlyTheFixedAnswersRemainAndTheSourceGoes) {
  const long alive = module_object_count().load();
  {
    Source s;
    ASSERT_TRUE(s.source);
    ComPtr<IMFAttributes> manager;
    ASSERT_EQ(MFCreateAttributes(&manager, 1), S_OK);
    EXPECT_EQ(s.source->SetD3DManager(manager.Get()), S_OK);
    EXPECT_EQ(s.source->SetD3DManager(nullptr), S_OK);
    EXPECT_THAT(test_log_text(), testing::HasSubstr("] SetD3DManager(device)\r\n"));
    EXPECT_THAT(test_log_text(), testing::HasSubstr("] SetD3DManager(none)\r\n"));
    PROPVARIANT position = empty_position();
    ASSERT_EQ(s.source->Start(s.descriptor.Get(), nullptr, &position), S_OK);

    ASSERT_EQ(s.source->Shutdown(), S_OK);
    ComPtr<IMFMediaEvent> event;
    DWORD characteristics = 0;
    ComPtr<IMFPresentationDescriptor> descriptor;
    ComPtr<IMFAttributes> attributes;
    const std::vector<std::pair<const char*, HRESULT>> answers = {
        {"GetEvent", s.source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)},
        {"QueueEvent", s.source->QueueEvent(MEError, GUID_NULL, S_OK, nullptr)},
        {"Start", s.source->Start(s.descriptor.Get(), nullptr, &position)},
        {"Stop", s.source->Stop()},
        {"GetCharacteristics", s.source->GetCharacteristics(&characteristics)},
        {"CreatePresentationDescriptor", s.source->CreatePresentationDescriptor(&descriptor)},
        {"GetSourceAttributes", s.source->GetSourceAttributes(&attributes)},
        {"GetStreamAttributes", s.source->GetStreamAttributes(0, &attributes)},
        {"SetD3DManager", s.source->SetD3DManager(nullptr)},
        {"Shutdown", s.source->Shutdown()},
    };
    for (const auto& [name, hr] : answers) EXPECT_EQ(hr, MF_E_SHUTDOWN) << name;
    EXPECT_EQ(s.source->Pause(), MF_E_INVALID_STATE_TRANSITION);
    void* service = &position;
    EXPECT_EQ(s.source->GetService(GUID_NULL, IID_IUnknown, &service), MF_E_UNSUPPORTED_SERVICE);
    EXPECT_EQ(service, nullptr);
    ULONG returned = 7;
    EXPECT_EQ(s.source->KsProperty(nullptr, 0, nullptr, 0, &returned),
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    EXPECT_EQ(s.source->KsMethod(nullptr, 0, nullptr, 0, &returned), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    EXPECT_EQ(s.source->KsEvent(nullptr, 0, nullptr, 0, &returned), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    EXPECT_EQ(returned, 7u);

    ComPtr<IKsControl> ks;
    EXPECT_EQ(s.source.As(&ks), S_OK);
    ComPtr<IMFGetService> get_service;
    EXPECT_EQ(s.source.As(&get_service), S_OK);
    ComPtr<IMFMediaSourceEx> ex;
    EXPECT_EQ(s.source.As(&ex), S_OK);
    ComPtr<IMFActivate> not_one;
    EXPECT_EQ(s.source.As(&not_one), E_NOINTERFACE);
  }
  // The stream let go of its source at shutdown: both are gone with the last reference.
  EXPECT_EQ(module_object_count().load(), alive);
}

// The Frame Server may simply release a source without Shutdown, holding its stream or not. The source and
// its stream must still go, the pacer stop and the in-use event fall back, whichever reference goes last.
TEST(MediaSource, ReleasedWithoutShutdownStopsTheStreamAndGoes) {
  for (const bool stream_outlives_source : {false, true}) {
    SCOPED_TRACE(stream_outlives_source ? "stream released last" : "source released last");
    SensorGroupRecord record;
    const long alive = module_object_count().load();
    const ExchangeNames names = source_test_names();
    const UniqueHandle in_use(CreateEventW(nullptr, TRUE, FALSE, names.in_use.c_str()));
    ASSERT_TRUE(in_use);
    ComPtr<MediaSource> source;
    ASSERT_EQ(make_object(source, nullptr, names), S_OK);
    ComPtr<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    PROPVARIANT position = empty_position();
    ASSERT_EQ(source->Start(descriptor.Get(), nullptr, &position), S_OK);
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(next_type(source.Get(), &event), MENewStream);
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(event->GetValue(&value), S_OK);
    ComPtr<IMFMediaStream> stream;
    ASSERT_EQ(value.punkVal->QueryInterface(IID_PPV_ARGS(&stream)), S_OK);
    PropVariantClear(&value);
    event.Reset();
    ComPtr<IMFMediaSource> parent;
    ASSERT_EQ(stream->GetMediaSource(&parent), S_OK);
    EXPECT_EQ(parent.Get(), static_cast<IMFMediaSource*>(source.Get()));
    parent.Reset();
    ASSERT_EQ(next_type(stream.Get()), MEStreamStarted);
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    ASSERT_EQ(next_type(stream.Get()), MEMediaSample) << "the pacer runs";
    ASSERT_EQ(WaitForSingleObject(in_use.get(), 0), WAIT_OBJECT_0);

    if (stream_outlives_source) {
      source.Reset();
      EXPECT_EQ(WaitForSingleObject(in_use.get(), 0), WAIT_TIMEOUT) << "reset with the source";
      EXPECT_EQ(stream->GetMediaSource(&parent), MF_E_SHUTDOWN);
      EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
      stream.Reset();
    } else {
      stream.Reset();
      source.Reset();
    }
    EXPECT_EQ(WaitForSingleObject(in_use.get(), 0), WAIT_TIMEOUT);
    // Gone with the last reference; the stream's destructor joined its pacer.
    EXPECT_EQ(module_object_count().load(), alive);
  }
}

}  // namespace
}  // namespace olvo::vcam
