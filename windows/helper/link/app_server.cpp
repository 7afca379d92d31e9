/*
 * Turns one JSON request text into at most one reply text. dispatch does the checking in a fixed
 * order: size, JSON, id, member names, method, parameters. It then answers from a slot, hands the
 * text to `forward`, or returns a Pending for the three methods that may take long. handle runs
 * such a Pending at once, while accept gives it to the owner, who later passes it to finish; both
 * ways end in run. The three public entry points catch everything, so the code below them may
 * throw freely.
 */
#include "helper/link/app_server.h"

#include <array>
#include <cmath>
#include <utility>

#include "shared/hex.h"

namespace olvo {
namespace {

using json::JsonObject;
using json::JsonValue;
using json::JsonValueType;

constexpr double kMaxId = 2147483647.0;
constexpr std::size_t kPinUnits = 64;

enum class Method {
  app_info,
  app_autostart,
  app_set_autostart,
  app_state,
  phones_list,
  pairing_start,
  pairing_cancel,
  phones_remove,
  phone_set,
  preview_set,
  unknown,
};

// The protocol's names, matched exactly and with case. A new method needs an enumerator, a row
// here with the array size raised, and a place in the switches of dispatch; without a case in the
// parameter switch it accepts no parameters.
constexpr std::array<std::pair<std::wstring_view, Method>, 10> kMethods{{
    {L"app.info", Method::app_info},
    {L"app.autostart", Method::app_autostart},
    {L"app.set_autostart", Method::app_set_autostart},
    {L"app.state", Method::app_state},
    {L"phones.list", Method::phones_list},
    {L"pairing.start", Method::pairing_start},
    {L"pairing.cancel", Method::pairing_cancel},
    {L"phones.remove", Method::phones_remove},
    {L"phone.set", Method::phone_set},
    {L"preview.set", Method::preview_set},
}};

Method method_of(std::wstring_view name) {
  for (const auto& [text, method] : kMethods) {
    if (text == name) return method;
  }
  return Method::unknown;
}

bool is_top_member(std::wstring_view name) {
  return name == L"id" || name == L"method" || name == L"params";
}

// The member as a whole number within min..max; nothing when it is missing, of another type or out of range.
std::optional<std::uint16_t> integer_param(const std::optional<JsonObject>& params, std::wstring_view name,
                                           double min, double max) {
  // GetNamedValue throws for a missing member, and an exception would cost the request its reply,
  // so HasKey is asked first.
  if (!params || !params->HasKey(name)) return std::nullopt;
  const JsonValue value = params->GetNamedValue(name);
  if (value.ValueType() != JsonValueType::Number) return std::nullopt;
  const double x = value.GetNumber();
  // The range test is written as a negation so that NaN fails it too. 2.5 is refused because its
  // floor is 2. The cast below relies on callers passing bounds that fit 16 bits, such as 1 and
  // 65535.
  if (!(x >= min && x <= max) || std::floor(x) != x) return std::nullopt;
  return static_cast<std::uint16_t>(x);
}

// The one boolean member "on", when it is all that the parameters hold.
std::optional<bool> only_on(const std::optional<JsonObject>& params) {
  // Requiring a size of 1 refuses extra members: {"on":true,"x":1} gives nothing.
  if (!params || params->Size() != 1 || !params->HasKey(L"on")) return std::nullopt;
  const JsonValue value = params->GetNamedValue(L"on");
  if (value.ValueType() != JsonValueType::Boolean) return std::nullopt;
  return value.GetBoolean();
}

// Missing parameters and an empty object count as the same.
bool no_params(const std::optional<JsonObject>& params) {
  return !params || params->Size() == 0;
}

JsonObject with_bool(std::wstring_view name, bool value) {
  JsonObject object;
  object.SetNamedValue(name, JsonValue::CreateBooleanValue(value));
  return object;
}

}  // namespace

AppServer::AppServer(std::wstring version, Handlers handlers)
    : version_(std::move(version)), handlers_(std::move(handlers)) {}

std::wstring AppServer::result_reply(double id, const JsonObject& result) {
  JsonObject reply;
  reply.SetNamedValue(L"id", JsonValue::CreateNumberValue(id));
  reply.SetNamedValue(L"result", result);
  return reply.Stringify();
}

std::wstring AppServer::error_reply(double id, std::wstring_view word) {
  JsonObject reply;
  reply.SetNamedValue(L"id", JsonValue::CreateNumberValue(id));
  reply.SetNamedValue(L"error", JsonValue::CreateStringValue(word));
  return reply.Stringify();
}

std::optional<std::wstring> AppServer::handle(std::wstring_view text) noexcept {
  try {
    Answer answer = dispatch(text);
    // A Pending is run before returning, so the caller sees no difference between quick and slow
    // methods. With neither member filled, the empty reply is returned and nothing is sent.
    if (answer.later) return run(*answer.later);
    return std::move(answer.reply);
  } catch (...) {
    // A failing JSON call or slot leaves the request unanswered; the caller is a window procedure.
    return std::nullopt;
  }
}

AppServer::Answer AppServer::accept(std::wstring_view text) noexcept {
  try {
    return dispatch(text);
  } catch (...) {
    // An Answer with neither member set, which tells the owner to send nothing and queue nothing.
    return {};
  }
}

std::optional<std::wstring> AppServer::finish(const Pending& pending) noexcept {
  try {
    return run(pending);
  } catch (...) {
    return std::nullopt;
  }
}

// Shared by handle and finish. An empty slot leaves the switch by break and is answered
// "unavailable"; calling it would throw and lose the reply.
std::wstring AppServer::run(const Pending& pending) {
  switch (pending.kind_) {
    case Pending::Kind::pairing_start:
      if (!handlers_.pairing_start) break;
      handlers_.pairing_start();
      // The slot returns nothing, so success is an empty object: {"id":5,"result":{}}.
      return result_reply(pending.id_, JsonObject());
    case Pending::Kind::pairing_cancel:
      if (!handlers_.pairing_cancel) break;
      handlers_.pairing_cancel();
      return result_reply(pending.id_, JsonObject());
    case Pending::Kind::phones_remove:
      if (!handlers_.phones_remove) break;
      return result_reply(pending.id_, with_bool(L"removed", handlers_.phones_remove(pending.pin_)));
  }
  return error_reply(pending.id_, kUnavailable);
}

AppServer::Answer AppServer::dispatch(std::wstring_view text) {
  if (text.empty() || text.size() > kMaxRequestUnits) return {};
  JsonObject request;
  // Also false for valid JSON that is not an object, such as [1].
  if (!JsonObject::TryParse(text, request)) return {};

  if (!request.HasKey(L"id")) return {};
  const JsonValue id_value = request.GetNamedValue(L"id");
  if (id_value.ValueType() != JsonValueType::Number) return {};
  const double id = id_value.GetNumber();
  // An error reply needs an id the sender can match, so a bad one ends in silence: 0, 1.5 and NaN
  // all stop here.
  if (!(id >= 1.0 && id <= kMaxId) || std::floor(id) != id) return {};

  // From here on every outcome is a reply with this id.
  const auto reply = [](std::wstring reply_text) { return Answer{std::move(reply_text), std::nullopt}; };
  const auto error = [&](std::wstring_view word) { return reply(error_reply(id, word)); };
  const auto result = [&](const JsonObject& object) { return reply(result_reply(id, object)); };

  // Unknown members are refused rather than ignored: {"id":1,"method":"app.info","x":0} gets
  // "bad_request".
  for (const auto& name : request.Keys()) {
    if (!is_top_member(name)) return error(kBadRequest);
  }

  if (!request.HasKey(L"method")) return error(kBadRequest);
  const JsonValue method_value = request.GetNamedValue(L"method");
  if (method_value.ValueType() != JsonValueType::String) return error(kBadRequest);
  const std::wstring method_name = method_value.GetString();
  if (method_name.empty() || method_name.size() > kMaxMethodUnits) return error(kBadRequest);

  // Stays empty when the member is missing. An explicit null is not an object and is refused.
  std::optional<JsonObject> params;
  if (request.HasKey(L"params")) {
    const JsonValue params_value = request.GetNamedValue(L"params");
    if (params_value.ValueType() != JsonValueType::Object) return error(kBadRequest);
    params = params_value.GetObject();
  }

  const Method method = method_of(method_name);

  // Served here in both programs, never handed on.
  switch (method) {
    case Method::app_info: {
      if (!no_params(params)) return error(kBadRequest);
      JsonObject info;
      info.SetNamedValue(L"version", JsonValue::CreateStringValue(version_));
      return result(info);
    }
    case Method::app_autostart:
      if (!no_params(params)) return error(kBadRequest);
      if (!handlers_.app_autostart) return error(kUnavailable);
      return result(with_bool(L"on", handlers_.app_autostart()));
    case Method::app_set_autostart: {
      const std::optional<bool> on = only_on(params);
      if (!on) return error(kBadRequest);
      // Both slots are needed, since the reply is read back through app_autostart.
      if (!handlers_.app_autostart || !handlers_.app_set_autostart) return error(kUnavailable);
      // The reply shows what is stored afterwards, which is not what was asked for when the write failed.
      handlers_.app_set_autostart(*on);
      return result(with_bool(L"on", handlers_.app_autostart()));
    }
    case Method::unknown:
      // Answered before the forwarding below, so olvo-helper is not asked about names missing from
      // the table.
      return error(kUnknownMethod);
    default:
      break;
  }

  // The helper methods: parameters first, in both programs.
  std::wstring pin;
  // Declared outside the switch because the checked values are used further down. Each is filled
  // only for its own method, and a failed check returns, so the later *setting, *option and *on
  // always hold a value.
  std::optional<std::uint16_t> setting;
  std::optional<std::uint16_t> option;
  std::optional<bool> on;
  switch (method) {
    case Method::phones_remove: {
      if (!params || params->Size() != 1 || !params->HasKey(L"pin")) return error(kBadRequest);
      const JsonValue pin_value = params->GetNamedValue(L"pin");
      if (pin_value.ValueType() != JsonValueType::String) return error(kBadRequest);
      pin = pin_value.GetString();
      if (pin.size() != kPinUnits || !is_lower_hex(pin)) return error(kBadRequest);
      break;
    }
    case Method::phone_set:
      // Exactly two members, and both must be found by name, so nothing else can be among them:
      // {"setting":2,"option":7} passes, and a third member fails.
      if (!params || params->Size() != 2) return error(kBadRequest);
      setting = integer_param(params, L"setting", 1, 3);
      option = integer_param(params, L"option", 1, 65535);
      if (!setting || !option) return error(kBadRequest);
      break;
    case Method::preview_set:
      on = only_on(params);
      if (!on) return error(kBadRequest);
      break;
    default:
      if (!no_params(params)) return error(kBadRequest);
      break;
  }

  // With `forward` filled, every path returns from this block, so the slots in the switch below
  // serve only a program without it.
  if (handlers_.forward) {
    // The app window turns its own preview relay first, then tells olvo-helper.
    if (method == Method::preview_set && handlers_.preview_set) handlers_.preview_set(*on);
    // olvo-helper's reply comes back over the link; the text goes on exactly as the page wrote it.
    if (handlers_.forward(text)) return {};
    return error(kHelperUnavailable);
  }

  // Quick slots run here and their result is wrapped at once. The pairing methods and
  // "phones.remove" only have their slot checked, so a missing one is reported immediately instead
  // of after the wait in the owner's queue.
  switch (method) {
    case Method::app_state:
      if (!handlers_.app_state) return error(kUnavailable);
      return result(handlers_.app_state());
    case Method::phones_list:
      if (!handlers_.phones_list) return error(kUnavailable);
      return result(handlers_.phones_list());
    case Method::pairing_start:
      if (!handlers_.pairing_start) return error(kUnavailable);
      return Answer{std::nullopt, Pending(id, Pending::Kind::pairing_start, {})};
    case Method::pairing_cancel:
      if (!handlers_.pairing_cancel) return error(kUnavailable);
      return Answer{std::nullopt, Pending(id, Pending::Kind::pairing_cancel, {})};
    case Method::phones_remove:
      if (!handlers_.phones_remove) return error(kUnavailable);
      // The pin travels inside the Pending, because the request text need not exist any more when
      // finish runs.
      return Answer{std::nullopt, Pending(id, Pending::Kind::phones_remove, std::move(pin))};
    case Method::phone_set:
      if (!handlers_.phone_set) return error(kUnavailable);
      return result(with_bool(L"sent", handlers_.phone_set(*setting, *option)));
    case Method::preview_set:
      if (!handlers_.preview_set) return error(kUnavailable);
      return result(with_bool(L"on", handlers_.preview_set(*on)));
    // The app methods and unknown names have already returned from the first switch.
    default:
      return error(kUnknownMethod);
  }
}

}  // namespace olvo
