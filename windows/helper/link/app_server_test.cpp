/*
 * Sends request texts to an AppServer and compares the replies text for text. The server's slots
 * are lambdas that log into a Calls object owned by the test, so a test can check what was
 * answered as well as which slots ran, with which arguments and in what order. Two sets of slots
 * give the server its two roles: one answers from its own slots, the other also has a forward slot
 * for what it passes on. The lambdas hold Calls by reference, so it is declared before the server
 * and outlives it.
 */
#include "helper/link/app_server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace olvo {
namespace {

using json::JsonObject;

// Sixty-four lower-case hex digits, the only form phones.remove takes; 63 or 65 digits, or upper
// case, get bad_request.
const std::wstring kPin(64, L'a');
// Must stay below kPin: within one file these objects are initialised in the order they are
// defined. Its id, 9, turns up in the expected replies of the tests that share it.
const std::wstring kPinRequest = LR"({"id":9,"method":"phones.remove","params":{"pin":")" + kPin + LR"("}})";

// What the slots were called with, in order, as "name(args)".
struct Calls {
  std::vector<std::wstring> seen;
  // Plays the stored setting: app_set_autostart changes it and app_autostart reads it.
  bool autostart = false;
  // When true, app_set_autostart leaves the setting as it was and returns false.
  bool autostart_write_fails = false;
  // What the forward slot returns; false makes the server reply helper_unavailable.
  bool forward_ok = true;
  // The texts given to forward, kept apart from seen, so a forwarded request adds nothing there by
  // being forwarded.
  std::vector<std::wstring> forwarded;
};

JsonObject object_with(std::wstring_view name, std::wstring_view value) {
  JsonObject object;
  object.SetNamedValue(name, json::JsonValue::CreateStringValue(value));
  return object;
}

// The slots olvo-helper fills.
AppServer::Handlers helper_slots(Calls& calls) {
  // app_autostart, app_set_autostart and forward stay empty, so this server answers the two
  // autostart methods with unavailable and passes nothing on.
  AppServer::Handlers h;
  h.app_state = [&calls] {
    calls.seen.push_back(L"app_state");
    return object_with(L"status", L"ready");
  };
  h.pairing_start = [&calls] { calls.seen.push_back(L"pairing_start"); };
  h.pairing_cancel = [&calls] { calls.seen.push_back(L"pairing_cancel"); };
  h.phones_list = [&calls] {
    calls.seen.push_back(L"phones_list");
    JsonObject list;
    list.SetNamedValue(L"phones", json::JsonArray());
    return list;
  };
  h.phones_remove = [&calls](const std::wstring& pin) {
    calls.seen.push_back(L"phones_remove(" + pin + L")");
    // Becomes "removed":true in the reply.
    return true;
  };
  h.phone_set = [&calls](std::uint16_t setting, std::uint16_t option) {
    // Logs the numbers as the slot got them, after conversion from JSON: a setting written as 3.0
    // shows as 3.
    calls.seen.push_back(L"phone_set(" + std::to_wstring(setting) + L"," + std::to_wstring(option) + L")");
    // False is an outcome, not an error: the reply is still a result, with "sent":false.
    return false;
  };
  h.preview_set = [&calls](bool on) {
    calls.seen.push_back(on ? L"preview_set(1)" : L"preview_set(0)");
    return on;
  };
  return h;
}

// The slots olvo-app fills.
AppServer::Handlers app_slots(Calls& calls) {
  // The slots for state, phones and pairing stay empty; with forward filled, such requests are
  // passed on instead of being answered with unavailable.
  AppServer::Handlers h;
  h.app_autostart = [&calls] {
    calls.seen.push_back(L"app_autostart");
    return calls.autostart;
  };
  h.app_set_autostart = [&calls](bool on) {
    calls.seen.push_back(on ? L"app_set_autostart(1)" : L"app_set_autostart(0)");
    // A failed write keeps the old value, so the next app_autostart shows what is really stored.
    if (!calls.autostart_write_fails) calls.autostart = on;
    return !calls.autostart_write_fails;
  };
  // Filled beside forward because preview.set does both here: this slot runs and the request is
  // passed on too. Its return value then reaches no reply.
  h.preview_set = [&calls](bool on) {
    calls.seen.push_back(on ? L"preview_set(1)" : L"preview_set(0)");
    return on;
  };
  h.forward = [&calls](std::wstring_view text) {
    // The slot gets only a view, so the text is copied to outlast the call.
    calls.forwarded.emplace_back(text);
    return calls.forward_ok;
  };
  return h;
}

// One row of a table: the request, the exact reply, and a label that is printed when they differ.
struct Case {
  const char* what;
  std::wstring request;
  std::optional<std::wstring> reply;  // nothing: no reply
};

// Uses one server for all rows, in order, so slot calls pile up in the order of the table. EXPECT
// rather than ASSERT lets the rows after a failed one still run.
void expect_replies(AppServer& server, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(server.handle(c.request), c.reply) << c.what;
  }
}

