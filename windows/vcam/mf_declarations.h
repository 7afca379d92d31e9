#pragma once

// Media Foundation declarations that mingw-w64's headers lack, written from the public interface
// documentation. They live in olvo::vcam, so a later mingw that adds its own cannot collide with them.

#include <windows.h>

#include <mfidl.h>
#include <mfobjects.h>

// COM interfaces have no virtual destructor by design (objects end in their last Release).
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace olvo::vcam {

// mfidl.h: a media stream whose state the Frame Server sets directly.
struct IMFMediaStream2 : public IMFMediaStream {
  virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;
};

// Stream attributes that the Frame Server reads from a device stream.
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = {
    0x2939e7b8, 0xa62e, 0x4579, {0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba}};
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = {
    0x11bd5120, 0xd124, 0x446b, {0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9}};
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = {
    0x1cb378e9, 0xb279, 0x41d4, {0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83, 0x20}};
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = {
    0x17145fd1, 0x1b2b, 0x423c, {0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35, 0x88}};
inline constexpr UINT32 MFFrameSourceTypes_Color = 0x0001;

// ksmedia.h's PINNAME_VIDEO_CAPTURE, the video capture pin category: a link-time GUID object in mingw-w64 10, a
// macro in later releases, so it is named here under a name of its own.
inline constexpr GUID kPinNameVideoCapture = {
    0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};

// synchapi.h's CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803): a waitable timer with high resolution.
// mingw-w64 10 lacks it and later releases define it as a macro, so it has a name of its own here.
inline constexpr DWORD kCreateWaitableTimerHighResolution = 0x00000002;

// mfvirtualcamera.h: the system-wide virtual camera that olvo-vcam creates. MFCreateVirtualCamera has no
// import library in mingw either; it is looked up at run time in mfsensorgroup.dll.
enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime { MFVirtualCameraLifetime_Session = 0, MFVirtualCameraLifetime_System = 1 };
enum MFVirtualCameraAccess { MFVirtualCameraAccess_CurrentUser = 0, MFVirtualCameraAccess_AllUsers = 1 };

struct IMFCameraSyncObject;

struct IMFVirtualCamera : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR device_source_info) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProperty(const void* key, ULONG type, const BYTE* data,
                                                ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entry_name, LPCWSTR subkey_path, DWORD reg_type,
                                                     const BYTE* data, ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID property_set, ULONG property_id, ULONG flags,
                                                       void* payload, ULONG payload_size, void* data,
                                                       ULONG data_size, ULONG* data_written) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID event_set, ULONG event_id, ULONG flags,
                                                    HANDLE event, IMFCameraSyncObject** sync_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID event_set, ULONG event_id, ULONG flags,
                                                        HANDLE semaphore, LONG adjustment,
                                                        IMFCameraSyncObject** sync_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
inline constexpr GUID IID_IMFVirtualCamera = {
    0x1c08a864, 0xef6c, 0x4c75, {0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95, 0x63}};

using MFCreateVirtualCameraFn = HRESULT(WINAPI*)(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                                                 MFVirtualCameraAccess access, LPCWSTR friendly_name,
                                                 LPCWSTR source_id, const GUID* categories,
                                                 ULONG category_count, IMFVirtualCamera** camera);

// mfidl.h (Windows 10 1803): camera profiles. The functions live in mfsensorgroup.dll and are looked up at
// run time, so that the library still loads where that DLL is missing.
struct SENSORPROFILEID {
  GUID Type;
  UINT32 Index;
  UINT32 Unused;
};

struct IMFSensorProfile : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 stream_id, LPCWSTR filter_set) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 stream_id, IMFMediaType* type,
                                                         BOOL* supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR control) = 0;
};

struct IMFSensorProfileCollection : public IUnknown {
  virtual DWORD STDMETHODCALLTYPE GetProfileCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProfile(DWORD index, IMFSensorProfile** profile) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* profile) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* id, IMFSensorProfile** profile) = 0;
  virtual void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD index) = 0;
  virtual void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* id) = 0;
};

using MFCreateSensorProfileFn = HRESULT(WINAPI*)(REFGUID profile_type, UINT32 profile_index,
                                                 LPCWSTR constraints, IMFSensorProfile** profile);
using MFCreateSensorProfileCollectionFn = HRESULT(WINAPI*)(IMFSensorProfileCollection** collection);

// ksmedia.h: the profile every camera has.
inline constexpr GUID KSCAMERAPROFILE_Legacy = {
    0xb4894d81, 0x62b7, 0x4eec, {0x87, 0x40, 0x80, 0x65, 0x8c, 0x4a, 0x9d, 0x3e}};
// mfidl.h: the source attribute that carries the camera's profile collection.
inline constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION = {
    0x36ebdc44, 0xb12c, 0x441b, {0x89, 0xf4, 0x08, 0xb2, 0xf4, 0x1a, 0x9c, 0xfc}};

// ks.h: the kernel-streaming control interface. mingw-w64 declares it only for kernel-mode builds. The
// property, method and event arguments are KSIDENTIFIER structures followed by their data.
struct IKsControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE KsProperty(void* property, ULONG property_length, void* data,
                                               ULONG data_length, ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(void* method, ULONG method_length, void* data, ULONG data_length,
                                             ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsEvent(void* event, ULONG event_length, void* data, ULONG data_length,
                                            ULONG* returned) = 0;
};

}  // namespace olvo::vcam

__CRT_UUID_DECL(olvo::vcam::IMFMediaStream2, 0xc5bc37d6, 0x75c7, 0x46a1, 0xa1, 0x32, 0x81, 0xb5, 0xf7, 0x23,
                0xc2, 0x0f)
__CRT_UUID_DECL(olvo::vcam::IMFSensorProfile, 0x22f765d1, 0x8dab, 0x4107, 0x84, 0x6d, 0x56, 0xba, 0xf7, 0x22,
                0x15, 0xe7)
__CRT_UUID_DECL(olvo::vcam::IMFSensorProfileCollection, 0xc95ea55b, 0x0187, 0x48be, 0x93, 0x53, 0x8d, 0x25,
                0x07, 0x66, 0x23, 0x51)
__CRT_UUID_DECL(olvo::vcam::IKsControl, 0x28f54685, 0x06fd, 0x11d2, 0xb2, 0x7a, 0x00, 0xa0, 0xc9, 0x22, 0x31,
                0x96)
