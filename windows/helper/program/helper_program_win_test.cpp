// olvo-helper.exe as a process, as the user and olvo-app meet it. This test program is built as olvo-app.exe
// in the helper's folder, beside a stand-in feeder as olvo-feeder.exe (testing/main_link_test_feeder.cpp):
// its windows of class "OlvoAppWindow" are the app windows that the helper serves. The RealFeeder tests run
// from a second folder that holds the real olvo-feeder. The helper and the feeder started are their test
// copies, which like this program keep to the registry room (windows/shared/testing/registry_room_win.cpp):
// the Run value and the paired phones written here are never the user's.
#include <windows.h>
// After windows.h, which they need.
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "helper/link/app_link_win.h"
#include "helper/link/exe_directory.h"
#include "helper/tray/helper_window_win.h"
#include "shared/feeder_events.h"
#include "shared/json.h"
#include "shared/text.h"
#include "shared/unique_handle.h"

namespace olvo::helper {
namespace {

namespace fs = std::filesystem;
using json::JsonObject;

fs::path folder() {
  return fs::path(exe_directory());
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_text(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// An event line as the feeder writes it, without its line feed.
std::string event_text(const events::Event& event) {
  std::string line = events::event_line(event);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Serves this thread's messages until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, DWORD bound_ms = 20000) {
  const ULONGLONG give_up = GetTickCount64() + bound_ms;
  while (!done()) {
    if (GetTickCount64() > give_up) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// Serves messages for a while: for what must not happen.
void pump_for(DWORD ms) {
  pump_until([] { return false; }, ms);
}

std::optional<DWORD> wait_exit(HANDLE process, DWORD bound_ms) {
  if (WaitForSingleObject(process, bound_ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

UniqueHandle start_program(const fs::path& program, const std::wstring& args) {
  std::wstring command = L"\"" + program.wstring() + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      program.parent_path().c_str(), &startup, &info)) {
    return UniqueHandle();
  }
  CloseHandle(info.hThread);
  return UniqueHandle(info.hProcess);
}

// One app window of this program on the test's thread: it keeps every text the helper delivers.
class AppWindow {
 public:
  AppWindow() {
    static const bool registered = [] {
      WNDCLASSEXW cls{};
      cls.cbSize = sizeof cls;
      cls.lpfnWndProc = &AppWindow::proc;
      cls.hInstance = GetModuleHandleW(nullptr);
      cls.lpszClassName = kAppWindowClass;
      return RegisterClassExW(&cls) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd_ = CreateWindowExW(0, kAppWindowClass, L"Olvo test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleW(nullptr), this);
    EXPECT_NE(hwnd_, nullptr);
  }
  ~AppWindow() { close(); }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  void close() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
  HWND hwnd() const { return hwnd_; }

  // Every text, in order of arrival, parsed.
  std::vector<JsonObject> texts;
  std::vector<std::wstring> raw;
  bool asked_to_close = false;
  // Runs inside WM_COPYDATA, after the text was kept: while the helper's send to this window waits.
  std::function<void()> on_text;

  bool subscribe(HWND helper) const { return send_copy_data(hwnd_, helper, CopyDataKind::subscribe, L""); }
  bool request(HWND helper, std::wstring_view text) const {
    return send_copy_data(hwnd_, helper, CopyDataKind::request, text);
  }
  bool wait_texts(std::size_t count, DWORD bound_ms = 20000) const {
    return pump_until([&] { return texts.size() >= count; }, bound_ms);
  }
  // The first text from index `from` on that satisfies `match`.
  std::optional<JsonObject> find(const std::function<bool(const JsonObject&)>& match,
                                 std::size_t from = 0) const {
    for (std::size_t i = from; i < texts.size(); ++i) {
      if (match(texts[i])) return texts[i];
    }
    return std::nullopt;
  }
  std::optional<JsonObject> await(const std::function<bool(const JsonObject&)>& match,
                                  DWORD bound_ms = 20000) {
    std::optional<JsonObject> found;
    pump_until([&] { return (found = find(match)).has_value(); }, bound_ms);
    return found;
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<AppWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_COPYDATA) {
      std::wstring text;
      if (!read_copy_data(reinterpret_cast<const COPYDATASTRUCT*>(lparam), CopyDataKind::to_app, text))
        return 0;
      JsonObject parsed;
      if (!JsonObject::TryParse(text, parsed)) return 0;
      self->raw.push_back(text);
      self->texts.push_back(parsed);
      if (self->on_text) self->on_text();
      return 1;
    }
    if (self != nullptr && message == WM_CLOSE) {
      self->asked_to_close = true;
      self->close();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HWND hwnd_ = nullptr;
};

bool is_event(const JsonObject& text, std::wstring_view name) {
  return text.HasKey(L"event") && text.GetNamedValue(L"event").ValueType() == json::JsonValueType::String &&
         text.GetNamedString(L"event") == name;
}

bool is_log_line(const JsonObject& text, std::wstring_view line) {
  return is_event(text, L"log") && text.GetNamedObject(L"data").GetNamedString(L"line", L"") == line;
}

bool is_reply(const JsonObject& text, double id) {
  return text.HasKey(L"id") && text.GetNamedValue(L"id").ValueType() == json::JsonValueType::Number &&
         text.GetNamedNumber(L"id") == id;
}

bool log_has(const JsonObject& state, std::wstring_view line) {
  if (!state.GetNamedObject(L"data").HasKey(L"log")) return false;
  const json::JsonArray log = state.GetNamedObject(L"data").GetNamedArray(L"log");
  for (std::uint32_t i = 0; i < log.Size(); ++i) {
    if (log.GetAt(i).GetString() == line) return true;
  }
  return false;
}

// Plays the shell's notification area: Wine's Shell_NotifyIconW hands each call to the window of class
// "Shell_TrayWnd" as WM_COPYDATA whose dwData is the NIM_ code and whose data begins with the icon's window
// (32 bits), its id, the flags and the callback message. The 128-character tooltip follows at once up to Wine
// 9; Wine 10 puts the icon bitmap's description (width, height, planes, bits per pixel) in between.
class FakeTray {
 public:
  struct Call {
    DWORD what;
    UINT id;
    UINT flags;
    std::wstring tip;
  };

  FakeTray() {
    static const bool registered = [] {
      WNDCLASSEXW cls{};
      cls.cbSize = sizeof cls;
      cls.lpfnWndProc = &FakeTray::proc;
      cls.hInstance = GetModuleHandleW(nullptr);
      cls.lpszClassName = L"Shell_TrayWnd";
      return RegisterClassExW(&cls) != 0;
    }();
    EXPECT_TRUE(registered);
    // Topmost, so that the helper's FindWindowW finds this one before Wine's own.
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 1, 1,
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
    EXPECT_NE(hwnd_, nullptr);
  }
  ~FakeTray() { DestroyWindow(hwnd_); }

  std::vector<Call> calls;

  // The tooltip as the shell would show it after every call so far; empty when the icon is not there.
  std::optional<std::wstring> shown_tip() const {
    std::optional<std::wstring> tip;
    for (const Call& call : calls) {
      if (call.what == NIM_ADD) tip = (call.flags & NIF_TIP) ? call.tip : L"";
      if (call.what == NIM_MODIFY && tip && (call.flags & NIF_TIP)) tip = call.tip;
      if (call.what == NIM_DELETE) tip.reset();
    }
    return tip;
  }
  std::size_t count(DWORD what) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.what == what; }));
  }

 private:
  struct Head {
    LONG window;
    UINT id;
    UINT flags;
    UINT callback;
  };
  struct IconBlock {
    UINT width;
    UINT height;
    UINT planes;
    UINT bits;
  };
  static constexpr std::size_t kTipChars = 128;

  // Whether the bytes after the head are Wine 10's icon block: four small numbers (all zero without an icon),
  // where an older Wine's tooltip text ("Olvo: ...") reads as large ones.
  static bool has_icon_block(const BYTE* after_head) {
    IconBlock block{};
    memcpy(&block, after_head, sizeof block);
    return block.width <= 256 && block.height <= 256 && block.planes <= 1 && block.bits <= 32;
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<FakeTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      const auto* bytes = static_cast<const BYTE*>(data->lpData);
      if (data->cbData < sizeof(Head) + sizeof(IconBlock) + kTipChars * sizeof(WCHAR)) return FALSE;
      Head head{};
      memcpy(&head, bytes, sizeof head);
      const BYTE* tip_bytes = bytes + sizeof head;
      if (has_icon_block(tip_bytes)) tip_bytes += sizeof(IconBlock);
      WCHAR tip[kTipChars] = {};
      memcpy(tip, tip_bytes, sizeof tip);
      tip[kTipChars - 1] = L'\0';
      self->calls.push_back({static_cast<DWORD>(data->dwData), head.id, head.flags, tip});
      return TRUE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HWND hwnd_ = nullptr;
};

class HelperProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"feeder.commands", L"feeder.startup", L"feeder.control"}) {
      fs::remove(folder() / name);
    }
  }
  void TearDown() override {
    if (!helper_) return;
    if (!wait_exit(helper_.get(), 0)) {
      if (helper_window_ != nullptr) PostMessageW(helper_window_, WM_CLOSE, 0, 0);
      if (!wait_exit(helper_.get(), 10000)) TerminateProcess(helper_.get(), 99);
    }
  }

  // Starts olvo-helper.exe of this folder, the stand-in feeder first carrying out `startup`, and waits for
  // its window and its feeder's first words.
  void start_helper(const std::vector<std::string>& startup = {}) {
    std::ofstream file(folder() / "feeder.startup", std::ios::binary);
    for (const std::string& line : startup) file << line << "\n";
    file.close();
    helper_ = start_program(folder() / L"olvo-helper.exe", L"");
    ASSERT_TRUE(helper_) << GetLastError();
    const DWORD pid = GetProcessId(helper_.get());
    ASSERT_TRUE(pump_until([&] {
      HWND found = nullptr;
      while ((found = FindWindowExW(nullptr, found, kHelperWindowClass, nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(found, &owner);
        if (owner == pid) break;
      }
      helper_window_ = found;
      return found != nullptr;
    })) << "the helper's window never came";
    ASSERT_TRUE(pump_until([&] { return !feeder_starts().empty(); })) << "the helper started no feeder";
  }

  std::vector<std::string> feeder_commands() const { return read_lines(folder() / "feeder.commands"); }
  // The "start PID ARGS" lines of the stand-in feeder.
  std::vector<std::string> feeder_starts() const {
    std::vector<std::string> starts;
    for (const std::string& line : feeder_commands()) {
      if (line.rfind("start ", 0) == 0) starts.push_back(line);
    }
    return starts;
  }
  DWORD feeder_pid(std::size_t start = 0) const {
    const std::string line = feeder_starts().at(start);
    return static_cast<DWORD>(std::stoul(line.substr(6)));
  }
  // True once the feeder of `pid` received `command`.
  bool feeder_got(DWORD pid, const std::string& command) const {
    return contains_line(feeder_commands(), std::to_string(pid) + " " + command);
  }
  // Makes the running stand-in feeder carry out one line (say TEXT, exit N, ignore-quit).
  void feeder_do(const std::string& line) const {
    std::ofstream(folder() / "feeder.control", std::ios::binary | std::ios::app) << line << "\n";
  }

  // A subscribed app window whose subscription answer has come; the feeder's greeting is in its log.
  void subscribe_after_greeting(AppWindow& app) {
    ASSERT_TRUE(app.subscribe(helper_window_));
    ASSERT_TRUE(app.wait_texts(2));
    if (!log_has(app.texts[0], L"args --tls --events")) {
      ASSERT_TRUE(app.await([](const JsonObject& t) { return is_log_line(t, L"args --tls --events"); }));
    }
  }

  UniqueHandle helper_;
  HWND helper_window_ = nullptr;
};

TEST(HelperCommandLine, LogOnTextsAndUsage) {
  const fs::path helper = folder() / L"olvo-helper.exe";
  const auto run = [&](const std::wstring& args) -> std::optional<DWORD> {
    const UniqueHandle process = start_program(helper, args);
    if (!process) return std::nullopt;
    return wait_exit(process.get(), 20000);
  };
  const auto run_value = [] {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof data;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Olvo",
                     RRF_RT_REG_SZ, nullptr, data, &bytes);
    return status == ERROR_SUCCESS ? std::optional<std::wstring>(data) : std::nullopt;
  };

  EXPECT_EQ(run(L"--autostart on"), 0u);
  EXPECT_EQ(run_value(), L"\"" + (folder() / L"olvo-helper.exe").wstring() + L"\"");
  EXPECT_EQ(run(L"--autostart off"), 0u);
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_EQ(run(L"--autostart off"), 0u) << "deleting a value that is not there";
  for (const wchar_t* args : {L"--autostart", L"--autostart on ", L"--Autostart on", L"-autostart on",
                              L"--tls", L"--autostart onn"}) {
    EXPECT_EQ(run(args), 64u) << testing::PrintToString(std::wstring(args));
  }
  EXPECT_EQ(run_value(), std::nullopt) << "a wrong command line writes nothing";
}

TEST_F(HelperProgram, ASecondStartLeavesTheFirstAlone) {
  start_helper();
  const UniqueHandle second = start_program(folder() / L"olvo-helper.exe", L"");
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(second.get(), 20000), 0u);
  EXPECT_FALSE(wait_exit(helper_.get(), 0)) << "the first helper still runs";
  EXPECT_TRUE(IsWindow(helper_window_));
  EXPECT_EQ(feeder_starts().size(), 1u) << "the second start started no feeder";
}

TEST_F(HelperProgram, ASubscriberGetsTheStateWithItsLogThenThePhones) {
  start_helper();
  AppWindow app;
  subscribe_after_greeting(app);
  const std::size_t before = app.texts.size();
  // Subscribing again is answered again, now with the greeting in the log.
  ASSERT_TRUE(app.subscribe(helper_window_));
  ASSERT_TRUE(app.wait_texts(before + 2));
  const JsonObject& state = app.texts[before];
  const JsonObject& phones = app.texts[before + 1];
  ASSERT_TRUE(is_event(state, L"state")) << to_utf8(app.raw[before]);
  EXPECT_TRUE(log_has(state, L"args --tls --events"));
  EXPECT_TRUE(log_has(state, L"pid " + std::to_wstring(feeder_pid())));
  EXPECT_EQ(state.GetNamedObject(L"data").GetNamedValue(L"status").ValueType(), json::JsonValueType::String);
  ASSERT_TRUE(is_event(phones, L"phones")) << to_utf8(app.raw[before + 1]);
  EXPECT_EQ(phones.GetNamedObject(L"data").GetNamedValue(L"phones").ValueType(), json::JsonValueType::Array);

  // Pushed events follow: a plain line as "log", an event line as a "state" without "log".
  feeder_do("say hello from the feeder");
  feeder_do("say " + event_text(events::Searching{}));
  ASSERT_TRUE(app.await([](const JsonObject& t) { return is_log_line(t, L"hello from the feeder"); }));
  const auto searching = app.await([](const JsonObject& t) {
    return is_event(t, L"state") && t.GetNamedObject(L"data").GetNamedString(L"status") == L"searching";
  });
  ASSERT_TRUE(searching);
  EXPECT_FALSE(searching->GetNamedObject(L"data").HasKey(L"log"));
}

TEST_F(HelperProgram, RequestsAreAnsweredAndABadTextIsNot) {
  start_helper();
  AppWindow app;
  struct Case {
    const wchar_t* request;
    const wchar_t* reply;  // nothing: no reply at all
  };
  const Case cases[] = {
      {LR"({"id":1,"method":"app.info"})", LR"({"id":1,"result":{"version":"0.1"}})"},
      {LR"(not json)", nullptr},
      {LR"({"id":0,"method":"app.info"})", nullptr},
      {LR"({"id":2,"method":"app.autostart"})", LR"({"id":2,"error":"unavailable"})"},
      {LR"({"id":3,"method":"phone.set","params":{"setting":4,"option":1}})",
       LR"({"id":3,"error":"bad_request"})"},
      {LR"({"id":4,"method":"no.such"})", LR"({"id":4,"error":"unknown_method"})"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(app.request(helper_window_, c.request)) << "a request is taken even when it gets no reply";
  }
  // The replies come in order; the last request's reply ends the wait.
  ASSERT_TRUE(app.request(helper_window_, LR"({"id":9,"method":"app.info"})"));
  ASSERT_TRUE(app.await([](const JsonObject& t) { return is_reply(t, 9); }));
  std::vector<std::wstring> expected;
  for (const Case& c : cases) {
    if (c.reply != nullptr) expected.push_back(c.reply);
  }
  expected.push_back(LR"({"id":9,"result":{"version":"0.1"}})");
  std::vector<std::wstring> replies;
  for (std::size_t i = 0; i < app.texts.size(); ++i) {
    if (!app.texts[i].HasKey(L"event")) replies.push_back(app.raw[i]);
  }
  ASSERT_EQ(replies.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(JsonObject::Parse(replies[i]).Stringify(), JsonObject::Parse(expected[i]).Stringify()) << i;
  }

  // "app.state" answers with the state and its log.
  ASSERT_TRUE(app.request(helper_window_, LR"({"id":10,"method":"app.state"})"));
  const auto state = app.await([](const JsonObject& t) { return is_reply(t, 10); });
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->GetNamedObject(L"result").HasKey(L"log"));
}

TEST_F(HelperProgram, ThePreviewGoesOffWhenTheLastWindowHasClosed) {
  start_helper();
  const DWORD feeder = feeder_pid();
  AppWindow app;
  ASSERT_TRUE(app.subscribe(helper_window_));
  ASSERT_TRUE(app.request(helper_window_, LR"({"id":1,"method":"preview.set","params":{"on":true}})"));
  const auto reply = app.await([](const JsonObject& t) { return is_reply(t, 1); });
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->GetNamedObject(L"result").GetNamedBoolean(L"on"));
  ASSERT_TRUE(pump_until([&] { return feeder_got(feeder, "preview 1"); }));

  app.close();
  // The next text the helper sends finds the window gone.
  feeder_do("say anyone there?");
  EXPECT_TRUE(pump_until([&] { return feeder_got(feeder, "preview 0"); })) << "the preview stayed on";
}

TEST_F(HelperProgram, PhonesRemoveIsAnsweredInTimeWhileTheFeederIgnoresQuit) {
  start_helper({"ignore-quit"});
  const DWORD feeder = feeder_pid();
  AppWindow app;
  ASSERT_TRUE(app.subscribe(helper_window_));
  const std::wstring pin(64, L'c');
  const ULONGLONG sent = GetTickCount64();
  ASSERT_TRUE(app.request(helper_window_,
                          LR"({"id":5,"method":"phones.remove","params":{"pin":")" + pin + LR"("}})"));
  EXPECT_LT(GetTickCount64() - sent, 400u) << "the request held up the app window's send";
  const auto reply = app.await([](const JsonObject& t) { return is_reply(t, 5); }, 10000);
  ASSERT_TRUE(reply) << "no reply";
  EXPECT_TRUE(reply->GetNamedObject(L"result").GetNamedBoolean(L"removed"));
  // The feeder had its second before it was ended, and a new one runs.
  EXPECT_TRUE(feeder_got(feeder, "quit unpaired " + std::string(64, 'c')));
  ASSERT_TRUE(pump_until([&] { return feeder_starts().size() == 2; }));
  // Exactly one reply: a second one would have come with the first feeder's end or the new one's start, so
  // before a line that the new feeder says and a request sent after it.
  feeder_do("say after the removal");
  ASSERT_TRUE(app.await([](const JsonObject& t) { return is_log_line(t, L"after the removal"); }));
  ASSERT_TRUE(app.request(helper_window_, LR"({"id":6,"method":"app.info"})"));
  ASSERT_TRUE(app.await([](const JsonObject& t) { return is_reply(t, 6); }));
  EXPECT_EQ(
      std::count_if(app.texts.begin(), app.texts.end(), [](const JsonObject& t) { return is_reply(t, 5); }),
      1);
}

TEST_F(HelperProgram, TheNinthWindowIsRefusedUntilAWindowCloses) {
  start_helper();
  std::vector<std::unique_ptr<AppWindow>> apps;
  for (int i = 0; i < 8; ++i) {
    apps.push_back(std::make_unique<AppWindow>());
    ASSERT_TRUE(apps.back()->subscribe(helper_window_)) << "window " << i + 1;
  }
  AppWindow ninth;
  EXPECT_FALSE(ninth.subscribe(helper_window_));
  // A state for the refused window would go out before the next broadcast reaches the eight.
  feeder_do("say after the refusal");
  for (const auto& app : apps) {
    EXPECT_TRUE(app->await([](const JsonObject& t) { return is_log_line(t, L"after the refusal"); }));
    EXPECT_GE(app->texts.size(), 2u);
  }
  EXPECT_TRUE(ninth.texts.empty()) << "a refused window gets no state";

  // Closed while the helper has nothing to send: its place is free at once.
  apps[3]->close();
  EXPECT_TRUE(ninth.subscribe(helper_window_));
  ASSERT_TRUE(ninth.wait_texts(2));
  EXPECT_TRUE(is_event(ninth.texts[0], L"state"));
}

TEST_F(HelperProgram, CrossingSendsLoseNothing) {
  start_helper();
  AppWindow app;
  // On the helper's first text this window sends back at once, while the helper's send to it still waits:
  // each side must serve the other's message during its own send.
  bool crossed = false;
  ULONGLONG crossing_ms = 0;
  app.on_text = [&] {
    if (app.texts.size() != 1) return;
    const ULONGLONG started = GetTickCount64();
    crossed =
        app.subscribe(helper_window_) && app.request(helper_window_, LR"({"id":8,"method":"app.info"})");
    crossing_ms = GetTickCount64() - started;
  };
  ASSERT_TRUE(app.subscribe(helper_window_));
  // The first answer (state, phones) and the one to the crossing subscribe.
  ASSERT_TRUE(app.wait_texts(4));
  EXPECT_TRUE(crossed) << "the send that crossed the helper's was refused or timed out";
  EXPECT_LT(crossing_ms, 400u);
  EXPECT_TRUE(is_event(app.texts[0], L"state"));
  EXPECT_TRUE(is_event(app.texts[1], L"phones")) << "the helper's send that was crossed got through too";
  EXPECT_TRUE(is_event(app.texts[2], L"state"));
  EXPECT_TRUE(is_event(app.texts[3], L"phones"));
  EXPECT_TRUE(app.await([](const JsonObject& t) { return is_reply(t, 8); }))
      << "the crossing request's reply";
}

TEST_F(HelperProgram, QuitClosesTheWindowsStopsTheFeederAndRemovesTheIcon) {
  FakeTray tray;
  start_helper();
  AppWindow first;
  AppWindow second;
  ASSERT_TRUE(first.subscribe(helper_window_));
  ASSERT_TRUE(second.subscribe(helper_window_));
  ASSERT_TRUE(first.wait_texts(2));
  ASSERT_TRUE(second.wait_texts(2));
  const DWORD feeder = feeder_pid();
  const UniqueHandle feeder_process(OpenProcess(SYNCHRONIZE, FALSE, feeder));
  ASSERT_TRUE(feeder_process);
  ASSERT_TRUE(pump_until([&] { return tray.shown_tip().has_value(); })) << "the icon never came";

  // WM_CLOSE from another program is the tray's "Quit".
  PostMessageW(helper_window_, WM_CLOSE, 0, 0);
  std::optional<DWORD> code;
  ASSERT_TRUE(pump_until([&] { return (code = wait_exit(helper_.get(), 0)).has_value(); }));
  EXPECT_EQ(code, 0u);
  pump_for(200);
  EXPECT_TRUE(first.asked_to_close);
  EXPECT_TRUE(second.asked_to_close);
  EXPECT_TRUE(feeder_got(feeder, "quit"));
  EXPECT_EQ(WaitForSingleObject(feeder_process.get(), 5000), WAIT_OBJECT_0)
      << "the feeder outlived the helper";
  EXPECT_EQ(tray.count(NIM_DELETE), 1u);
  EXPECT_EQ(tray.shown_tip(), std::nullopt) << "the icon is gone";
}

TEST_F(HelperProgram, AFeederThatIgnoresQuitIsEndedOnQuit) {
  start_helper({"ignore-quit"});
  const UniqueHandle feeder_process(OpenProcess(SYNCHRONIZE, FALSE, feeder_pid()));
  ASSERT_TRUE(feeder_process);
  PostMessageW(helper_window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(wait_exit(helper_.get(), 10000), 0u);
  EXPECT_TRUE(feeder_got(feeder_pid(), "quit"));
  EXPECT_EQ(WaitForSingleObject(feeder_process.get(), 5000), WAIT_OBJECT_0);
}

// The tray menu on a right click, at the anchor point, chosen with the keyboard: the second item quits.
TEST_F(HelperProgram, TheTrayMenuOpensOrQuits) {
  FakeTray tray;
  start_helper();
  const DWORD helper_pid = GetProcessId(helper_.get());
  PostMessageW(helper_window_, kTrayCallbackMessage, MAKEWPARAM(40, 30),
               MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
  HWND menu_window = nullptr;
  ASSERT_TRUE(pump_until([&] {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, L"#32768", nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(found, &owner);
      if (owner == helper_pid && IsWindowVisible(found)) break;
    }
    menu_window = found;
    return found != nullptr;
  })) << "no menu came up";
  // Wine keeps a menu's items to its own process, so only the window is looked at here.
  RECT where{};
  GetWindowRect(menu_window, &where);
  EXPECT_EQ(where.left, 40);
  EXPECT_EQ(where.top, 30);

  for (const int key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
    PostMessageW(menu_window, WM_KEYDOWN, static_cast<WPARAM>(key), 0);
    PostMessageW(menu_window, WM_KEYUP, static_cast<WPARAM>(key), 0);
  }
  std::optional<DWORD> code;
  ASSERT_TRUE(pump_until([&] { return (code = wait_exit(helper_.get(), 0)).has_value(); }));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(tray.count(NIM_DELETE), 1u);
}

TEST_F(HelperProgram, TaskbarCreatedBringsTheIconBackWithTheCurrentStatus) {
  FakeTray tray;
  start_helper();
  ASSERT_TRUE(pump_until([&] { return tray.count(NIM_ADD) == 1; })) << "the icon never came";
  EXPECT_EQ(tray.calls[0].id, kTrayIconId);
  feeder_do("say " + event_text(events::Searching{}));
  ASSERT_TRUE(pump_until([&] { return tray.shown_tip() == L"Olvo: looking for your iPhone"; }))
      << (tray.shown_tip() ? to_utf8(*tray.shown_tip()) : "no icon");

  // Explorer restarted: its new taskbar lost every icon.
  tray.calls.clear();
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  PostMessageW(helper_window_, taskbar_created, 0, 0);
  ASSERT_TRUE(pump_until([&] { return tray.count(NIM_ADD) == 1 && tray.count(NIM_MODIFY) >= 1; }));
  EXPECT_EQ(tray.shown_tip(), L"Olvo: looking for your iPhone") << "the current status, not \"starting\"";
  EXPECT_EQ(tray.count(NIM_SETVERSION), 1u);
}

TEST_F(HelperProgram, OpenFrontsTheAppWindowOfThisFolder) {
  start_helper();
  AppWindow app;
  ASSERT_FALSE(IsWindowVisible(app.hwnd()));
  // A left click on the icon.
  PostMessageW(helper_window_, kTrayCallbackMessage, 0, MAKELPARAM(NIN_SELECT, kTrayIconId));
  EXPECT_TRUE(pump_until([&] { return IsWindowVisible(app.hwnd()) != 0; }));
}

TEST_F(HelperProgram, ADeadWindowIsUnsubscribedAtTheNextBroadcast) {
  start_helper();
  AppWindow leaving;
  AppWindow staying;
  subscribe_after_greeting(leaving);
  ASSERT_TRUE(staying.subscribe(helper_window_));
  leaving.close();
  feeder_do("say one");
  ASSERT_TRUE(staying.await([](const JsonObject& t) { return is_log_line(t, L"one"); }));
  // Eight more windows fit: the closed one holds no place any more.
  std::vector<std::unique_ptr<AppWindow>> more;
  for (int i = 0; i < 7; ++i) {
    more.push_back(std::make_unique<AppWindow>());
    EXPECT_TRUE(more.back()->subscribe(helper_window_));
  }
  AppWindow ninth;
  EXPECT_FALSE(ninth.subscribe(helper_window_));
}

// This program copied into another folder: its window of the right class and the right file name is still
// not olvo-app from the helper's folder. Run only as that copy (see below).
TEST(ForeignApp, DISABLED_IsRefused) {
  const HWND helper = FindWindowW(kHelperWindowClass, nullptr);
  ASSERT_NE(helper, nullptr);
  AppWindow app;
  EXPECT_FALSE(app.subscribe(helper));
  EXPECT_FALSE(app.request(helper, L"{\"id\":1,\"method\":\"app.info\"}"));
  pump_for(500);
  EXPECT_TRUE(app.texts.empty());
}

TEST_F(HelperProgram, AnAppWindowOfAnotherFolderIsRefused) {
  start_helper();
  const fs::path other = folder() / L"other";
  fs::create_directories(other);
  ASSERT_TRUE(CopyFileW((folder() / L"olvo-app.exe").c_str(), (other / L"olvo-app.exe").c_str(), FALSE));
  // Its exit code alone would pass a filter that matched nothing: its report must show the one case, passed.
  const fs::path report = other / L"report.json";
  fs::remove(report);
  const UniqueHandle copy =
      start_program(other / L"olvo-app.exe",
                    L"--gtest_also_run_disabled_tests "
                    L"--gtest_filter=ForeignApp.DISABLED_IsRefused --gtest_output=json:\"" +
                        report.wstring() + L"\"");
  ASSERT_TRUE(copy);
  EXPECT_EQ(wait_exit(copy.get(), 30000), 0u) << "the copy in another folder was served";
  JsonObject result;
  ASSERT_TRUE(JsonObject::TryParse(to_utf16(read_text(report)), result)) << read_text(report);
  EXPECT_EQ(result.GetNamedNumber(L"failures"), 0.0);
  const json::JsonArray suites = result.GetNamedArray(L"testsuites");
  ASSERT_EQ(suites.Size(), 1u);
  const json::JsonArray cases = suites.GetAt(0).GetObject().GetNamedArray(L"testsuite");
  ASSERT_EQ(cases.Size(), 1u);
  const JsonObject only = cases.GetAt(0).GetObject();
  EXPECT_EQ(only.GetNamedString(L"name"), L"DISABLED_IsRefused");
  EXPECT_EQ(only.GetNamedString(L"status"), L"RUN");
  EXPECT_EQ(only.GetNamedString(L"result"), L"COMPLETED") << "the case ran to its end";
}

// Picks the language in which this thread's LoadStringW looks first: Windows goes by the thread's UI
// language, Wine by the thread's locale.
void use_language(LANGID language) {
  SetThreadUILanguage(language);
  SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
}

// The string tables, read as the helper reads them (this program carries the same resources).
TEST(HelperStrings, EnglishAndTurkish) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const LANGID before = GetThreadUILanguage();
  const LCID locale_before = GetThreadLocale();
  struct Case {
    LANGID language;
    int id;
    const wchar_t* text;
  };
  const LANGID en = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  const LANGID tr = MAKELANGID(LANG_TURKISH, SUBLANG_TURKISH_TURKEY);
  const Case cases[] = {
      {en, 101, L"Open Olvo"},
      {en, 102, L"Quit Olvo"},
      {en, 110, L"starting"},
      {en, 115, L"your iPhone doesn't recognise this PC"},
      {en, 119, L"ready"},
      {tr, 101, L"Olvo'i a\u00e7"},
      {tr, 102, L"Olvo'ten \u00e7\u0131k"},
      {tr, 110, L"ba\u015flat\u0131l\u0131yor"},
      {tr, 114, L"kamera yay\u0131nda"},
      {tr, 119, L"haz\u0131r"},
  };
  for (const Case& c : cases) {
    use_language(c.language);
    EXPECT_EQ(load_string(instance, static_cast<UINT>(c.id)), c.text) << c.language << " " << c.id;
  }
  use_language(en);
  EXPECT_EQ(tray_text(instance, 119), L"Olvo: ready");
  use_language(tr);
  EXPECT_EQ(tray_text(instance, 116),
            L"Olvo: ba\u015fka bir yard\u0131mc\u0131 \u00e7al\u0131\u015f\u0131yor");
  SetThreadUILanguage(before);
  SetThreadLocale(locale_before);
}

// With the real olvo-feeder beside the helper (the second test folder). Under Wine the feeder cannot run a
// session (no hardware decoder, no TLS 1.3, no ECDSA keys): with a phone paired it ends at start-up with an
// error, and the helper restarts it after its delay, again and again.
class RealFeeder : public HelperProgram {
 protected:
  static constexpr wchar_t kPhones[] = L"Software\\Olvo\\PairedPhones";
  static constexpr wchar_t kPin[] = L"5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

