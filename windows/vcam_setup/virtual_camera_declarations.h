/*
 * Describes to the compiler a camera interface and the function that creates it, so that code
 * built with mingw-w64 can call both without a header or import library. A caller casts the
 * address it looked up to the function pointer type at the end, passes the enum values by number
 * and receives the interface through the last parameter. Nothing at link time checks these
 * declarations against the DLL, so parameter types, calling convention and method order must match
 * its binary layout exactly.
 */
#pragma once

// Virtual-camera declarations that mingw-w64 does not ship (mfvirtualcamera.h), written from the public
// documentation of the interface. MFCreateVirtualCamera has no import library either: it is looked up at run time
// in mfsensorgroup.dll.

#include <windows.h>
#include <mfidl.h>
#include <mfobjects.h>

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime { MFVirtualCameraLifetime_Session = 0, MFVirtualCameraLifetime_System = 1 };
enum MFVirtualCameraAccess { MFVirtualCameraAccess_CurrentUser = 0, MFVirtualCameraAccess_AllUsers = 1 };

// Used only as a pointer to a pointer, so an incomplete type is enough; calling Release through it
// would need the full definition.
struct IMFCameraSyncObject;

// Method order is the vtable layout: IUnknown takes slots 0 to 2 and IMFAttributes 3 to 32, so
// AddDeviceSourceInfo is slot 33 and Start slot 36. Reordering, inserting or dropping a method,
// even an unused one, would send later calls to the wrong function.
MIDL_INTERFACE("1C08A864-EF6C-4C75-AF59-5F2D68DA9563")
IMFVirtualCamera : public IMFAttributes {
 public:
  virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR device_source_info) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProperty(const void* key, ULONG type, const BYTE* data, ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entry_name, LPCWSTR subkey_path, DWORD reg_type,
                                                     const BYTE* data, ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID property_set, ULONG property_id, ULONG flags,
                                                       void* payload, ULONG payload_size, void* data,
                                                       ULONG data_size, ULONG* data_written) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID event_set, ULONG event_id, ULONG flags, HANDLE event,
                                                    IMFCameraSyncObject** sync_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID event_set, ULONG event_id, ULONG flags,
                                                        HANDLE semaphore, LONG adjustment,
                                                        IMFCameraSyncObject** sync_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
// Gives __uuidof, and so IID_PPV_ARGS, this interface's id under mingw-w64. It must stay equal to
// the string above and follow the type at global scope.
__CRT_UUID_DECL(IMFVirtualCamera, 0x1c08a864, 0xef6c, 0x4c75, 0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95, 0x63)

using MFCreateVirtualCameraFn = HRESULT(WINAPI*)(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                                                 MFVirtualCameraAccess access, LPCWSTR friendly_name,
                                                 LPCWSTR source_id, const GUID* categories, ULONG category_count,
                                                 IMFVirtualCamera** camera);
