#include "vcam/media_source.h"

#include <mfapi.h>
#include <mferror.h>

#include <new>

#include "shared/com_adopt_win.h"
#include "vcam/camera_log.h"
#include "vcam/com_failure.h"

namespace olvo::vcam {

using Microsoft::WRL::ComPtr;

namespace {

HRESULT last_error_hresult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// mfsensorgroup.dll, loaded once and kept for the process's life. Only the host program's folder and System32
// are searched, never the current folder or PATH.
HMODULE sensor_group_module() {
  static const HMODULE module = LoadLibraryExW(
      L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

template <typename Fn>
Fn sensor_group_function(const char* name) {
  const HMODULE module = sensor_group_module();
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

HRESULT make_sensor_profiles(ComPtr<IMFSensorProfileCollection>& collection) {
  SetLastError(0);
  const auto create_collection =
      sensor_group_function<MFCreateSensorProfileCollectionFn>("MFCreateSensorProfileCollection");
  if (create_collection == nullptr) return last_error_hresult();
  const auto create_profile = sensor_group_function<MFCreateSensorProfileFn>("MFCreateSensorProfile");
  if (create_profile == nullptr) return last_error_hresult();

  ComPtr<IMFSensorProfileCollection> made;
  HRESULT hr = create_collection(&made);
  if (FAILED(hr)) return hr;
  if (!made) return E_POINTER;
  ComPtr<IMFSensorProfile> profile;
  hr = create_profile(KSCAMERAPROFILE_Legacy, 0, nullptr, &profile);
  if (FAILED(hr)) return hr;
  if (!profile) return E_POINTER;
  hr = profile->AddProfileFilter(0, kProfileFilter);
  if (FAILED(hr)) return hr;
  hr = made->AddProfile(profile.Get());
  if (FAILED(hr)) return hr;
  collection = std::move(made);
  return S_OK;
}

HRESULT MediaSource::RuntimeClassInitialize(IMFAttributes* activator_attributes) {
  return RuntimeClassInitialize(activator_attributes, kExchangeNames);
}

HRESULT MediaSource::RuntimeClassInitialize(IMFAttributes* activator_attributes, const ExchangeNames& names) {
  return initialize(activator_attributes, names);
}

MediaSource::~MediaSource() {
  // The stream may outlive this source (the caller holds it from MENewStream); it answers MF_E_SHUTDOWN from
  // now.
  if (stream_) stream_->shutdown();
  if (events_) events_->Shutdown();
}

HRESULT MediaSource::initialize(IMFAttributes* activator_attributes, const ExchangeNames& names) {
  try {
    HRESULT hr = MFCreateAttributes(&attributes_, 8);
    if (FAILED(hr)) return hr;
    if (activator_attributes != nullptr) {
      hr = activator_attributes->CopyAllItems(attributes_.Get());
      if (FAILED(hr)) return hr;
    }
    ComPtr<IMFSensorProfileCollection> profiles;
    hr = make_sensor_profiles(profiles);
    if (FAILED(hr)) return hr;
    hr = attributes_->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.Get());
    if (FAILED(hr)) return hr;

    // The stream holds no reference to this source, only the means to take one while the source lives.
    const SourceReference parent = [this] {
      return add_ref_if_alive() ? adopt_reference(static_cast<IMFMediaSource*>(this))
                                : ComPtr<IMFMediaSource>();
    };
    hr = make_object(stream_, parent, DWORD{0}, names);
    if (FAILED(hr)) return hr;
    IMFStreamDescriptor* descriptors[] = {stream_->descriptor()};
    hr = MFCreatePresentationDescriptor(1, descriptors, &descriptor_);
    if (FAILED(hr)) return hr;
    hr = descriptor_->SelectStream(0);
    if (FAILED(hr)) return hr;
    hr = MFCreateEventQueue(&events_);
    if (FAILED(hr)) return hr;
    log(L"Media source created");
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

bool MediaSource::is_shut_down() {
  const MutexLock guard(lock_);
  return shut_down_;
}

HRESULT MediaSource::event_queue(ComPtr<IMFMediaEventQueue>& queue) {
  const MutexLock guard(lock_);
  if (shut_down_) return MF_E_SHUTDOWN;
  queue = events_;
  return S_OK;
}

// The event methods take only a reference under the lock: a blocking GetEvent must never hold it.
STDMETHODIMP MediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
  return on_event_queue([this](auto& queue) { return event_queue(queue); },
                        [&](IMFMediaEventQueue& q) { return q.GetEvent(flags, event); });
}

STDMETHODIMP MediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return on_event_queue([this](auto& queue) { return event_queue(queue); },
                        [&](IMFMediaEventQueue& q) { return q.BeginGetEvent(callback, state); });
}

STDMETHODIMP MediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return on_event_queue([this](auto& queue) { return event_queue(queue); },
                        [&](IMFMediaEventQueue& q) { return q.EndGetEvent(result, event); });
}

STDMETHODIMP MediaSource::QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                     const PROPVARIANT* value) {
  return on_event_queue(
      [this](auto& queue) { return event_queue(queue); },
      [&](IMFMediaEventQueue& q) { return q.QueueEventParamVar(type, extended_type, status, value); });
}

STDMETHODIMP MediaSource::GetCharacteristics(DWORD* characteristics) {
  try {
    if (characteristics == nullptr) return E_POINTER;
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    *characteristics = MFMEDIASOURCE_IS_LIVE;
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
  try {
    if (descriptor == nullptr) return E_POINTER;
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    return descriptor_->Clone(descriptor);
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                                const PROPVARIANT* start_position) {
  try {
    if (descriptor == nullptr || start_position == nullptr) return E_INVALIDARG;
    if (time_format != nullptr && *time_format != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    // The position is never used: a live source starts now.
    if (start_position->vt != VT_EMPTY && start_position->vt != VT_I8) return MF_E_UNSUPPORTED_TIME_FORMAT;

    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    DWORD count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr)) return hr;
    if (count != 1) return E_INVALIDARG;
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> stream_descriptor;
    hr = descriptor->GetStreamDescriptorByIndex(0, &selected, &stream_descriptor);
    if (FAILED(hr)) return hr;
    DWORD stream_id = 0;
    hr = stream_descriptor->GetStreamIdentifier(&stream_id);
    if (FAILED(hr)) return hr;
    if (stream_id != 0) return MF_E_INVALIDSTREAMNUMBER;
    log(L"Start (stream {})", selected ? L"selected" : L"not selected");

    PROPVARIANT start_time;
    PropVariantInit(&start_time);
    start_time.vt = VT_I8;
    start_time.hVal.QuadPart = MFGetSystemTime();

    if (selected) {
      hr = descriptor_->SelectStream(0);
      if (FAILED(hr)) return hr;
      hr = events_->QueueEventParamUnk(stream_announced_ ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                       static_cast<IMFMediaStream*>(stream_.Get()));
      if (FAILED(hr)) return hr;
      stream_announced_ = true;
      hr = events_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &start_time);
      if (FAILED(hr)) return hr;
      return stream_->start(start_time);
    }
    hr = descriptor_->DeselectStream(0);
    if (FAILED(hr)) return hr;
    hr = stream_->stop();
    if (FAILED(hr)) return hr;
    return events_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &start_time);
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::Stop() {
  try {
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    log(L"Stop");
    const HRESULT hr = stream_->stop();
    if (FAILED(hr)) return hr;
    return events_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::Pause() {
  return MF_E_INVALID_STATE_TRANSITION;
}

STDMETHODIMP MediaSource::Shutdown() {
  try {
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    log(L"Media source shut down");
    shut_down_ = true;
    stream_->shutdown();
    events_->Shutdown();
    d3d_manager_.Reset();
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::GetSourceAttributes(IMFAttributes** attributes) {
  try {
    if (attributes == nullptr) return E_POINTER;
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    *attributes = ComPtr<IMFAttributes>(attributes_).Detach();
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) {
  try {
    if (attributes == nullptr) return E_POINTER;
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    if (stream_id != 0) return MF_E_INVALIDSTREAMNUMBER;
    *attributes = ComPtr<IMFAttributes>(stream_->attributes()).Detach();
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::SetD3DManager(IUnknown* manager) {
  try {
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    log(L"SetD3DManager({})", manager != nullptr ? L"device" : L"none");
    // Kept, never used: samples stay in system memory.
    d3d_manager_ = manager;
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaSource::GetService(REFGUID, REFIID, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return MF_E_UNSUPPORTED_SERVICE;
}

STDMETHODIMP MediaSource::KsProperty(void*, ULONG, LPVOID, ULONG, ULONG*) {
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

STDMETHODIMP MediaSource::KsMethod(void*, ULONG, LPVOID, ULONG, ULONG*) {
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

STDMETHODIMP MediaSource::KsEvent(void*, ULONG, LPVOID, ULONG, ULONG*) {
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

}  // namespace olvo::vcam