// A reply must carry the request's id, so without a usable one there is no reply at all, not even
// bad_request. Usable means a JSON number, whole, from 1 to 2147483647: 2147483648 is one too
// many, and "1" as text does not count.
TEST(AppServer, TextsWithoutAUsableIdGetNoReply) {
  Calls calls;
  AppServer server(L"0.1", helper_slots(calls));
  expect_replies(server, {
                             {"empty text", L"", std::nullopt},
                             {"not JSON", L"app.info", std::nullopt},
                             {"an array", LR"([{"id":1,"method":"app.info"}])", std::nullopt},
                             {"a string", LR"("x")", std::nullopt},
                             {"no id", LR"({"method":"app.info"})", std::nullopt},
                             {"id 0", LR"({"id":0,"method":"app.info"})", std::nullopt},
                             {"negative id", LR"({"id":-1,"method":"app.info"})", std::nullopt},
                             {"fractional id", LR"({"id":1.5,"method":"app.info"})", std::nullopt},
                             {"id as text", LR"({"id":"1","method":"app.info"})", std::nullopt},
                             {"id null", LR"({"id":null,"method":"app.info"})", std::nullopt},
                             {"id true", LR"({"id":true,"method":"app.info"})", std::nullopt},
                             {"id past 2^31-1", LR"({"id":2147483648,"method":"app.info"})", std::nullopt},
                             {"huge id", LR"({"id":1e300,"method":"app.info"})", std::nullopt},
                             {"id but a bad member", LR"({"id":"x","extra":1})", std::nullopt},
                         });
  EXPECT_TRUE(calls.seen.empty());
}

// The id is handled as a number, not copied as text: 7.0 comes back as 7 and 1e3 as 1000. It need
// not be new either; id 1 is answered both times it is used.
TEST(AppServer, IdsComeBackAsTheRequestsNumber) {
  Calls calls;
  AppServer server(L"0.1", helper_slots(calls));
  expect_replies(server, {
                             {"smallest id", LR"({"id":1,"method":"app.info"})",
                              LR"({"id":1,"result":{"version":"0.1"}})"},
                             {"largest id", LR"({"id":2147483647,"method":"app.info"})",
                              LR"({"id":2147483647,"result":{"version":"0.1"}})"},
                             {"integral id with a fraction part", LR"({"id":7.0,"method":"app.info"})",
                              LR"({"id":7,"result":{"version":"0.1"}})"},
                             {"id in exponent form", LR"({"id":1e3,"method":"app.info"})",
                              LR"({"id":1000,"result":{"version":"0.1"}})"},
                             {"id after the method, blanks", LR"( { "method" : "app.info" , "id" : 7 } )",
                              LR"({"id":7,"result":{"version":"0.1"}})"},
                             {"the same id again", LR"({"id":1,"method":"app.info"})",
                              LR"({"id":1,"result":{"version":"0.1"}})"},
                         });
}

