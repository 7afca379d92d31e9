#include "app/web_host.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <utility>

#include "helper/link/exe_directory.h"
#include "shared/com_object_win.h"
#include "shared/unique_resource.h"

namespace olvo::app {
namespace {

using Microsoft::WRL::ComPtr;

// A text that WebView2 hands out; the receiver frees it with CoTaskMemFree.
struct CoTaskTextTraits {
  using value_type = LPWSTR;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept { CoTaskMemFree(v); }
};
using CoTaskText = UniqueResource<CoTaskTextTraits>;

// One completion or event handler object around a function. No exception leaves Invoke: the browser would see
// it as a crash of its caller.
template <typename Interface, typename... Args>
class Handler final : public ComObject<Interface> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return S_OK;
    }
  }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// Every handler of the view takes two arguments: (result, object) or (sender, arguments). Null when it could
// not be made.
template <typename Interface, typename First, typename Second, typename Fn>
ComPtr<Interface> make_handler(Fn fn) {
  ComPtr<Handler<Interface, First, Second>> handler;
  new_object(handler, std::function<HRESULT(First, Second)>(std::move(fn)));
  return handler;
}

// Runs `body` on the host when it still exists.
template <typename Body>
HRESULT with_host(const std::weak_ptr<WebHost*>& weak, Body&& body) {
  const std::shared_ptr<WebHost*> alive = weak.lock();
  if (!alive || *alive == nullptr) return S_OK;
  return body(**alive);
}

// The loader ships beside the program; only that copy is loaded, never one found on the search path. It stays
// loaded until the process ends: the browser's objects and threads live on after a view is closed, and a
// rebuilt view needs it again.
CreateCoreWebView2EnvironmentWithOptionsFn g_create_environment = nullptr;

HRESULT load_loader() {
  if (g_create_environment != nullptr) return S_OK;
  const std::wstring path = exe_directory() + L"\\WebView2Loader.dll";
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  g_create_environment = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (g_create_environment == nullptr) {
    FreeLibrary(module);
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  return S_OK;
}

}  // namespace

WebHost::WebHost() : self_(std::make_shared<WebHost*>(this)) {}

WebHost::~WebHost() {
  *self_ = nullptr;
  preview_buffers_[1].Reset();
  preview_buffers_[0].Reset();
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

std::wstring WebHost::user_data_folder() {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path);
  const CoTaskText owned(path);
  if (FAILED(hr) || path == nullptr) return {};
  return std::wstring(path) + L"\\Olvo\\WebView2";
}

void WebHost::start(HWND parent, std::function<void(std::wstring_view)> on_message,
                    std::function<void(long)> on_failure) {
  hwnd_ = parent;
  on_message_ = std::move(on_message);
  on_failure_ = std::move(on_failure);
  if (user_data_folder().empty()) {
    fail(E_FAIL);
    return;
  }
  const HRESULT loaded = load_loader();
  if (FAILED(loaded)) {
    fail(loaded);
    return;
  }
  create_environment();
}

void WebHost::create_environment() {
  const std::wstring folder = user_data_folder();
  if (folder.empty()) {
    fail(E_FAIL);
    return;
  }
  std::weak_ptr<WebHost*> weak = self_;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                              ICoreWebView2Environment*>([weak](HRESULT hr, ICoreWebView2Environment* env) {
    return with_host(weak, [&](WebHost& host) { return host.on_environment(hr, env); });
  });
  if (!handler) {
    fail(E_OUTOFMEMORY);
    return;
  }
  const HRESULT hr = g_create_environment(nullptr, folder.c_str(), nullptr, handler.Get());
  if (FAILED(hr)) fail(hr);
}