  void SetUp() override {
    ASSERT_TRUE(fs::exists(folder() / L"olvo-feeder.exe"));
    const wchar_t name[] = L"Test phone";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPhones, kPin, REG_SZ, name, sizeof name), ERROR_SUCCESS);
    wchar_t* local = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local), S_OK);
    log_path_ = fs::path(local) / L"Olvo" / L"logs" / L"helper.log";
    CoTaskMemFree(local);
    log_start_ = read_text(log_path_).size();
  }
  void TearDown() override {
    HelperProgram::TearDown();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPhones, kPin);
  }

  // The helper's log lines written since the test began, as (milliseconds into the month, text).
  std::vector<std::pair<long long, std::string>> log_lines() const {
    std::vector<std::pair<long long, std::string>> lines;
    const std::string all = read_text(log_path_);
    std::istringstream text(all.size() > log_start_ ? all.substr(log_start_) : std::string());
    for (std::string line; std::getline(text, line);) {
      if (line.size() < 24) continue;
      const long long day = std::stoll(line.substr(8, 2));
      const long long ms =
          ((day * 24 + std::stoll(line.substr(11, 2))) * 60 + std::stoll(line.substr(14, 2))) * 60000 +
          std::stoll(line.substr(17, 2)) * 1000 + std::stoll(line.substr(20, 3));
      lines.emplace_back(ms, line.substr(24));
    }
    return lines;
  }
  std::size_t log_count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : log_lines()) n += line.second.rfind(prefix, 0) == 0 ? 1u : 0u;
    return n;
  }

  // The processes of olvo-feeder.exe that the helper started.
  std::vector<DWORD> feeders_of(DWORD helper) const {
    std::vector<DWORD> found;
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      if (entry.th32ParentProcessID == helper && _wcsicmp(entry.szExeFile, L"olvo-feeder.exe") == 0) {
        found.push_back(entry.th32ProcessID);
      }
    }
    return found;
  }

  fs::path log_path_;
  std::size_t log_start_ = 0;
};