TEST(AppServer, TextLengthIsBoundedByTheLinksLimit) {
  Calls calls;
  AppServer server(L"0.1", helper_slots(calls));
  std::wstring request = LR"({"id":4,"method":"app.info"})";
  // Blanks after the object are valid JSON, so the request is now exactly as long as allowed and
  // still well formed; length alone decides the next two checks.
  request.resize(kMaxRequestUnits, L' ');
  EXPECT_EQ(server.handle(request), LR"({"id":4,"result":{"version":"0.1"}})");
  // One unit over the limit. The text still holds the usable id 4, yet gets no reply, so length
  // counts before the id.
  request.push_back(L' ');
  EXPECT_EQ(server.handle(request), std::nullopt);
}

// Here the id is usable, so each fault is answered with bad_request under that id. The rows also
// fix the order of the checks: "x.y" with a number as params is a bad request, not an unknown
// method, and app.autostart with params is a bad request even though these slots lack it.
TEST(AppServer, MalformedRequestsGetBadRequest) {
  Calls calls;
  AppServer server(L"0.1", helper_slots(calls));
  const auto bad = [](int id) { return LR"({"id":)" + std::to_wstring(id) + LR"(,"error":"bad_request"})"; };
  // One unit longer than a method name may be; a name of 64 units passes this check and gets
  // unknown_method in the next test.
  const std::wstring long_method(65, L'a');
  expect_replies(
      server,
      {
          {"a fourth member", LR"({"id":3,"method":"app.info","params":{},"x":1})", bad(3)},
          {"a member in other case", LR"({"id":3,"Method":"app.info"})", bad(3)},
          {"no method", LR"({"id":3})", bad(3)},
          {"method not a string", LR"({"id":3,"method":5})", bad(3)},
          {"empty method", LR"({"id":3,"method":""})", bad(3)},
          {"method of 65 units", LR"({"id":3,"method":")" + long_method + LR"("})", bad(3)},
          {"params null", LR"({"id":3,"method":"app.info","params":null})", bad(3)},
          {"params an array", LR"({"id":3,"method":"app.state","params":[]})", bad(3)},
          {"params a number on an unknown method", LR"({"id":3,"method":"x.y","params":1})", bad(3)},
          {"app.info with params", LR"({"id":3,"method":"app.info","params":{"a":1}})", bad(3)},
          {"app.autostart with params", LR"({"id":3,"method":"app.autostart","params":{"on":true}})", bad(3)},
          {"app.set_autostart without params", LR"({"id":3,"method":"app.set_autostart"})", bad(3)},
          {"app.set_autostart on as number", LR"({"id":3,"method":"app.set_autostart","params":{"on":1}})",
           bad(3)},
          {"app.state with params", LR"({"id":3,"method":"app.state","params":{"log":true}})", bad(3)},
          {"pairing.start with params", LR"({"id":3,"method":"pairing.start","params":{"a":1}})", bad(3)},
          {"phones.remove upper-case pin",
           LR"({"id":3,"method":"phones.remove","params":{"pin":")" + std::wstring(64, L'A') + LR"("}})",
           bad(3)},
          {"phones.remove 63 digits",
           LR"({"id":3,"method":"phones.remove","params":{"pin":")" + std::wstring(63, L'0') + LR"("}})",
           bad(3)},
          {"phones.remove 65 digits",
           LR"({"id":3,"method":"phones.remove","params":{"pin":")" + std::wstring(65, L'0') + LR"("}})",
           bad(3)},
          {"phones.remove pin as number", LR"({"id":3,"method":"phones.remove","params":{"pin":1}})", bad(3)},
          {"phones.remove a second member",
           LR"({"id":3,"method":"phones.remove","params":{"pin":")" + kPin + LR"(","x":1}})", bad(3)},
          {"phones.remove no params", LR"({"id":3,"method":"phones.remove"})", bad(3)},
          {"phone.set setting 0", LR"({"id":3,"method":"phone.set","params":{"setting":0,"option":1}})",
           bad(3)},
          {"phone.set setting 4", LR"({"id":3,"method":"phone.set","params":{"setting":4,"option":1}})",
           bad(3)},
          {"phone.set option 0", LR"({"id":3,"method":"phone.set","params":{"setting":1,"option":0}})",
           bad(3)},
          {"phone.set option 65536",
           LR"({"id":3,"method":"phone.set","params":{"setting":1,"option":65536}})", bad(3)},
          {"phone.set fractional option",
           LR"({"id":3,"method":"phone.set","params":{"setting":1,"option":1.5}})", bad(3)},
          {"phone.set setting as text",
           LR"({"id":3,"method":"phone.set","params":{"setting":"1","option":1}})", bad(3)},
          {"phone.set a third member",
           LR"({"id":3,"method":"phone.set","params":{"setting":1,"option":1,"x":0}})", bad(3)},
          {"phone.set one member", LR"({"id":3,"method":"phone.set","params":{"setting":1}})", bad(3)},
          {"phone.set other members", LR"({"id":3,"method":"phone.set","params":{"a":1,"b":1}})", bad(3)},
          {"preview.set on as text", LR"({"id":3,"method":"preview.set","params":{"on":"true"}})", bad(3)},
          {"preview.set no params", LR"({"id":3,"method":"preview.set"})", bad(3)},
          {"preview.set a second member", LR"({"id":3,"method":"preview.set","params":{"on":true,"x":1}})",
           bad(3)},
      });
  // No slot runs for a request that fails its checks. Slots can therefore count on a pin of 64
  // lower-case hex digits, a setting from 1 to 3 and an option from 1 to 65535.
  EXPECT_TRUE(calls.seen.empty());
}

