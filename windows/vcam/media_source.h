#pragma once

// The camera's Media Foundation media source: a live source with one video stream (id 0). Sample production
// is the stream's; the source turns Start, Stop and Shutdown into stream calls and source events, and carries
// the attributes the Frame Server reads (among them the camera profile collection).

#include <windows.h>

#include <mfidl.h>
#include <wrl/client.h>

#include "shared/thread_annotations.h"
#include "vcam/com_base.h"
#include "vcam/media_stream.h"
#include "vcam/mf_declarations.h"
#include "vcam/named_exchange.h"

namespace olvo::vcam {

// The camera's one profile and its filter for stream 0.
inline constexpr wchar_t kProfileFilter[] = L"((RES==;FRT<=30,1;SUT==))";

class MediaSource final : public RuntimeClass<Chain<IMFMediaSourceEx, IMFMediaSource, IMFMediaEventGenerator>,
                                              IMFGetService, IKsControl> {
 public:
  MediaSource() = default;
  // Shuts the stream down: a source released without Shutdown must not leave its pacer running.
  ~MediaSource() override;

  // Copies the activator's attributes (may be null), builds the profile collection, the stream and the
  // presentation descriptor.
  HRESULT RuntimeClassInitialize(IMFAttributes* activator_attributes);
  // The same on exchange objects of other names (tests run beside a real camera and each other). Unchecked,
  // like a constructor: nothing else reaches the source before it returns.
  HRESULT RuntimeClassInitialize(IMFAttributes* activator_attributes,
                                 const ExchangeNames& names) OLVO_NO_THREAD_SAFETY_ANALYSIS;

  // IMFMediaEventGenerator
  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                          const PROPVARIANT* value) override;
  // IMFMediaSource
  STDMETHODIMP GetCharacteristics(DWORD* characteristics) override;
  STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  STDMETHODIMP Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                     const PROPVARIANT* start_position) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Shutdown() override;
  // IMFMediaSourceEx
  STDMETHODIMP GetSourceAttributes(IMFAttributes** attributes) override;
  STDMETHODIMP GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) override;
  STDMETHODIMP SetD3DManager(IUnknown* manager) override;
  // IMFGetService
  STDMETHODIMP GetService(REFGUID service, REFIID iid, LPVOID* object) override;
  // IKsControl
  STDMETHODIMP KsProperty(void* property, ULONG property_length, LPVOID data, ULONG data_length,
                          ULONG* returned) override;
  STDMETHODIMP KsMethod(void* method, ULONG method_length, LPVOID data, ULONG data_length,
                        ULONG* returned) override;
  STDMETHODIMP KsEvent(void* event, ULONG event_length, LPVOID data, ULONG data_length,
                       ULONG* returned) override;

  // Whether Shutdown has run: a shut-down source is never handed out again.
  bool is_shut_down();

 private:
  HRESULT initialize(IMFAttributes* activator_attributes, const ExchangeNames& names)
      OLVO_NO_THREAD_SAFETY_ANALYSIS;  // within RuntimeClassInitialize
  HRESULT event_queue(Microsoft::WRL::ComPtr<IMFMediaEventQueue>& queue);

  Mutex lock_;
  Microsoft::WRL::ComPtr<IMFMediaEventQueue> events_ OLVO_GUARDED_BY(lock_);
  Microsoft::WRL::ComPtr<IMFAttributes> attributes_ OLVO_GUARDED_BY(lock_);
  Microsoft::WRL::ComPtr<IMFPresentationDescriptor> descriptor_ OLVO_GUARDED_BY(lock_);
  Microsoft::WRL::ComPtr<MediaStream> stream_ OLVO_GUARDED_BY(lock_);
  Microsoft::WRL::ComPtr<IUnknown> d3d_manager_ OLVO_GUARDED_BY(lock_);
  bool stream_announced_ OLVO_GUARDED_BY(lock_) = false;
  bool shut_down_ OLVO_GUARDED_BY(lock_) = false;
};

// The camera profile collection: one legacy profile (index 0) with the camera's filter for stream 0, made by
// mfsensorgroup.dll's functions, looked up at run time (a missing DLL or function is a failure).
HRESULT make_sensor_profiles(Microsoft::WRL::ComPtr<IMFSensorProfileCollection>& collection);

}  // namespace olvo::vcam