TEST_F(RealFeeder, IsStartedRestartedAfterItsDelayAndStoppedOnQuit) {
  helper_ = start_program(folder() / L"olvo-helper.exe", L"");
  ASSERT_TRUE(helper_);
  ASSERT_TRUE(
      pump_until([&] { return (helper_window_ = FindWindowW(kHelperWindowClass, nullptr)) != nullptr; }));
  AppWindow app;
  ASSERT_TRUE(app.subscribe(helper_window_));

  // Two ends and the third start.
  ASSERT_TRUE(pump_until([&] { return log_count("-- feeder started (--tls)") >= 3; }, 60000))
      << "starts: " << log_count("-- feeder started") << ", ends: " << log_count("-- feeder exited");
  const auto lines = log_lines();
  std::vector<long long> exits;
  std::vector<long long> starts;
  std::string last_words;
  std::string previous;
  for (const auto& [ms, text] : lines) {
    if (text.rfind("-- feeder exited with code ", 0) == 0) {
      exits.push_back(ms);
      if (last_words.empty()) last_words = previous;
      EXPECT_EQ(text, "-- feeder exited with code 1") << "an error at start-up";
    }
    if (text.rfind("-- feeder started (--tls)", 0) == 0) starts.push_back(ms);
    previous = text;
  }
  ASSERT_GE(exits.size(), 2u);
  ASSERT_GE(starts.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    const long long delay = starts[i + 1] - exits[i];
    EXPECT_GE(delay, 1900) << "restart " << i + 1 << " came too soon";
    EXPECT_LE(delay, 6000) << "restart " << i + 1 << " came too late";
  }

  // The app window saw the feeder's last words before its end, and the end as the status "stopped".
  ASSERT_FALSE(last_words.empty());
  EXPECT_TRUE(app.find([&](const JsonObject& t) { return is_log_line(t, to_utf16(last_words)); }))
      << "the app window never saw: " << last_words;
  EXPECT_TRUE(app.find([](const JsonObject& t) {
    return is_event(t, L"state") && t.GetNamedObject(L"data").GetNamedString(L"status") == L"stopped";
  }));

  // Quit while a feeder runs: it is told to quit and is gone with the helper.
  const DWORD helper_pid = GetProcessId(helper_.get());
  const std::size_t started = log_count("-- feeder started (--tls)");
  ASSERT_TRUE(pump_until([&] { return log_count("-- feeder started (--tls)") > started; }, 20000));
  const std::vector<DWORD> running = feeders_of(helper_pid);
  const std::size_t exits_before = log_count("-- feeder exited");
  PostMessageW(helper_window_, WM_CLOSE, 0, 0);
  std::optional<DWORD> code;
  ASSERT_TRUE(pump_until([&] { return (code = wait_exit(helper_.get(), 0)).has_value(); }));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(app.asked_to_close);
  const auto after = log_lines();
  const bool stopped =
      std::any_of(after.begin(), after.end(), [](const auto& l) { return l.second == "-- feeder stopped"; });
  // It may have ended on its own just before.
  const bool ended_itself = log_count("-- feeder exited") > exits_before;
  EXPECT_TRUE(stopped || ended_itself) << "the running feeder was neither stopped nor seen to end";
  for (const DWORD pid : running) {
    const UniqueHandle feeder(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (feeder) {
      EXPECT_EQ(WaitForSingleObject(feeder.get(), 5000), WAIT_OBJECT_0) << "feeder " << pid;
    }
  }
}

}  // namespace
}  // namespace olvo::helper