// An unknown method needs only a params object or none; what the object holds is not looked at.
// Names must match exactly, so "App.Info" is unknown.
TEST(AppServer, UnknownMethodsWhateverTheirParamsObject) {
  Calls calls;
  AppServer server(L"0.1", helper_slots(calls));
  const std::wstring unknown = LR"({"id":6,"error":"unknown_method"})";
  expect_replies(server,
                 {
                     {"no params", LR"({"id":6,"method":"app.quit"})", unknown},
                     {"any params object", LR"({"id":6,"method":"x","params":{"a":[1,{}]}})", unknown},
                     {"64 units", LR"({"id":6,"method":")" + std::wstring(64, L'm') + LR"("})", unknown},
                     {"names are case-sensitive", LR"({"id":6,"method":"App.Info"})", unknown},
                 });
}

// Covers each method once with good input, and phone.set twice. An empty params object counts the
// same as none, and app.info needs no slot, since its version is the text given to the
// constructor.
TEST(AppServer, HelperServesItsSlotsAndLacksTheAutostart) {
  Calls calls;
  AppServer server(L"0.1", helper_slots(calls));
  expect_replies(
      server,
      {
          {"app.info", LR"({"id":1,"method":"app.info","params":{}})",
           LR"({"id":1,"result":{"version":"0.1"}})"},
          {"app.autostart", LR"({"id":2,"method":"app.autostart"})", LR"({"id":2,"error":"unavailable"})"},
          {"app.set_autostart", LR"({"id":3,"method":"app.set_autostart","params":{"on":true}})",
           LR"({"id":3,"error":"unavailable"})"},
          {"app.state", LR"({"id":4,"method":"app.state"})", LR"({"id":4,"result":{"status":"ready"}})"},
          {"phones.list", LR"({"id":5,"method":"phones.list","params":{}})",
           LR"({"id":5,"result":{"phones":[]}})"},
          {"pairing.start", LR"({"id":6,"method":"pairing.start"})", LR"({"id":6,"result":{}})"},
          {"pairing.cancel", LR"({"id":7,"method":"pairing.cancel"})", LR"({"id":7,"result":{}})"},
          {"phones.remove", kPinRequest, LR"({"id":9,"result":{"removed":true}})"},
          {"phone.set at its bounds",
           LR"({"id":10,"method":"phone.set","params":{"setting":3,"option":65535}})",
           LR"({"id":10,"result":{"sent":false}})"},
          {"phone.set written as 3.0",
           LR"({"id":11,"method":"phone.set","params":{"option":1,"setting":3.0}})",
           LR"({"id":11,"result":{"sent":false}})"},
          {"preview.set", LR"({"id":12,"method":"preview.set","params":{"on":true}})",
           LR"({"id":12,"result":{"on":true}})"},
      });
  // One entry for each row that has a slot, in table order; app.info and the two autostart methods
  // leave none. The entry phone_set(3,1) comes from the row that writes option before setting,
  // which shows that members are found by name, not by position.
  EXPECT_EQ(calls.seen,
            (std::vector<std::wstring>{L"app_state", L"phones_list", L"pairing_start", L"pairing_cancel",
                                       L"phones_remove(" + kPin + L")", L"phone_set(3,65535)",
                                       L"phone_set(3,1)", L"preview_set(1)"}));
}

