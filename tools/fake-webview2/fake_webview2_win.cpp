// A stand-in WebView2Loader.dll for tests (never shipped). See README.md beside this file for what it
// records, how it is told to fail, and the bridge protocol.
//
// Everything it raises into the host (completions and events) runs on the thread that created the
// environment, from that thread's message loop, through one message-only window: as with the real runtime,
// nothing completes inside the call that started it.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wrl/client.h>

#include "app/webview2_declarations.h"
#include "shared/com_object_win.h"
#include "shared/json.h"
#include "shared/text.h"
#include "shared/thread_annotations.h"

using Microsoft::WRL::ComPtr;
using olvo::json::JsonObject;
using olvo::json::JsonValue;

namespace {

// What a closed object answers (RO_E_CLOSED).
constexpr HRESULT kClosed = static_cast<HRESULT>(0x80000013);

// ---- where the files lie ----

HMODULE self_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&self_module), &module);
  return module;
}

std::wstring beside_self(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(self_module(), path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::string read_file(const std::wstring& path, bool& exists) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  exists = f != nullptr;
  if (f == nullptr) return {};
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

// ---- configuration ----

struct Config {
  bool missing_runtime = false;
  HRESULT fail_hr = E_FAIL;
  std::set<std::string> fail;
  std::set<std::string> withhold;
};

olvo::Mutex g_mutex;
Config g_config OLVO_GUARDED_BY(g_mutex);
bool g_config_set_by_call OLVO_GUARDED_BY(g_mutex) = false;
std::string g_config_text_by_call OLVO_GUARDED_BY(g_mutex);
std::string g_records OLVO_GUARDED_BY(g_mutex);

Config parse_config(const std::string& text) {
  Config config;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (key == "missing_runtime") config.missing_runtime = true;
    if (key == "fail") config.fail.insert(value);
    if (key == "withhold") config.withhold.insert(value);
    if (key == "fail_hr") config.fail_hr = static_cast<HRESULT>(std::stoul(value, nullptr, 0));
  }
  return config;
}

void load_config() {
  olvo::MutexLock lock(g_mutex);
  if (g_config_set_by_call) {
    g_config = parse_config(g_config_text_by_call);
    return;
  }
  bool exists = false;
  g_config = parse_config(read_file(beside_self(L"fake-webview2.config"), exists));
}

bool fails(const char* step) {
  olvo::MutexLock lock(g_mutex);
  return g_config.fail.contains(step);
}

HRESULT fail_hr() {
  olvo::MutexLock lock(g_mutex);
  return g_config.fail_hr;
}

bool withheld(const char* name) {
  olvo::MutexLock lock(g_mutex);
  return g_config.withhold.contains(name);
}

// ---- the bridge ----

SOCKET g_bridge OLVO_GUARDED_BY(g_mutex) = INVALID_SOCKET;
const std::set<std::wstring> kBridgeKinds = {
    L"hello",  L"settings",     L"mapping", L"navigate",          L"post_json",        L"post_string",
    L"buffer", L"buffer_bytes", L"close",   L"navigation_result", L"new_window_result"};

void bridge_send_locked(const std::string& line) OLVO_REQUIRES(g_mutex) {
  if (g_bridge == INVALID_SOCKET) return;
  const std::string framed = line + "\n";
  size_t sent = 0;
  while (sent < framed.size()) {
    const int n = send(g_bridge, framed.data() + sent, static_cast<int>(framed.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

bool bridge_on() {
  olvo::MutexLock lock(g_mutex);
  return g_bridge != INVALID_SOCKET;
}

// One record: a line in the log (and in FakeWebView2_Records), and over the bridge when it is one of the
// protocol's messages.
void record(const JsonObject& object) {
  const std::string line = olvo::to_utf8(object.Stringify());
  const std::wstring kind = object.GetNamedString(L"kind", L"");
  olvo::MutexLock lock(g_mutex);
  g_records += line + "\n";
  if (FILE* f = _wfopen(beside_self(L"fake-webview2.log").c_str(), L"ab")) {
    fwrite(line.data(), 1, line.size(), f);
    fwrite("\n", 1, 1, f);
    fclose(f);
  }
  if (kBridgeKinds.contains(kind)) bridge_send_locked(line);
}

JsonObject kind(const wchar_t* name) {
  JsonObject object;
  object.SetNamedValue(L"kind", JsonValue::CreateStringValue(name));
  return object;
}

JsonObject& with(JsonObject& object, const wchar_t* name, const std::wstring& text) {
  object.SetNamedValue(name, JsonValue::CreateStringValue(text));
  return object;
}

JsonObject& with(JsonObject& object, const wchar_t* name, double number) {
  object.SetNamedValue(name, JsonValue::CreateNumberValue(number));
  return object;
}

JsonObject& with_bool(JsonObject& object, const wchar_t* name, bool value) {
  object.SetNamedValue(name, JsonValue::CreateBooleanValue(value));
  return object;
}

std::wstring text_of(LPCWSTR text) {
  return text == nullptr ? std::wstring() : std::wstring(text);
}

LPWSTR co_task_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) {
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
  }
  return copy;
}

// ---- the UI thread ----

HWND g_dispatcher = nullptr;
constexpr UINT kRun = WM_APP + 7;
olvo::Mutex g_queue_mutex;
std::deque<std::function<void()>> g_queue OLVO_GUARDED_BY(g_queue_mutex);

// One posted message runs one queued function, so that whatever a function queues in turn (a completion that
// starts the next step) runs from a later message, never inside the same dispatch.
LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRun) return DefWindowProcW(hwnd, message, wparam, lparam);
  std::function<void()> next;
  {
    olvo::MutexLock lock(g_queue_mutex);
    if (g_queue.empty()) return 0;
    next = std::move(g_queue.front());
    g_queue.pop_front();
  }
  try {
    next();
  } catch (...) {
    record(kind(L"stand_in_error"));
  }
  return 0;
}

void ensure_dispatcher() {
  if (g_dispatcher != nullptr) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = dispatcher_proc;
  window_class.hInstance = self_module();
  window_class.lpszClassName = L"FakeWebView2Dispatcher";
  RegisterClassW(&window_class);
  g_dispatcher = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 self_module(), nullptr);
}

