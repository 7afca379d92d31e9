// olvo-vcam-host: does with the camera library what the Camera Frame Server does, for tests and for people.
// It registers the library (its own DllRegisterServer, under HKLM), loads it through COM, activates the media
// source, reads the presentation descriptor and plays each offered type in turn: Start, sample requests at
// the application's pace, Stop. What arrives goes to <out>\report.txt, one line per step, and the last
// picture of each type to <out>\type-<n>.png; with shot-every K, also every K-th sample of the run, in order,
// to <out>\shot-<nnnn>.png. At the end it shuts the source down, checks the unload rule and unregisters.
//
//   olvo-vcam-host <library> <out-folder> [samples-per-type] [pace-ms] [shot-every] [types]
//
// types: how many of the offered types to play, from the first (default all of them).
//
// Report lines:
//   register|activate|unload|unregister <hresult>
//   types <count>
//   type <n> <NV12|YUY2> <width>x<height>
//   event <source|stream> <name> <hresult>      in the order they arrive
//   in-use <0|1>                                the camera-in-use event, after each start and stop
//   sample <n> <index> <time> <duration> <frame|-> <delivered> <capture|->
//                                               the frame stamp read from the picture, or - for none; when
//                                               the sample arrived and the frame's capture time as the
//                                               exchange section holds it (or -), both in microseconds of the
//                                               performance counter: for benchmarks of the whole road, which
//                                               an application cannot see
//   error <what> <hresult>
//   key <present|gone>
//   done

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "png.h"
#include "shared/clock.h"
#include "shared/media_locks_win.h"
#include "shared/sections/exchange_layout.h"
#include "shared/unique_handle.h"
#include "shared/unique_key_win.h"
#include "shared/unique_view.h"
#include "stamp/stamp.h"

namespace {

using Microsoft::WRL::ComPtr;
using L = olvo::ExchangeLayout;

constexpr GUID kCameraClassId = {
    0x5d1c7a40, 0x93b2, 0x4e6f, {0x8a, 0x15, 0xc0, 0x7e, 0x2b, 0x9d, 0x4f, 0x63}};
constexpr wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}";
constexpr DWORD kEventBoundMs = 5000;

std::string hr_text(HRESULT hr) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr));
}

const char* event_name(MediaEventType type) {
  switch (type) {
    case MENewStream:
      return "MENewStream";
    case MEUpdatedStream:
      return "MEUpdatedStream";
    case MESourceStarted:
      return "MESourceStarted";
    case MESourceStopped:
      return "MESourceStopped";
    case MEStreamStarted:
      return "MEStreamStarted";
    case MEStreamStopped:
      return "MEStreamStopped";
    case MEMediaSample:
      return "MEMediaSample";
    case MEError:
      return "MEError";
    default:
      return "other";
  }
}

class Host {
 public:
  Host(std::wstring library, std::wstring out, unsigned samples, unsigned pace_ms, unsigned shot_every,
       unsigned types)
      : library_(std::move(library)),
        out_(std::move(out)),
        samples_(samples),
        pace_ms_(pace_ms),
        shot_every_(shot_every),
        types_(types),
        report_(std::filesystem::path(out_ + L"\\report.txt"), std::ios::binary) {}

  int run();

 private:
  void line(const std::string& text) {
    report_ << text << "\n";
    report_.flush();
  }
  HRESULT call_export(const char* name) {
    using Export = HRESULT(STDAPICALLTYPE*)();
    const auto entry = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return entry == nullptr ? HRESULT_FROM_WIN32(GetLastError()) : entry();
  }
  // The next event of a generator within the bound (MEUnknown when none came), reported as it arrives.
  MediaEventType next_event(IMFMediaEventGenerator* generator, const char* who, ComPtr<IMFMediaEvent>* out) {
    const ULONGLONG give_up = GetTickCount64() + kEventBoundMs;
    for (;;) {
      ComPtr<IMFMediaEvent> event;
      const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
      if (SUCCEEDED(hr)) {
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        event->GetType(&type);
        event->GetStatus(&status);
        if (type != MEMediaSample)
          line(fmt::format("event {} {} {}", who, event_name(type), hr_text(status)));
        if (out != nullptr) *out = event;
        return type;
      }
      if (hr != MF_E_NO_EVENTS_AVAILABLE) {
        line(fmt::format("error GetEvent {}", hr_text(hr)));
        return MEUnknown;
      }
      if (GetTickCount64() > give_up) {
        line(fmt::format("error timeout {}", who));
        return MEUnknown;
      }
      Sleep(1);
    }
  }
  void report_in_use() {
    const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, L::kInUseName);
    const bool on = event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    if (event != nullptr) CloseHandle(event);
    line(fmt::format("in-use {}", on ? 1 : 0));
  }
  // The capture time that the exchange section's slots hold for this frame number, while one of them still
  // holds it. The feeder may be rewriting the slot: a frame number that changes around the read gives none.
  std::optional<std::uint64_t> capture_time_of(std::uint64_t frame) {
    if (!exchange_view_) {
      exchange_.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, L::kSectionName));
      if (exchange_)
        exchange_view_.reset(MapViewOfFile(exchange_.get(), FILE_MAP_READ, 0, 0, L::kSectionSize));
      if (!exchange_view_) return std::nullopt;
    }
    const std::span<const std::uint8_t> view(static_cast<const std::uint8_t*>(exchange_view_.get()),
                                             L::kSectionSize);
    for (std::uint64_t k = 0; k < 3; ++k) {
      const std::uint64_t base = L::slot_offset(k);
      if (L::word(view, base + L::kFrameNumber) != frame) continue;
      const std::uint64_t capture = L::word(view, base + L::kCaptureTime);
      if (L::word(view, base + L::kFrameNumber) == frame && capture != 0) return capture;
    }
    return std::nullopt;
  }
  bool play_type(DWORD index);
  void take_sample(DWORD index, unsigned n, IMFSample* sample, bool last);

  std::wstring library_, out_;
  unsigned samples_, pace_ms_, shot_every_, types_;
  unsigned taken_ = 0;  // samples of the whole run
  olvo::UniqueHandle exchange_;
  olvo::UniqueView exchange_view_;
  std::ofstream report_;
  HMODULE module_ = nullptr;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFPresentationDescriptor> descriptor_;
  ComPtr<IMFMediaTypeHandler> handler_;
  ComPtr<IMFMediaStream> stream_;
  GUID subtype_{};
  UINT32 width_ = 0, height_ = 0;
};