// With no slots at all, forward included, a well-formed request for a known method gets
// unavailable.
TEST(AppServer, EmptySlotsAreUnavailable) {
  AppServer server(L"0.1", {});
  for (const std::wstring& request :
       {std::wstring(LR"({"id":2,"method":"app.state"})"),
        std::wstring(LR"({"id":2,"method":"phones.list"})"),
        std::wstring(LR"({"id":2,"method":"pairing.start"})"),
        std::wstring(LR"({"id":2,"method":"pairing.cancel"})"),
        std::wstring(LR"({"id":2,"method":"phones.remove","params":{"pin":")" + kPin + LR"("}})"),
        std::wstring(LR"({"id":2,"method":"phone.set","params":{"setting":1,"option":1}})"),
        std::wstring(LR"({"id":2,"method":"preview.set","params":{"on":false}})")}) {
    EXPECT_EQ(server.handle(request), LR"({"id":2,"error":"unavailable"})") << request;
    // Slow methods such as pairing.start are in this list too: with an empty slot there is nothing
    // to run later, so accept answers them at once instead of deferring them.
    const AppServer::Answer answer = server.accept(request);
    EXPECT_EQ(answer.reply, LR"({"id":2,"error":"unavailable"})") << request;
    EXPECT_FALSE(answer.later) << request;
  }
  // Checks come before the slot.
  EXPECT_EQ(server.handle(LR"({"id":2,"method":"preview.set"})"), LR"({"id":2,"error":"bad_request"})");
}

TEST(AppServer, AppAnswersAutostartAndForwardsTheHelperMethodsAsWritten) {
  Calls calls;
  AppServer server(L"0.1", app_slots(calls));
  // The odd blanks and member order matter: a text that was parsed and written out again would
  // differ, so the comparison below holds only if forward gets the request as it came.
  const std::wstring state = LR"({ "method":"app.state", "id":  12 })";
  const std::wstring preview = LR"({"id":13,"method":"preview.set","params":{"on":true}})";
  const std::wstring remove = kPinRequest;
  // No reply here means that the request was passed on; its answer is not this server's to give.
  EXPECT_EQ(server.handle(state), std::nullopt);
  EXPECT_EQ(server.handle(preview), std::nullopt);
  EXPECT_EQ(server.handle(remove), std::nullopt);
  EXPECT_EQ(calls.forwarded, (std::vector<std::wstring>{state, preview, remove}));
  // Of the three forwarded requests only preview.set also runs a slot of the app's own.
  EXPECT_EQ(calls.seen, std::vector<std::wstring>{L"preview_set(1)"});

  // Not forwarded: the app's own methods, and requests that fail the checks.
  calls.seen.clear();
  // Both logs start empty again, so the checks after the table count its requests alone.
  calls.forwarded.clear();
  expect_replies(
      server,
      {
          {"app.info", LR"({"id":1,"method":"app.info"})", LR"({"id":1,"result":{"version":"0.1"}})"},
          {"app.autostart", LR"({"id":2,"method":"app.autostart"})", LR"({"id":2,"result":{"on":false}})"},
          {"app.set_autostart", LR"({"id":3,"method":"app.set_autostart","params":{"on":true}})",
           LR"({"id":3,"result":{"on":true}})"},
          {"bad preview.set", LR"({"id":4,"method":"preview.set","params":{"on":1}})",
           LR"({"id":4,"error":"bad_request"})"},
          {"unknown", LR"({"id":5,"method":"app.quit"})", LR"({"id":5,"error":"unknown_method"})"},
          {"no id", LR"({"method":"app.state"})", std::nullopt},
      });
  EXPECT_TRUE(calls.forwarded.empty());
  // The second app_autostart belongs to app.set_autostart, which reads the setting back after
  // writing it. The first came from app.autostart, when the setting was still false.
  EXPECT_EQ(calls.seen,
            (std::vector<std::wstring>{L"app_autostart", L"app_set_autostart(1)", L"app_autostart"}));
}