void post_ui(std::function<void()> fn) {
  {
    olvo::MutexLock lock(g_queue_mutex);
    g_queue.push_back(std::move(fn));
  }
  PostMessageW(g_dispatcher, kRun, 0, 0);
}

void handle_line(const std::string& line);

// A plain system thread: the library is loaded and left by a program that knows nothing of its runtime's
// threads.
DWORD WINAPI bridge_reader(void* parameter) {
  const SOCKET socket = reinterpret_cast<SOCKET>(parameter);
  std::string pending;
  static char buffer[65536];
  for (;;) {
    const int n = recv(socket, buffer, sizeof(buffer), 0);
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      post_ui([line] { handle_line(line); });
    }
  }
}

void connect_bridge() {
  bool exists = false;
  const std::string text = read_file(beside_self(L"fake-webview2.bridge"), exists);
  if (!exists || bridge_on()) return;
  const size_t eq = text.find("port=");
  if (eq == std::string::npos) return;
  const int port = std::atoi(text.c_str() + eq + 5);
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(socket_);
    JsonObject r = kind(L"bridge_failed");
    record(with(r, L"port", port));
    return;
  }
  {
    olvo::MutexLock lock(g_mutex);
    g_bridge = socket_;
  }
  JsonObject hello = kind(L"hello");
  record(with(hello, L"pid", GetCurrentProcessId()));
  if (HANDLE thread = CreateThread(nullptr, 0, bridge_reader, reinterpret_cast<void*>(socket_), 0, nullptr)) {
    CloseHandle(thread);
  }
}

// ---- COM objects ----

// The interfaces a configuration can withhold (withhold=<name>), as an older runtime lacks them.
bool withheld_interface(REFIID iid) {
  static const std::pair<IID, const char*> kWithholdable[] = {
      {__uuidof(ICoreWebView2Settings3), "ICoreWebView2Settings3"},
      {__uuidof(ICoreWebView2Settings4), "ICoreWebView2Settings4"},
      {__uuidof(ICoreWebView2Settings5), "ICoreWebView2Settings5"},
      {__uuidof(ICoreWebView2Settings6), "ICoreWebView2Settings6"},
      {__uuidof(ICoreWebView2_3), "ICoreWebView2_3"},
      {__uuidof(ICoreWebView2_17), "ICoreWebView2_17"},
      {__uuidof(ICoreWebView2Controller2), "ICoreWebView2Controller2"},
      {__uuidof(ICoreWebView2Environment12), "ICoreWebView2Environment12"},
  };
  for (const auto& [id, name] : kWithholdable) {
    if (iid == id) return withheld(name);
  }
  return false;
}

