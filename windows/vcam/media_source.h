#pragma once

// The camera's Media Foundation media source: a live source with one video stream (id 0). Sample production
// is the stream's; the source turns Start, Stop and Shutdown into stream calls and source events, and carries
// the attributes the Frame Server reads (among them the camera profile collection).

#include <windows.h>

#include <mfidl.h>
#include <wrl/client.h>

#include <mutex>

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
  // The same on exchange objects of other names (tests run beside a real camera and each other).
  HRESULT RuntimeClassInitialize(IMFAttributes* activator_attributes, const ExchangeNames& names);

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
  HRESULT initialize(IMFAttributes* activator_attributes, const ExchangeNames& names);
  HRESULT event_queue(Microsoft::WRL::ComPtr<IMFMediaEventQueue>& queue);

  std::mutex lock_;
  Microsoft::WRL::ComPtr<IMFMediaEventQueue> events_;
  Microsoft::WRL::ComPtr<IMFAttributes> attributes_;
  Microsoft::WRL::ComPtr<IMFPresentationDescriptor> descriptor_;
  Microsoft::WRL::ComPtr<MediaStream> stream_;
  Microsoft::WRL::ComPtr<IUnknown> d3d_manager_;
  bool stream_announced_ = false;
  bool shut_down_ = false;
};

// The camera profile collection: one legacy profile (index 0) with the camera's filter for stream 0, made by
// mfsensorgroup.dll's functions, looked up at run time (a missing DLL or function is a failure).
HRESULT make_sensor_profiles(Microsoft::WRL::ComPtr<IMFSensorProfileCollection>& collection);

}  // namespace olvo::vcam