// When forward returns false nobody else will answer, so the server itself replies
// helper_unavailable.
TEST(AppServer, AppWithoutItsHelperSaysSoAfterTurningItsPreview) {
  Calls calls;
  calls.forward_ok = false;
  AppServer server(L"0.1", app_slots(calls));
  expect_replies(server, {
                             {"preview.set", LR"({"id":8,"method":"preview.set","params":{"on":false}})",
                              LR"({"id":8,"error":"helper_unavailable"})"},
                             {"app.state", LR"({"id":9,"method":"app.state"})",
                              LR"({"id":9,"error":"helper_unavailable"})"},
                         });
  // The preview slot ran although the request could not be passed on. A caller that gets
  // helper_unavailable for preview.set must not take it that nothing changed.
  EXPECT_EQ(calls.seen, std::vector<std::wstring>{L"preview_set(0)"});
  // Two requests, two entries: a forward that fails is not tried again.
  EXPECT_EQ(calls.forwarded.size(), 2u);
}

// A failed write gives no error word. The reply is a result holding the value read back, so the
// caller learns of the failure by comparing it with what it asked for.
TEST(AppServer, SetAutostartRepliesWithWhatIsStoredAfterwards) {
  Calls calls;
  calls.autostart_write_fails = true;
  AppServer server(L"0.1", app_slots(calls));
  // Asks for true while the stored value stays false, hence "on":false.
  EXPECT_EQ(server.handle(LR"({"id":3,"method":"app.set_autostart","params":{"on":true}})"),
            LR"({"id":3,"result":{"on":false}})");
}

// An exception from a slot must not leave the server. The request gets no reply, whichever of
// handle, accept or finish was running the slot.
TEST(AppServer, AThrowingSlotGivesNoReplyAndTheServerGoesOn) {
  int calls = 0;
  AppServer::Handlers h;
  // The return type is spelled out because a body that only throws would be deduced as void.
  h.app_state = [&calls]() -> JsonObject {
    // The first call throws the JSON library's error, later ones a standard exception, so both
    // kinds are covered.
    if (++calls == 1) throw json::Error(json::kIllegalMethodCall);
    throw std::runtime_error("store");
  };
  h.phones_remove = [](const std::wstring&) -> bool { throw std::bad_alloc(); };
  AppServer server(L"0.1", std::move(h));
  EXPECT_EQ(server.handle(LR"({"id":1,"method":"app.state"})"), std::nullopt);
  EXPECT_EQ(server.handle(LR"({"id":1,"method":"app.state"})"), std::nullopt);
  // app.state is not a slow method, so accept runs the slot itself and meets the exception;
  // neither it nor a reply comes out.
  EXPECT_EQ(server.accept(LR"({"id":1,"method":"app.state"})").reply, std::nullopt);
  EXPECT_EQ(server.handle(kPinRequest), std::nullopt);
  // For a slow method accept only checks the request. The slot has not run yet, so there is
  // something to finish, and the exception comes up in finish.
  const AppServer::Answer later = server.accept(kPinRequest);
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(later.later);
  EXPECT_EQ(server.finish(*later.later), std::nullopt);
  // The same server still answers after all these exceptions.
  EXPECT_EQ(server.handle(LR"({"id":2,"method":"app.info"})"), LR"({"id":2,"result":{"version":"0.1"}})");
}