// Each object answers its one chain of interfaces with one pointer, less those the configuration withholds.
template <typename... Interfaces>
class Object : public olvo::ComObject<Interfaces...> {
 protected:
  bool withholds(REFIID iid) override { return withheld_interface(iid); }
};

template <typename T>
ComPtr<T> adopt(T* object) {
  return olvo::adopt_reference(object);
}

class Settings final
    : public Object<olvo::Chain<ICoreWebView2Settings6, ICoreWebView2Settings5, ICoreWebView2Settings4,
                                ICoreWebView2Settings3, ICoreWebView2Settings2, ICoreWebView2Settings>> {
 public:
  std::vector<std::pair<std::wstring, bool>> values;

#define OLVO_FAKE_PUT(Iface, Name)                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { \
    if (fails("put_" #Name)) return fail_hr();                \
    values.emplace_back(L## #Name, value != FALSE);           \
    JsonObject r = kind(L"setting");                          \
    with(r, L"name", std::wstring(L## #Name));                \
    record(with_bool(r, L"value", value != FALSE));           \
    return S_OK;                                              \
  }
  OLVO_FAKE_PUT(1, IsScriptEnabled)
  OLVO_FAKE_PUT(1, IsWebMessageEnabled)
  OLVO_FAKE_PUT(1, AreDefaultScriptDialogsEnabled)
  OLVO_FAKE_PUT(1, IsStatusBarEnabled)
  OLVO_FAKE_PUT(1, AreDevToolsEnabled)
  OLVO_FAKE_PUT(1, AreDefaultContextMenusEnabled)
  OLVO_FAKE_PUT(1, AreHostObjectsAllowed)
  OLVO_FAKE_PUT(1, IsZoomControlEnabled)
  OLVO_FAKE_PUT(1, IsBuiltInErrorPageEnabled)
  OLVO_FAKE_PUT(3, AreBrowserAcceleratorKeysEnabled)
  OLVO_FAKE_PUT(4, IsPasswordAutosaveEnabled)
  OLVO_FAKE_PUT(4, IsGeneralAutofillEnabled)
  OLVO_FAKE_PUT(5, IsPinchZoomEnabled)
  OLVO_FAKE_PUT(6, IsSwipeNavigationEnabled)
#undef OLVO_FAKE_PUT
};

std::atomic<int> g_next_buffer_id{1};

class SharedBuffer final : public Object<ICoreWebView2SharedBuffer> {
 public:
  explicit SharedBuffer(UINT64 size) : id(g_next_buffer_id++), bytes(static_cast<size_t>(size)) {}
  ~SharedBuffer() override {
    JsonObject r = kind(L"release");
    with(r, L"object", std::wstring(L"buffer"));
    record(with(r, L"id", id));
  }

  HRESULT STDMETHODCALLTYPE get_Size(UINT64* size) override {
    if (size == nullptr) return E_POINTER;
    if (closed) return kClosed;
    *size = bytes.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Buffer(BYTE** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    if (closed) return kClosed;
    *buffer = bytes.data();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    JsonObject r = kind(L"close_buffer");
    record(with(r, L"id", id));
    return S_OK;
  }

  const int id;
  std::vector<BYTE> bytes;
  std::vector<BYTE> last_sent;
  bool closed = false;
};

std::string base64(const std::vector<BYTE>& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < data.size()) {
    unsigned v = unsigned{data[i]} << 16;
    if (i + 1 < data.size()) v |= unsigned{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring u) : uri(std::move(u)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  std::wstring uri;
  BOOL cancel = FALSE;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring u) : uri(std::move(u)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  std::wstring uri;
  BOOL handled = FALSE;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring s, std::wstring j, bool str)
      : source(std::move(s)), json(std::move(j)), is_string(str) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(json);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!is_string) return E_INVALIDARG;
    *out = co_task_copy(JsonObject::Parse(L"{\"v\":" + json + L"}").GetNamedString(L"v"));
    return S_OK;
  }
  std::wstring source;
  std::wstring json;
  bool is_string;
};

class FailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(int k) : failure(k) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(failure);
    return S_OK;
  }
  int failure;
};

class View;
View* g_view = nullptr;                       // the newest live view: where injected page events go
std::vector<ComPtr<SharedBuffer>> g_buffers;  // every buffer made, for buffer_bytes

class View final : public Object<olvo::Chain<ICoreWebView2_17, ICoreWebView2_3, ICoreWebView2>> {
 public:
  View() : settings(adopt(new Settings)) { g_view = this; }
  ~View() override {
    if (g_view == this) g_view = nullptr;
    JsonObject r = kind(L"release");
    record(with(r, L"object", std::wstring(L"view")));
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (out == nullptr) return E_POINTER;
    if (fails("get_Settings")) return fail_hr();
    *out = settings.Get();
    settings->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed) return kClosed;
    if (fails("navigate")) return fail_hr();
    const std::wstring target = text_of(uri);
    ComPtr<View> self(this);
    post_ui([self, target] { self->begin_navigation(target, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(L"NavigationStarting", "add_NavigationStarting", handler, navigation_handlers, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add(L"ProcessFailed", "add_ProcessFailed", handler, failed_handlers, token);
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed) return kClosed;
    record(kind(L"reload"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (closed) return kClosed;
    JsonObject parsed;
    if (!JsonObject::TryParse(text_of(json), parsed)) {
      // The real view takes any JSON value; the host only ever posts objects.
      JsonObject r = kind(L"post_json_not_object");
      record(with(r, L"text", text_of(json)));
      return E_INVALIDARG;
    }
    send_changed_bytes();
    JsonObject r = kind(L"post_json");
    record(with(r, L"text", text_of(json)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (closed) return kClosed;
    send_changed_bytes();
    JsonObject r = kind(L"post_string");
    record(with(r, L"text", text_of(text)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(L"WebMessageReceived", "add_WebMessageReceived", handler, message_handlers, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(L"NewWindowRequested", "add_NewWindowRequested", handler, new_window_handlers, token);
  }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR host, LPCWSTR folder, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access) override {
    if (fails("mapping")) return fail_hr();
    JsonObject r = kind(L"mapping");
    with(r, L"host", text_of(host));
    with(r, L"folder", text_of(folder));
    record(with(r, L"access", static_cast<int>(access)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostSharedBufferToScript(ICoreWebView2SharedBuffer* buffer,
                                                     COREWEBVIEW2_SHARED_BUFFER_ACCESS access,
                                                     LPCWSTR additional) override {
    if (closed) return kClosed;
    if (fails("post_shared_buffer")) return fail_hr();
    SharedBuffer* ours = find_buffer(buffer);
    if (ours == nullptr || ours->closed) return E_INVALIDARG;
    JsonObject tag;
    if (additional != nullptr && *additional != L'\0' && !JsonObject::TryParse(additional, tag))
      return E_INVALIDARG;
    send_changed_bytes();
    JsonObject r = kind(L"buffer");
    with(r, L"id", ours->id);
    with(r, L"size", static_cast<double>(ours->bytes.size()));
    with(r, L"access",
         std::wstring(access == COREWEBVIEW2_SHARED_BUFFER_ACCESS_READ_ONLY ? L"read_only" : L"read_write"));
    record(with(r, L"additional", text_of(additional)));
    return S_OK;
  }

  // A navigation (the host's own, or one the page began): NavigationStarting, then the record.
  void begin_navigation(const std::wstring& uri, bool from_page) {
    if (closed) return;
    if (!sent_settings && !from_page) {
      sent_settings = true;
      JsonObject r = kind(L"settings");
      for (const auto& [name, value] : settings->values) with_bool(r, name.c_str(), value);
      record(r);
    }
    auto args = adopt(new NavigationArgs(uri));
    for (const auto& handler : std::vector(navigation_handlers)) handler->Invoke(this, args.Get());
    if (from_page) {
      JsonObject r = kind(L"navigation_result");
      with(r, L"uri", uri);
      record(with_bool(r, L"cancelled", args->cancel != FALSE));
    } else if (args->cancel != FALSE) {
      JsonObject r = kind(L"navigate_cancelled");
      record(with(r, L"uri", uri));
    } else {
      JsonObject r = kind(L"navigate");
      record(with(r, L"uri", uri));
    }
  }

  void raise_new_window(const std::wstring& uri) {
    if (closed) return;
    auto args = adopt(new NewWindowArgs(uri));
    for (const auto& handler : std::vector(new_window_handlers)) handler->Invoke(this, args.Get());
    JsonObject r = kind(L"new_window_result");
    with(r, L"uri", uri);
    record(with_bool(r, L"handled", args->handled != FALSE));
  }

  void raise_message(const std::wstring& source, const std::wstring& json, bool is_string) {
    if (closed) return;
    auto args = adopt(new MessageArgs(source, json, is_string));
    for (const auto& handler : std::vector(message_handlers)) handler->Invoke(this, args.Get());
  }

  void raise_failure(int failure) {
    if (closed) return;
    auto args = adopt(new FailedArgs(failure));
    ComPtr<View> keep(this);
    for (const auto& handler : std::vector(failed_handlers)) handler->Invoke(this, args.Get());
  }

  ComPtr<Settings> settings;
  // Closing lets go of the event handlers, as the browser does. What each Release leaves is the host's: a
  // handler it still counts after it registered it (a reference taken twice) shows as "left" above 0.
  void release_handlers() {
    release_all(L"NavigationStarting", navigation_handlers);
    release_all(L"NewWindowRequested", new_window_handlers);
    release_all(L"WebMessageReceived", message_handlers);
    release_all(L"ProcessFailed", failed_handlers);
  }

  std::vector<ComPtr<ICoreWebView2NavigationStartingEventHandler>> navigation_handlers;
  std::vector<ComPtr<ICoreWebView2NewWindowRequestedEventHandler>> new_window_handlers;
  std::vector<ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> message_handlers;
  std::vector<ComPtr<ICoreWebView2ProcessFailedEventHandler>> failed_handlers;
  bool closed = false;
  bool sent_settings = false;
  INT64 next_token = 1;

 private:
  template <typename Handler>
  static void release_all(const wchar_t* event, std::vector<ComPtr<Handler>>& list) {
    std::vector<ComPtr<Handler>> held;
    held.swap(list);
    for (ComPtr<Handler>& handler : held) {
      const ULONG left = handler.Detach()->Release();
      JsonObject r = kind(L"handler_release");
      with(r, L"event", std::wstring(event));
      record(with(r, L"left", static_cast<double>(left)));
    }
  }

  template <typename Handler>
  HRESULT add(const wchar_t* event, const char* step, Handler* handler, std::vector<ComPtr<Handler>>& list,
              EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    if (fails(step)) return fail_hr();
    list.emplace_back(handler);
    token->value = next_token++;
    JsonObject r = kind(L"handler");
    record(with(r, L"event", std::wstring(event)));
    return S_OK;
  }

  static SharedBuffer* find_buffer(ICoreWebView2SharedBuffer* buffer) {
    for (const auto& ours : g_buffers) {
      if (static_cast<ICoreWebView2SharedBuffer*>(ours.Get()) == buffer) return ours.Get();
    }
    return nullptr;
  }

  // So that the page always sees the bytes that the next message announces.
  static void send_changed_bytes() {
    if (!bridge_on()) return;
    for (const auto& buffer : g_buffers) {
      if (buffer->closed || buffer->bytes == buffer->last_sent) continue;
      buffer->last_sent = buffer->bytes;
      JsonObject r = kind(L"buffer_bytes");
      with(r, L"id", buffer->id);
      record(with(r, L"base64", olvo::to_utf16(base64(buffer->bytes))));
    }
  }
};

class Controller final : public Object<olvo::Chain<ICoreWebView2Controller2, ICoreWebView2Controller>> {
 public:
  Controller() : view(adopt(new View)) {}
  ~Controller() override {
    JsonObject r = kind(L"release");
    record(with(r, L"object", std::wstring(L"controller")));
  }

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (closed) return kClosed;
    JsonObject r = kind(L"visible");
    record(with_bool(r, L"value", visible != FALSE));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (closed) return kClosed;
    JsonObject r = kind(L"bounds");
    with(r, L"width", bounds.right - bounds.left);
    record(with(r, L"height", bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (closed) return S_OK;
    closed = true;
    view->closed = true;
    record(kind(L"close"));
    view->release_handlers();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (out == nullptr) return E_POINTER;
    if (closed) return kClosed;
    if (fails("get_CoreWebView2")) return fail_hr();
    *out = view.Get();
    view->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    JsonObject r = kind(L"background");
    record(with(r, L"alpha", color.A));
    return S_OK;
  }

  ComPtr<View> view;
  bool closed = false;
};

class Environment final : public Object<olvo::Chain<ICoreWebView2Environment12, ICoreWebView2Environment>> {
 public:
  ~Environment() override {
    JsonObject r = kind(L"release");
    record(with(r, L"object", std::wstring(L"environment")));
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_POINTER;
    if (fails("create_controller")) return fail_hr();
    JsonObject r = kind(L"create_controller");
    record(with_bool(r, L"parent_is_window", IsWindow(parent) != FALSE));
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    ComPtr<Environment> self(this);
    post_ui([keep, self] {
      if (fails("controller")) {
        keep->Invoke(fail_hr(), nullptr);
      } else if (fails("controller_null")) {
        keep->Invoke(S_OK, nullptr);
      } else {
        auto controller = adopt(new Controller);
        keep->Invoke(S_OK, controller.Get());
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSharedBuffer(UINT64 size, ICoreWebView2SharedBuffer** out) override {
    if (out == nullptr) return E_POINTER;
    if (fails("create_shared_buffer")) return fail_hr();
    auto buffer = adopt(new SharedBuffer(size));
    g_buffers.push_back(buffer);
    JsonObject r = kind(L"create_buffer");
    with(r, L"id", buffer->id);
    record(with(r, L"size", static_cast<double>(size)));
    *out = buffer.Get();
    buffer->AddRef();
    return S_OK;
  }
};

// A message from the harness (or a test), on the UI thread.
void handle_line(const std::string& line) {
  JsonObject message;
  if (!JsonObject::TryParse(olvo::to_utf16(line), message)) {
    record(kind(L"bad_line"));
    return;
  }
  const std::wstring what = message.GetNamedString(L"kind", L"");
  View* view = g_view;
  if (view == nullptr) {
    JsonObject r = kind(L"no_view");
    record(with(r, L"for", what));
    return;
  }
  ComPtr<View> keep(view);
  if (what == L"navigation_completed") {
    JsonObject r = kind(L"navigation_completed");
    record(with_bool(r, L"success", message.GetNamedBoolean(L"success", true)));
  } else if (what == L"message") {
    const std::wstring source =
        message.GetNamedString(L"source", std::wstring(L"https://olvo.example/index.html"));
    if (message.HasKey(L"json")) {
      // A value the page posted as JSON rather than as a string (a test's extension of the protocol).
      view->raise_message(source, message.GetNamedString(L"json"), false);
    } else {
      const std::wstring text = message.GetNamedString(L"text", L"");
      view->raise_message(source, JsonValue::CreateStringValue(text).Stringify(), true);
    }
  } else if (what == L"navigation_starting") {
    view->begin_navigation(message.GetNamedString(L"uri", L""), true);
  } else if (what == L"new_window") {
    view->raise_new_window(message.GetNamedString(L"uri", L""));
  } else if (what == L"process_failed") {
    view->raise_failure(static_cast<int>(message.GetNamedNumber(L"failure", 0)));
  } else {
    JsonObject r = kind(L"unknown_line");
    record(with(r, L"for", what));
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  try {
    load_config();
    JsonObject r = kind(L"create_environment");
    with_bool(r, L"browser_folder_given", browser_folder != nullptr);
    record(with(r, L"user_data_folder", text_of(user_data_folder)));
    {
      olvo::MutexLock lock(g_mutex);
      if (g_config.missing_runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (handler == nullptr) return E_POINTER;
    if (fails("create_environment")) return fail_hr();
    ensure_dispatcher();
    connect_bridge();
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
    post_ui([keep] {
      if (fails("environment")) {
        keep->Invoke(fail_hr(), nullptr);
      } else if (fails("environment_null")) {
        keep->Invoke(S_OK, nullptr);
      } else {
        auto environment = adopt(new Environment);
        keep->Invoke(S_OK, environment.Get());
      }
    });
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Test entry points, reached only by a test that loaded this stand-in itself.

// Replaces the configuration file's text (null: read the file again) and forgets the records so far.
__declspec(dllexport) void FakeWebView2_Configure(const char* config) {
  olvo::MutexLock lock(g_mutex);
  g_config_set_by_call = config != nullptr;
  g_config_text_by_call = config == nullptr ? "" : config;
  g_records.clear();
  if (FILE* f = _wfopen(beside_self(L"fake-webview2.log").c_str(), L"wb")) fclose(f);
}

// One harness-to-loader line, handled later on the UI thread as if it had come over the bridge.
__declspec(dllexport) void FakeWebView2_Inject(const char* line) {
  const std::string copy = line == nullptr ? "" : line;
  post_ui([copy] { handle_line(copy); });
}

// The records since the last FakeWebView2_Configure, one JSON object a line; valid until the next call.
__declspec(dllexport) const char* FakeWebView2_Records() {
  static std::string snapshot;
  olvo::MutexLock lock(g_mutex);
  snapshot = g_records;
  return snapshot.c_str();
}

}  // extern "C"
