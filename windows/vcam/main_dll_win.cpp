// olvo_vcam.dll: the COM in-process server that the Camera Frame Server loads for the virtual camera.

#include <windows.h>

#include "vcam/activator.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    olvo::vcam::set_module_handle(module);
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* object) {
  return olvo::vcam::get_class_object(class_id, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return olvo::vcam::can_unload_now();
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return olvo::vcam::register_server(HKEY_LOCAL_MACHINE);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return olvo::vcam::unregister_server(HKEY_LOCAL_MACHINE);
}