// Splits handle into its two steps. accept checks the request and, for pairing.start,
// pairing.cancel and phones.remove, returns later without running the slot; finish runs it and
// builds the reply. An Answer never holds both reply and later.
TEST(AppServer, SlowMethodsAreAcceptedNowAndAnsweredWhenFinished) {
  Calls calls;
  AppServer server(L"0.1", helper_slots(calls));
  const AppServer::Answer start = server.accept(LR"({"id":21,"method":"pairing.start"})");
  const AppServer::Answer cancel = server.accept(LR"({"id":22,"method":"pairing.cancel","params":{}})");
  const AppServer::Answer remove = server.accept(kPinRequest);
  for (const AppServer::Answer* answer : {&start, &cancel, &remove}) {
    EXPECT_FALSE(answer->reply);
    ASSERT_TRUE(answer->later);
  }
  // Three requests accepted and no slot called: the work waits for finish.
  EXPECT_TRUE(calls.seen.empty());
  // The id can be read before the request is finished. It is a double, which holds any whole
  // number up to 2147483647 exactly, so comparing with 9.0 is exact.
  EXPECT_EQ(remove.later->id(), 9.0);

  // Finished in another order than accepted. Each pending request carries its own id and
  // arguments, so the replies do not get mixed up, and the log follows the order of the finish
  // calls.
  EXPECT_EQ(server.finish(*remove.later), LR"({"id":9,"result":{"removed":true}})");
  EXPECT_EQ(server.finish(*start.later), LR"({"id":21,"result":{}})");
  EXPECT_EQ(server.finish(*cancel.later), LR"({"id":22,"result":{}})");
  EXPECT_EQ(calls.seen, (std::vector<std::wstring>{L"phones_remove(" + kPin + L")", L"pairing_start",
                                                   L"pairing_cancel"}));

  // Everything else is answered at once, checks and errors of the slow methods included.
  const AppServer::Answer state = server.accept(LR"({"id":23,"method":"app.state"})");
  EXPECT_EQ(state.reply, LR"({"id":23,"result":{"status":"ready"}})");
  EXPECT_FALSE(state.later);
  // The checks belong to accept, so a slow method with bad params is refused at once and leaves
  // nothing to finish.
  const AppServer::Answer bad = server.accept(LR"({"id":24,"method":"pairing.start","params":{"x":1}})");
  EXPECT_EQ(bad.reply, LR"({"id":24,"error":"bad_request"})");
  EXPECT_FALSE(bad.later);
  // Without a usable id both members stay empty: no reply now and none to come.
  const AppServer::Answer silent = server.accept(LR"({"id":0,"method":"pairing.start"})");
  EXPECT_FALSE(silent.reply);
  EXPECT_FALSE(silent.later);
}

// pairing.start is slow only where its own slot is filled. Here it is passed on within accept, so
// the Answer is empty although the request was taken care of.
TEST(AppServer, ForwardingIsNeverDeferred) {
  Calls calls;
  AppServer server(L"0.1", app_slots(calls));
  const AppServer::Answer answer = server.accept(LR"({"id":5,"method":"pairing.start"})");
  EXPECT_FALSE(answer.reply);
  EXPECT_FALSE(answer.later);
  // Already there with no call to finish.
  EXPECT_EQ(calls.forwarded, std::vector<std::wstring>{LR"({"id":5,"method":"pairing.start"})"});
}

// Calls the two static reply builders directly, without a server or a request.
TEST(AppServer, ReplyTextsEscapeAndCarryTheId) {
  JsonObject result;
  // Quote, backslash and newline must be escaped in JSON; the accented letter must come out as it
  // is.
  result.SetNamedValue(L"line", json::JsonValue::CreateStringValue(L"a\"b\\c\n\u00e9"));
  EXPECT_EQ(AppServer::result_reply(2147483647, result),
            LR"({"id":2147483647,"result":{"line":"a\"b\\c\n)"
            L"\u00e9"
            LR"("}})");
  EXPECT_EQ(AppServer::error_reply(1, kHelperUnavailable), LR"({"id":1,"error":"helper_unavailable"})");
}

}  // namespace
}  // namespace olvo