void Host::take_sample(DWORD index, unsigned n, IMFSample* sample, bool last) {
  const std::uint64_t delivered = olvo::now_us();
  std::string capture = "-";
  LONGLONG time = 0, duration = 0;
  sample->GetSampleTime(&time);
  sample->GetSampleDuration(&duration);
  std::string frame = "-";
  ComPtr<IMFMediaBuffer> buffer;
  if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) {
    ComPtr<IMF2DBuffer> planes;
    BYTE* first = nullptr;
    LONG pitch = 0;
    // Either lock is released however the picture's handling ends.
    olvo::Buffer2DLock planes_lock;
    olvo::BufferLock bytes_lock;
    if (FAILED(buffer.As(&planes)) || FAILED(olvo::lock_2d(planes.Get(), planes_lock, &first, &pitch))) {
      pitch = static_cast<LONG>(subtype_ == MFVideoFormat_YUY2 ? width_ * 2 : width_);
      olvo::LockedBytes bytes;
      first = SUCCEEDED(olvo::lock_buffer(buffer.Get(), bytes_lock, bytes)) ? bytes.data : nullptr;
    }
    if (first != nullptr && pitch > 0) {
      const bool yuy2 = subtype_ == MFVideoFormat_YUY2;
      const auto value = olvo::stamp::read_stamp_plane(first, static_cast<std::size_t>(pitch), yuy2 ? 2 : 1,
                                                       width_, height_);
      if (value) {
        frame = std::to_string(*value);
        if (const auto at = capture_time_of(*value)) capture = std::to_string(*at);
      }
      std::vector<std::wstring> names;
      if (last) names.push_back(L"type-" + std::to_wstring(index) + L".png");
      if (shot_every_ > 0 && taken_ % shot_every_ == 0) {
        const std::wstring number = std::to_wstring(taken_ / shot_every_);
        names.push_back(L"shot-" + std::wstring(number.size() < 4 ? 4 - number.size() : 0, L'0') + number +
                        L".png");
      }
      if (!names.empty()) {
        const std::size_t p = static_cast<std::size_t>(pitch);
        const auto rgb = yuy2 ? olvo::host::yuy2_to_rgb(first, p, width_, height_)
                              : olvo::host::nv12_to_rgb(first, p, first + p * height_, p, width_, height_);
        const auto png = olvo::host::encode_png(rgb.data(), width_, height_);
        for (const auto& name : names) {
          std::ofstream(std::filesystem::path(out_ + L"\\" + name), std::ios::binary)
              .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
      }
    }
  }
  ++taken_;
  line(fmt::format("sample {} {} {} {} {} {} {}", index, n, time, duration, frame, delivered, capture));
}