HRESULT WebHost::on_environment(HRESULT hr, ICoreWebView2Environment* environment) {
  if (closing_) return S_OK;
  if (FAILED(hr) || environment == nullptr) {
    fail(FAILED(hr) ? hr : E_POINTER);
    return S_OK;
  }
  environment_ = environment;
  std::weak_ptr<WebHost*> weak = self_;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                              ICoreWebView2Controller*>([weak](HRESULT result, ICoreWebView2Controller* c) {
    const std::shared_ptr<WebHost*> alive = weak.lock();
    if (!alive || *alive == nullptr) {
      // Nobody will own this view: close it rather than leave a browser window behind.
      if (SUCCEEDED(result) && c != nullptr) c->Close();
      return S_OK;
    }
    return (*alive)->on_controller(result, c);
  });
  if (!handler) {
    fail(E_OUTOFMEMORY);
    return S_OK;
  }
  const HRESULT created = environment_->CreateCoreWebView2Controller(hwnd_, handler.Get());
  if (FAILED(created)) fail(created);
  return S_OK;
}

HRESULT WebHost::on_controller(HRESULT hr, ICoreWebView2Controller* controller) {
  if (closing_) {
    if (controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(hr) || controller == nullptr) {
    fail(FAILED(hr) ? hr : E_POINTER);
    return S_OK;
  }
  controller_ = controller;
  const HRESULT configured = configure();
  if (FAILED(configured)) {
    fail(configured);
    return S_OK;
  }
  RECT client{};
  GetClientRect(hwnd_, &client);
  resize(client);
  return S_OK;
}

HRESULT WebHost::configure() {
  webview_.Reset();
  HRESULT hr = controller_->get_CoreWebView2(webview_.GetAddressOf());
  if (FAILED(hr)) return hr;
  if (!webview_) return E_POINTER;

  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_.As(&controller2))) {
    // Transparent until the page paints, so the window's black background and backdrop show.
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  }

  ComPtr<ICoreWebView2Settings> settings;
  hr = webview_->get_Settings(settings.GetAddressOf());
  if (FAILED(hr)) return hr;
  if (!settings) return E_POINTER;
  using Put = HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*)(BOOL);
  const std::pair<Put, BOOL> base[] = {
      {&ICoreWebView2Settings::put_IsScriptEnabled, TRUE},
      {&ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
      {&ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
      {&ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled, FALSE},
      {&ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
      {&ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
      {&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled, FALSE},
      {&ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE},
      {&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, FALSE},
  };
  for (const auto& [put, value] : base) {
    hr = (settings.Get()->*put)(value);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings.As(&settings3))) {
    hr = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ICoreWebView2Settings4> settings4;
  if (SUCCEEDED(settings.As(&settings4))) {
    hr = settings4->put_IsGeneralAutofillEnabled(FALSE);
    if (FAILED(hr)) return hr;
    hr = settings4->put_IsPasswordAutosaveEnabled(FALSE);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings.As(&settings5))) {
    hr = settings5->put_IsPinchZoomEnabled(FALSE);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings.As(&settings6))) {
    hr = settings6->put_IsSwipeNavigationEnabled(FALSE);
    if (FAILED(hr)) return hr;
  }

  ComPtr<ICoreWebView2_3> webview3;
  hr = webview_.As(&webview3);
  if (FAILED(hr)) return hr;
  const std::wstring folder = exe_directory() + L"\\ui";
  hr = webview3->SetVirtualHostNameToFolderMapping(kAppHost.data(), folder.c_str(),
                                                   COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
  if (FAILED(hr)) return hr;

  std::weak_ptr<WebHost*> weak = self_;
  EventRegistrationToken token{};

  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (args == nullptr) return S_OK;
        LPWSTR uri = nullptr;
        const HRESULT read = args->get_Uri(&uri);
        const CoTaskText owned(uri);
        if (FAILED(read) || !is_app_uri(uri)) args->put_Cancel(TRUE);
        return S_OK;
      });
  if (!navigation) return E_OUTOFMEMORY;
  hr = webview_->add_NavigationStarting(navigation.Get(), &token);
  if (FAILED(hr)) return hr;

  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs*>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (args != nullptr) args->put_Handled(TRUE);
        return S_OK;
      });
  if (!new_window) return E_OUTOFMEMORY;
  hr = webview_->add_NewWindowRequested(new_window.Get(), &token);
  if (FAILED(hr)) return hr;

  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebMessageReceivedEventArgs*>(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (args == nullptr) return S_OK;
        LPWSTR source = nullptr;
        const HRESULT read_source = args->get_Source(&source);
        const CoTaskText owned_source(source);
        if (FAILED(read_source) || !is_app_uri(source)) return S_OK;
        LPWSTR text = nullptr;
        const HRESULT read_text = args->TryGetWebMessageAsString(&text);
        const CoTaskText owned_text(text);
        if (FAILED(read_text) || text == nullptr) return S_OK;  // not a string: dropped
        return with_host(weak, [&](WebHost& host) {
          if (host.on_message_) host.on_message_(std::wstring_view(text));
          return S_OK;
        });
      });
  if (!message) return E_OUTOFMEMORY;
  hr = webview_->add_WebMessageReceived(message.Get(), &token);
  if (FAILED(hr)) return hr;

  auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                             ICoreWebView2ProcessFailedEventArgs*>(
      [weak](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
        if (args == nullptr) return S_OK;
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        return with_host(weak, [&](WebHost& host) {
          host.on_process_failed(sender, kind);
          return S_OK;
        });
      });
  if (!failed) return E_OUTOFMEMORY;
  hr = webview_->add_ProcessFailed(failed.Get(), &token);
  if (FAILED(hr)) return hr;

  return webview_->Navigate(kAppStartUri.data());
}

