// Request texts reach the server from app windows and from the page. The input is read as UTF-16 units, two
// bytes each, low byte first, as such texts arrive; olvo-helper's and olvo-app's servers both judge it.
#include <cstdlib>
#include <string>

#include "helper/link/app_server.h"
#include "shared/hex.h"

namespace {

using olvo::AppServer;
using olvo::json::JsonObject;
using olvo::json::JsonValueType;

void check(bool ok) {
  if (!ok) std::abort();
}

// A reply is one object with a valid id and either a result object or one of the error words.
void check_reply(const std::wstring& reply) {
  JsonObject object;
  check(JsonObject::TryParse(reply, object));
  check(object.Size() == 2);
  const double id = object.GetNamedNumber(L"id");
  check(id >= 1 && id <= 2147483647.0);
  if (object.HasKey(L"result")) {
    (void)object.GetNamedObject(L"result");
    return;
  }
  const std::wstring word = object.GetNamedString(L"error");
  check(word == olvo::kBadRequest || word == olvo::kUnknownMethod || word == olvo::kUnavailable ||
        word == olvo::kHelperUnavailable);
}

AppServer::Handlers helper_slots() {
  AppServer::Handlers h;
  h.app_state = [] { return JsonObject(); };
  h.pairing_start = [] {};
  h.pairing_cancel = [] {};
  h.phones_list = [] { return JsonObject(); };
  h.phones_remove = [](const std::wstring& pin) {
    check(pin.size() == 64 && olvo::is_lower_hex(pin));
    return true;
  };
  h.phone_set = [](std::uint16_t setting, std::uint16_t option) {
    check(setting >= 1 && setting <= 3 && option >= 1);
    return true;
  };
  h.preview_set = [](bool on) { return on; };
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }

  static AppServer helper(L"0.1", helper_slots());
  const AppServer::Answer answer = helper.accept(text);
  check(!(answer.reply && answer.later));
  if (answer.reply) check_reply(*answer.reply);
  if (answer.later) {
    const std::optional<std::wstring> finished = helper.finish(*answer.later);
    check(finished.has_value());
    check_reply(*finished);
  }
  // Answering at once gives what accepting and finishing gives.
  const std::optional<std::wstring> at_once = helper.handle(text);
  check(at_once.has_value() == (answer.reply || answer.later));

  // olvo-app hands on the text as it came, or answers it itself; never both.
  static std::wstring forwarded;
  static bool was_forwarded = false;
  static AppServer::Handlers app_slots = [] {
    AppServer::Handlers h;
    h.app_autostart = [] { return false; };
    h.app_set_autostart = [](bool) { return true; };
    h.preview_set = [](bool on) { return on; };
    h.forward = [](std::wstring_view request) {
      forwarded.assign(request);
      was_forwarded = true;
      return true;
    };
    return h;
  }();
  static AppServer app(L"0.1", app_slots);
  was_forwarded = false;
  const std::optional<std::wstring> app_reply = app.handle(text);
  if (was_forwarded) {
    check(!app_reply && forwarded == text);
    // What olvo-app hands on, olvo-helper answers.
    check(at_once.has_value());
  } else if (app_reply) {
    check_reply(*app_reply);
  }
  return 0;
}
