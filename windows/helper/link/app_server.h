#pragma once
// The one JSON request server of olvo-helper and olvo-app. App windows (through the helper link) and the
// page (through the web host) send requests {"id","method","params"}; the server checks each one by itself
// and answers {"id","result"} or {"id","error"}, or nothing at all. What it serves depends only on which
// handler slots its owner fills:
//   - olvo-helper fills the helper methods' slots (state, pairing, phones, settings, preview) and leaves
//     the autostart slots and `forward` empty;
//   - olvo-app fills the autostart slots, `preview_set` (its own preview relay) and `forward`, which hands
//     every helper method that passed its checks on to olvo-helper as the very text that the page wrote.
//
// Contract:
//   - Every call runs on the owner's UI thread, and every slot runs synchronously inside the call that
//     reaches it. There is no lock and no state between requests: the same id may be used again.
//   - A text of 0 or more than kMaxRequestUnits UTF-16 units, a text that is no JSON object, or an "id"
//     that is missing or no integral number in 1..2147483647 gets no reply. Everything else gets exactly
//     one reply, which carries the request's id: now, or (see `accept`) once the owner finishes it.
//   - No exception leaves `handle`, `accept` or `finish`: one thrown anywhere inside, by the JSON classes
//     or by a slot, gives no reply, and the server stays usable. They can be called from a window
//     procedure as they are.
//
// Answering later: "pairing.start", "pairing.cancel" and "phones.remove" may stop olvo-feeder, which takes
// up to a second, while the helper link gives a request 500 ms. A program that must not block inside its
// message handler calls `accept`: such a request is checked at once and comes back as a Pending, which
// the owner keeps together with the window to answer, runs later from its message loop with `finish`,
// and whose reply it then sends. `handle` runs everything at once; olvo-app, whose own slots are all
// quick and which forwards those three methods, uses it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shared/json.h"
#include "helper/link/app_link.h"

namespace olvo {

// Longest request text, in UTF-16 units: what the helper link carries.
inline constexpr std::size_t kMaxRequestUnits = kMaxLinkTextUnits;
// Longest method name, in UTF-16 units.
inline constexpr std::size_t kMaxMethodUnits = 64;

// The protocol's error words.
inline constexpr std::wstring_view kBadRequest = L"bad_request";
inline constexpr std::wstring_view kUnknownMethod = L"unknown_method";
inline constexpr std::wstring_view kUnavailable = L"unavailable";
inline constexpr std::wstring_view kHelperUnavailable = L"helper_unavailable";

class AppServer {
 public:
  // One slot per served method; an empty slot means this program does not serve it ("unavailable").
  struct Handlers {
    std::function<json::JsonObject()> app_state;    // "app.state"
    std::function<void()> pairing_start;            // "pairing.start"
    std::function<void()> pairing_cancel;           // "pairing.cancel"
    std::function<json::JsonObject()> phones_list;  // "phones.list"
    // "phones.remove", with a pin of 64 lowercase hex digits.
    std::function<bool(const std::wstring& pin)> phones_remove;
    // "phone.set", with a setting of 1..3 and an option of 1..65535.
    std::function<bool(std::uint16_t setting, std::uint16_t option)> phone_set;
    // "app.autostart", and "app.set_autostart" to read the state back after the change.
    std::function<bool()> app_autostart;
    std::function<bool(bool on)> app_set_autostart;  // "app.set_autostart"
    std::function<bool(bool on)> preview_set;        // "preview.set"
    // Filled: every helper method that passed its checks is handed on as the text received, and this
    // server answers it only with "helper_unavailable" when the handing-on fails (returns false).
    std::function<bool(std::wstring_view request_text)> forward;
  };

  // A request that passed its checks and whose slot is still to run. Copyable, so that an owner can queue it
  // with the window to answer; finished by the server that made it.
  class Pending {
   public:
    double id() const { return id_; }

   private:
    friend class AppServer;
    enum class Kind { pairing_start, pairing_cancel, phones_remove };
    Pending(double id, Kind kind, std::wstring pin) : id_(id), kind_(kind), pin_(std::move(pin)) {}
    double id_;
    Kind kind_;
    std::wstring pin_;
  };

  // What one request comes to: a reply to send now, a Pending to finish later, or neither (no reply ever).
  // Never both.
  struct Answer {
    std::optional<std::wstring> reply;
    std::optional<Pending> later;
  };

  AppServer(std::wstring version, Handlers handlers);

  // Checks and serves the request completely; the reply text, or nothing to send back.
  std::optional<std::wstring> handle(std::wstring_view text) noexcept;
  // As `handle`, but a request whose slot may take long comes back as a Pending instead of being run.
  Answer accept(std::wstring_view text) noexcept;
  // Runs a Pending's slot and gives its reply; nothing when the slot threw.
  std::optional<std::wstring> finish(const Pending& pending) noexcept;

  // The reply texts: {"id":id,"result":result} and {"id":id,"error":word}.
  static std::wstring result_reply(double id, const json::JsonObject& result);
  static std::wstring error_reply(double id, std::wstring_view word);

 private:
  // The checks and the method table, unguarded.
  Answer dispatch(std::wstring_view text);
  std::wstring run(const Pending& pending);

  std::wstring version_;
  Handlers handlers_;
};

}  // namespace olvo