bool Host::play_type(DWORD index) {
  ComPtr<IMFMediaType> type;
  HRESULT hr = handler_->GetMediaTypeByIndex(index, &type);
  if (SUCCEEDED(hr)) hr = handler_->SetCurrentMediaType(type.Get());
  if (SUCCEEDED(hr)) hr = type->GetGUID(MF_MT_SUBTYPE, &subtype_);
  if (SUCCEEDED(hr)) hr = MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width_, &height_);
  if (FAILED(hr)) {
    line(fmt::format("error type {}", hr_text(hr)));
    return false;
  }
  line(fmt::format("type {} {} {}x{}", index, subtype_ == MFVideoFormat_YUY2 ? "YUY2" : "NV12", width_,
                   height_));

  PROPVARIANT position;
  PropVariantInit(&position);
  hr = source_->Start(descriptor_.Get(), nullptr, &position);
  if (FAILED(hr)) {
    line(fmt::format("error Start {}", hr_text(hr)));
    return false;
  }
  // MENewStream (or MEUpdatedStream) carries the stream, then MESourceStarted; the stream says
  // MEStreamStarted.
  ComPtr<IMFMediaEvent> event;
  const MediaEventType announced = next_event(source_.Get(), "source", &event);
  if (announced == MENewStream || announced == MEUpdatedStream) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal != nullptr)
      value.punkVal->QueryInterface(IID_PPV_ARGS(stream_.ReleaseAndGetAddressOf()));
    PropVariantClear(&value);
  }
  next_event(source_.Get(), "source", nullptr);
  if (!stream_) {
    line("error no stream");
    return false;
  }
  next_event(stream_.Get(), "stream", nullptr);
  report_in_use();

  for (unsigned n = 0; n < samples_; ++n) {
    hr = stream_->RequestSample(nullptr);
    if (FAILED(hr)) {
      line(fmt::format("error RequestSample {}", hr_text(hr)));
      break;
    }
    ComPtr<IMFMediaEvent> sample_event;
    if (next_event(stream_.Get(), "stream", &sample_event) != MEMediaSample) break;
    PROPVARIANT value;
    PropVariantInit(&value);
    ComPtr<IMFSample> sample;
    if (SUCCEEDED(sample_event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal != nullptr)
      value.punkVal->QueryInterface(IID_PPV_ARGS(&sample));
    PropVariantClear(&value);
    if (sample) take_sample(index, n, sample.Get(), n + 1 == samples_);
    if (pace_ms_ > 0) Sleep(pace_ms_);
  }

  hr = source_->Stop();
  if (FAILED(hr)) line(fmt::format("error Stop {}", hr_text(hr)));
  next_event(stream_.Get(), "stream", nullptr);
  next_event(source_.Get(), "source", nullptr);
  report_in_use();
  return true;
}

int Host::run() {
  if (!report_) return 2;
  module_ = LoadLibraryW(library_.c_str());
  if (module_ == nullptr) {
    line(fmt::format("error LoadLibrary {}", hr_text(HRESULT_FROM_WIN32(GetLastError()))));
    return 3;
  }
  line(fmt::format("register {}", hr_text(call_export("DllRegisterServer"))));

  {
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(kCameraClassId, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory));
    ComPtr<IMFActivate> activate;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_PPV_ARGS(&activate));
    if (SUCCEEDED(hr)) hr = activate->ActivateObject(IID_PPV_ARGS(&source_));
    line(fmt::format("activate {}", hr_text(hr)));
    factory.Reset();
    if (SUCCEEDED(hr)) {
      ComPtr<IMFStreamDescriptor> stream_descriptor;
      BOOL selected = FALSE;
      DWORD count = 0;
      hr = source_->CreatePresentationDescriptor(&descriptor_);
      if (SUCCEEDED(hr)) hr = descriptor_->GetStreamDescriptorByIndex(0, &selected, &stream_descriptor);
      if (SUCCEEDED(hr)) hr = stream_descriptor->GetMediaTypeHandler(&handler_);
      if (SUCCEEDED(hr)) hr = handler_->GetMediaTypeCount(&count);
      if (FAILED(hr)) line(fmt::format("error descriptor {}", hr_text(hr)));
      line(fmt::format("types {}", count));
      for (DWORD i = 0; SUCCEEDED(hr) && i < count && (types_ == 0 || i < types_); ++i) {
        if (!play_type(i)) break;
      }
      line(fmt::format("shutdown {}", hr_text(source_->Shutdown())));
      activate->ShutdownObject();
      activate->DetachObject();
    }
    stream_.Reset();
    handler_.Reset();
    descriptor_.Reset();
    source_.Reset();
    activate.Reset();
  }
  line(fmt::format("unload {}", hr_text(call_export("DllCanUnloadNow"))));
  line(fmt::format("unregister {}", hr_text(call_export("DllUnregisterServer"))));
  olvo::UniqueKey key;
  const bool present = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  line(present ? "key present" : "key gone");
  line("done");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  constexpr char kUsage[] =
      "usage: olvo-vcam-host <library> <out-folder> [samples-per-type] [pace-ms] [shot-every] [types]\n";
  if (argc == 2 && std::wstring_view(argv[1]) == L"--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3 || argc > 7) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const unsigned samples = argc > 3 ? static_cast<unsigned>(std::wcstoul(argv[3], nullptr, 10)) : 3;
  const unsigned pace_ms = argc > 4 ? static_cast<unsigned>(std::wcstoul(argv[4], nullptr, 10)) : 33;
  const unsigned shot_every = argc > 5 ? static_cast<unsigned>(std::wcstoul(argv[5], nullptr, 10)) : 0;
  const unsigned types = argc > 6 ? static_cast<unsigned>(std::wcstoul(argv[6], nullptr, 10)) : 0;
  CreateDirectoryW(argv[2], nullptr);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 4;
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_LITE))) return 5;
  int rc = 0;
  {
    Host host(argv[1], argv[2], samples, pace_ms, shot_every, types);
    rc = host.run();
  }
  MFShutdown();
  CoUninitialize();
  return rc;
}