void WebHost::on_process_failed(ICoreWebView2* sender, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (closing_) return;
  const std::uint64_t now = GetTickCount64();
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (!reloads_.try_spend(now)) {
        fail(kWebViewGaveUp);
      } else if (sender != nullptr) {
        sender->Reload();
      }
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Every object of the old browser is dead with it: the view is built again from a new environment.
      if (!rebuilds_.try_spend(now)) {
        fail(kWebViewGaveUp);
        return;
      }
      drop_view();
      create_environment();
      return;
    default:
      return;  // other helper processes are restarted by the browser itself
  }
}

void WebHost::drop_view() {
  if (controller_) controller_->Close();
  controller_.Reset();
  webview_.Reset();
  for (auto& buffer : preview_buffers_) {
    if (buffer) buffer->Close();
    buffer.Reset();
  }
  environment_.Reset();
}

void WebHost::post_json(std::wstring_view text) {
  if (!webview_) return;
  const std::wstring terminated(text);
  webview_->PostWebMessageAsJson(terminated.c_str());
}

void WebHost::resize(RECT bounds) {
  if (controller_) controller_->put_Bounds(bounds);
}

void WebHost::set_visible(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebHost::close() {
  closing_ = true;
  drop_view();
}

void WebHost::fail(HRESULT hr) {
  if (!on_failure_) return;
  std::function<void(long)> report = std::move(on_failure_);
  on_failure_ = nullptr;
  report(hr);
}

bool WebHost::share_preview_buffers(std::uint64_t size) {
  if (!environment_ || !webview_) return false;
  ComPtr<ICoreWebView2Environment12> environment12;
  ComPtr<ICoreWebView2_17> webview17;
  if (FAILED(environment_.As(&environment12)) || FAILED(webview_.As(&webview17))) return false;
  static constexpr const wchar_t* kTags[2] = {L"{\"preview\":0}", L"{\"preview\":1}"};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!preview_buffers_[i]) {
      ComPtr<ICoreWebView2SharedBuffer> created;
      if (FAILED(environment12->CreateSharedBuffer(size, created.GetAddressOf())) || !created) return false;
      preview_buffers_[i] = created;
    }
    if (FAILED(webview17->PostSharedBufferToScript(preview_buffers_[i].Get(),
                                                   COREWEBVIEW2_SHARED_BUFFER_ACCESS_READ_ONLY, kTags[i]))) {
      return false;
    }
  }
  return true;
}

std::span<std::uint8_t> WebHost::shared_buffer(std::size_t index) {
  if (index > 1 || !preview_buffers_[index]) return {};
  BYTE* memory = nullptr;
  UINT64 size = 0;
  if (FAILED(preview_buffers_[index]->get_Buffer(&memory)) ||
      FAILED(preview_buffers_[index]->get_Size(&size)) || memory == nullptr) {
    return {};
  }
  return {memory, static_cast<std::size_t>(size)};
}

}  // namespace olvo::app
