/*
 * Tests the supervisor against fakes for its launcher, timer, log and phone store, all of which
 * record into one World owned by the fixture. A test calls the supervisor, lets the running fake
 * feeder write lines through feeder_writes, and then checks the World and the texts that the two
 * callbacks collected. Nothing runs in the background: the timer only stores its delay, and the
 * test itself calls on_restart_timer. The last two tests check HelperStatus directly, without a
 * supervisor.
 */
#include "helper/supervisor/feeder_supervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/hex.h"

namespace olvo::helper {
namespace {

using json::JsonObject;

// What the fakes saw, shared by the test and the fakes that the supervisor owns.
struct World {
  // Recorded before the launcher decides about failure, so failed starts are in here too.
  std::vector<std::wstring> starts;   // the mode of each start
  // A stop is written with "stop: " in front, which tells it from a line sent to a feeder that
  // goes on running.
  std::vector<std::string> commands;  // every command written to any feeder, stops included
  std::vector<std::wstring> log;
  // Empty while no restart is pending.
  std::optional<std::uint32_t> timer;  // the armed restart delay
  // The content of the fake store. Tests add to it directly, as the fake feeder stores no phone of
  // its own.
  std::vector<pairing::PairedPhone> phones;
  // Pins that were passed to a successful forget, including those that were not stored.
  std::vector<KeyPin> forgotten;
  bool start_fails = false;
  bool writes_fail = false;
  bool forget_fails = false;
  // Points into the FakeFeeder, which the supervisor owns, and is null when none runs.
  FeederOutput* pending = nullptr;  // output of the running feeder not yet taken
  // Goes back to 0 only when the supervisor really destroys its feeder, not when it merely stops
  // it.
  int feeders_alive = 0;
};

// Announces its output buffer to the World when it is created and withdraws it when destroyed, so
// that a test can write into a feeder it has no pointer to.
class FakeFeeder : public RunningFeeder {
 public:
  explicit FakeFeeder(World& world) : world_(world) {
    ++world_.feeders_alive;
    world_.pending = &pending_;
  }
  ~FakeFeeder() override {
    --world_.feeders_alive;
    // Cleared only if it is still this feeder's buffer: if a new feeder were created before the
    // old one was destroyed, the pointer would already belong to the new one.
    if (world_.pending == &pending_) world_.pending = nullptr;
  }
  bool send_line(std::string_view command) override {
    // Recorded even when the write is made to fail, so a test can see the attempt.
    world_.commands.emplace_back(command);
    return !world_.writes_fail;
  }
  void stop(std::string_view command, std::uint32_t timeout_ms) override {
    // The number is written out instead of kStopTimeoutMs, so a change of that constant shows up
    // here.
    EXPECT_EQ(timeout_ms, 1000u);
    world_.commands.push_back("stop: " + std::string(command));
  }
  // Hands over the lines and leaves the buffer empty, so a second signal does not deliver them
  // twice.
  FeederOutput take_output() override { return std::exchange(pending_, {}); }

 private:
  World& world_;
  FeederOutput pending_;
};

// Like the other fakes it keeps a reference to the World, which therefore has to outlive the
// supervisor that owns the fake.
struct FakeLauncher : FeederLauncher {
  World& world;
  explicit FakeLauncher(World& w) : world(w) {}
  std::unique_ptr<RunningFeeder> start(std::wstring_view mode) override {
    world.starts.emplace_back(mode);
    // A null feeder is how a failed start is reported to the supervisor.
    if (world.start_fails) return nullptr;
    return std::make_unique<FakeFeeder>(world);
  }
};

struct FakeTimer : RestartTimer {
  World& world;
  explicit FakeTimer(World& w) : world(w) {}
  // A later delay replaces the earlier one; there is only one timer.
  void set(std::uint32_t milliseconds) override { world.timer = milliseconds; }
  void kill() override { world.timer.reset(); }
};

struct FakeLog : LogSink {
  World& world;
  explicit FakeLog(World& w) : world(w) {}
  void write(std::wstring_view line) override { world.log.emplace_back(line); }
};

struct FakeStore : PhoneStore {
  World& world;
  explicit FakeStore(World& w) : world(w) {}
  std::vector<pairing::PairedPhone> load() override { return world.phones; }
  bool forget(const KeyPin& pin) override {
    // A failure changes neither the list nor the record of forgotten pins.
    if (world.forget_fails) return false;
    world.forgotten.push_back(pin);
    // A pin that is not stored erases nothing, yet the call still succeeds.
    std::erase_if(world.phones, [&](const pairing::PairedPhone& p) { return p.pin == pin; });
    return true;
  }
};

KeyPin pin_of(std::uint8_t seed) {
  KeyPin pin{};
  // Steps of 7, wrapped to a byte: seed 1 gives 1, 8, 15 and so on, while seed 200 passes 255 at
  // index 8 and goes on from 0. Different seeds differ in the first byte already.
  for (std::size_t i = 0; i < pin.size(); ++i) pin[i] = static_cast<std::uint8_t>(seed + i * 7);
  return pin;
}

std::wstring event_line(std::wstring_view json) {
  // The blank belongs to the prefix; without it a line counts as plain console output.
  return L"@olvo " + std::wstring(json);
}

class Supervisor : public ::testing::Test {
 protected:
  Supervisor() { fresh(); }

  // A new supervisor in a new world with one paired phone.
  void fresh() {
    // The supervisor goes first, because its feeder counts itself out of the World when destroyed.
    // After a reset of the World, that would leave feeders_alive at -1.
    supervisor.reset();
    world = World{};
    messages.clear();
    statuses.clear();
    // With one phone stored, a normal start reports starting and not no_phones.
    world.phones.push_back({pin_of(1), L"Phone"});
    SupervisorPorts ports;
    ports.launcher = std::make_unique<FakeLauncher>(world);
    ports.timer = std::make_unique<FakeTimer>(world);
    ports.log = std::make_unique<FakeLog>(world);
    ports.phones = std::make_unique<FakeStore>(world);
    supervisor.emplace(
        std::move(ports), [this](const std::wstring& text) { messages.push_back(text); },
        [this](const std::wstring& word) { statuses.push_back(word); });
  }

  // The running feeder writes these lines (and ends, with an exit code) and the reader signals it.
  void feeder_writes(std::vector<std::wstring> lines, std::optional<std::uint32_t> exit_code = std::nullopt) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(world.pending, nullptr) << "no feeder runs";
    for (auto& line : lines) world.pending->lines.push_back(std::move(line));
    if (exit_code) {
      world.pending->exited = true;
      world.pending->exit_code = *exit_code;
    }
    supervisor->on_feeder_output();
  }

  // Parses every message pushed so far and returns the data objects of the matching ones, oldest
  // first. Clearing messages in a test restarts the count.
  std::vector<JsonObject> events_named(std::wstring_view name) const {
    std::vector<JsonObject> found;
    for (const auto& text : messages) {
      const auto event = JsonObject::Parse(text);
      if (event.GetNamedString(L"event") == name) found.push_back(event.GetNamedObject(L"data"));
    }
    return found;
  }
  std::size_t count(std::wstring_view name) const { return events_named(name).size(); }
  JsonObject last_state() const {
    const auto states = events_named(L"state");
    // ASSERT cannot be used in a function that returns a value, so an empty list is reported here
    // and answered with an empty object below.
    EXPECT_FALSE(states.empty());
    return states.empty() ? JsonObject() : states.back();
  }
  // Gives the member as JSON text, so an expected string carries its quotes and a missing value
  // reads null.
  std::wstring state_member(std::wstring_view name) const {
    return last_state().GetNamedValue(name).Stringify();
  }
  bool logged(std::wstring_view line) const {
    return std::find(world.log.begin(), world.log.end(), line) != world.log.end();
  }

  // Declared before the supervisor and so destroyed after it, which keeps the references in the
  // fakes valid to the end.
  World world;
  std::vector<std::wstring> messages;
  std::vector<std::wstring> statuses;
  std::optional<FeederSupervisor> supervisor;
};

// Each case feeds a list of events to a new supervisor and compares the final status and one
// member of the last state. The status and the member are chosen together, so a case also shows
// what an event must leave alone.
TEST_F(Supervisor, EventLinesMoveTheState) {
  struct Case {
    const char* what;
    std::vector<std::wstring> events;  // JSON objects, each written as an event line
    const wchar_t* status;
    const wchar_t* member;  // a member of the last "state" event ...
    const wchar_t* value;   // ... and its JSON text
  };
  // Numbers to keep in mind: a width of 70000 is over 65535 and becomes 0, a rate of -5 becomes 0,
  // and a battery of 300 becomes 0. Streaming needs both the camera in use and a size; 29.97
  // frames per second count as running, 0.5 do not.
  const Case cases[] = {
      {"connected keeps the address",
       {LR"({"event":"connected","address":"192.168.1.20"})"},
       L"connected",
       L"address",
       LR"("192.168.1.20")"},
      {"a mistyped address counts as empty",
       {LR"({"event":"connected","address":5})"},
       L"connected",
       L"address",
       LR"("")"},
      {"session 3: busy with the other PC's name",
       {LR"({"event":"connected","address":"a"})", LR"({"event":"session","state":3,"pc":"Desk"})"},
       L"busy",
       L"busy_pc",
       LR"("Desk")"},
      {"session 1 after busy: connected again, busy_pc emptied",
       {LR"({"event":"session","state":3,"pc":"Desk"})", LR"({"event":"session","state":1,"pc":""})"},
       L"connected",
       L"busy_pc",
       LR"("")"},
      {"session 2 while ready changes nothing",
       {LR"({"event":"streaming","width":1920,"height":1080,"fps":30})", LR"({"event":"session","state":2})"},
       L"ready",
       L"video",
       L"null"},
      {"bye 2: the phone's app went to the background",
       {LR"({"event":"bye","reason":2})"},
       L"phone_background",
       L"camera",
       L"false"},
      {"bye 3 and searching again: unpaired stays",
       {LR"({"event":"bye","reason":3})", LR"({"event":"searching"})"},
       L"unpaired",
       L"phone",
       L"null"},
      {"bye 1 changes nothing",
       {LR"({"event":"connected","address":"a"})", LR"({"event":"bye","reason":1})"},
       L"connected",
       L"pairing",
       L"null"},
      {"searching keeps the address but forgets phone and settings",
       {LR"({"event":"connected","address":"a"})", LR"({"event":"phone","name":"P","model":"M","app":"1"})",
        LR"({"event":"settings","camera":null,"capture":null,"orientation":null})",
        LR"({"event":"searching"})"},
       L"searching",
       L"address",
       LR"("a")"},
      {"streaming without the camera in use: ready",
       {LR"({"event":"connected","address":"a"})",
        LR"({"event":"streaming","width":1920,"height":1080,"fps":30})"},
       L"ready",
       L"video",
       L"null"},
      {"stats with camera and 0.5 fps while ready: connected",
       {LR"({"event":"streaming","width":1920,"height":1080,"fps":30})",
        LR"({"event":"stats","fps":0.50,"camera":true})"},
       L"connected",
       L"camera",
       L"true"},
      {"stats with camera and 30 fps and a known size: streaming with its video",
       {LR"({"event":"streaming","width":1920,"height":1080,"fps":30})",
        LR"({"event":"stats","fps":29.97,"camera":true})"},
       L"streaming",
       L"video",
       LR"({"width":1920,"height":1080,"fps":29.97})"},
      {"stats with camera but no size yet: connected",
       {LR"({"event":"connected","address":"a"})", LR"({"event":"stats","fps":30.00,"camera":true})"},
       L"connected",
       L"video",
       L"null"},
      {"streaming while the camera is in use: streaming at once",
       {LR"({"event":"connected","address":"a"})", LR"({"event":"stats","fps":30.00,"camera":true})",
        LR"({"event":"streaming","width":1080,"height":1920,"fps":30})"},
       L"streaming",
       L"video",
       LR"({"width":1080,"height":1920,"fps":30})"},
      {"a size beyond 65535 and a negative rate count as 0",
       {LR"({"event":"stats","fps":30.00,"camera":true})",
        LR"({"event":"streaming","width":70000,"height":720,"fps":-5})"},
       L"streaming",
       L"video",
       LR"({"width":0,"height":720,"fps":0})"},
      {"stats while searching leave the code alone",
       {LR"({"event":"searching"})", LR"({"event":"stats","fps":30.00,"camera":true})"},
       L"searching",
       L"camera",
       L"true"},
      {"phone_status before any phone makes none",
       {LR"({"event":"phone_status","battery":80})"},
       L"starting",
       L"phone",
       L"null"},
      {"a phone starts with its defaults",
       {LR"({"event":"phone","name":"P","model":"M","app":"1.2"})"},
       L"starting",
       L"phone",
       LR"({"name":"P","model":"M","app":"1.2","battery":255,"charging":false,"thermal":0,"camera":0})"},
      {"phone_status: a battery of 300 shows 0",
       {LR"({"event":"phone","name":"P","model":5})",
        LR"({"event":"phone_status","camera":2,"thermal":1,"battery":300,"charging":true,"low_power":true})"},
       L"starting",
       L"phone",
       LR"({"name":"P","model":"","app":"","battery":0,"charging":true,"thermal":1,"camera":2})"},
      {"settings: members that are no objects become null",
       {LR"({"event":"settings","camera":{"current":1,"options":[1,2]},"capture":null,"orientation":3})"},
       L"starting",
       L"settings",
       LR"({"camera":{"current":1,"options":[1,2]},"capture":null,"orientation":null})"},
      {"version: the PC must be updated",
       {LR"({"event":"version","update":"pc"})"},
       L"update_pc",
       L"busy_pc",
       LR"("")"},
      {"version: anything else means the phone",
       {LR"({"event":"version","update":"PC"})"},
       L"update_phone",
       L"busy_pc",
       LR"("")"},
      {"refused forgets the phone",
       {LR"({"event":"phone","name":"P","model":"M","app":"1"})", LR"({"event":"refused","address":"a"})"},
       L"refused",
       L"phone",
       L"null"},
      {"no_phones", {LR"({"event":"no_phones"})"}, L"no_phones", L"phone", L"null"},
      {"already_running", {LR"({"event":"already_running"})"}, L"already_running", L"phone", L"null"},
      {"an event of another name changes nothing",
       {LR"({"event":"hello","address":"x"})"},
       L"starting",
       L"address",
       LR"("")"},
  };
  for (const auto& c : cases) {
    // A new supervisor for each case, since address, phone and settings would otherwise carry over
    // into the next.
    fresh();
    supervisor->start_feeder();
    std::vector<std::wstring> lines;
    for (const auto& e : c.events) lines.push_back(event_line(e));
    // All events of a case arrive in one batch, so their order within the batch is what is tested.
    feeder_writes(lines);
    // The status callback and the state message are checked separately, because they are two
    // outputs of the same notify_state.
    EXPECT_EQ(statuses.back(), c.status) << c.what;
    EXPECT_EQ(last_state().GetNamedString(L"status"), c.status) << c.what;
    // A comparison of the JSON text also fixes the order of the members, which stays the same when
    // phone_status overwrites values.
    EXPECT_EQ(state_member(c.member), c.value) << c.what;
  }
}

TEST_F(Supervisor, EachKnownEventNotifiesOnceAndOnlyKnownEventsDo) {
  supervisor->start_feeder();
  // Drops the state that the start itself pushed, so the counts below come from the lines alone.
  messages.clear();
  feeder_writes({event_line(LR"({"event":"searching"})"), event_line(LR"({"event":"hello"})"),
                 event_line(LR"({"event":"stats","fps":1.00,"camera":false})"), L"@olvo {not json",
                 event_line(LR"({"no_event":1})"), event_line(LR"({"event":7})")});
  // Two of the six lines, searching and stats, are known events. The other four are an unknown
  // name, broken JSON, an object without an event name and a name that is a number.
  EXPECT_EQ(count(L"state"), 2u);
  EXPECT_EQ(count(L"log"), 0u) << "event lines are never sent as console lines";
  // The phone list changes with a new phone (its name), a pairing, and a phone that removed this PC.
  feeder_writes({event_line(LR"({"event":"phone","name":"P","model":"M","app":"1"})"),
                 event_line(LR"({"event":"paired"})"), event_line(LR"({"event":"bye","reason":3})"),
                 event_line(LR"({"event":"bye","reason":2})")});
  // One each for phone, paired and bye 3; bye 2 adds none.
  EXPECT_EQ(count(L"phones"), 3u);
  // The phone list goes out before the state that follows the same event.
  const auto last_phones = std::find_if(messages.rbegin(), messages.rend(), [](const std::wstring& t) {
    // The search runs from the newest message back, so it finds the list sent for bye 3.
    return JsonObject::Parse(t).GetNamedString(L"event") == L"phones";
  });
  // If the newest message were a phone list, no state would have followed it, and the step below
  // would leave the range.
  ASSERT_NE(last_phones, messages.rbegin());
  // One step back on a reverse iterator is the next newer message.
  EXPECT_EQ(JsonObject::Parse(*(last_phones - 1)).GetNamedString(L"event"), L"state");
}

// Follows seven lines to three places: the log, the pushed log events and the recent lines. The
// prefix decides about the last two, and the event type only about the log.
TEST_F(Supervisor, OutputLinesReachTheLogTheRecentLinesAndTheAppWindows) {
  supervisor->start_feeder();
  world.log.clear();
  messages.clear();
  const std::wstring stats = event_line(LR"({"event":"stats","fps":30.00,"camera":false})");
  const std::wstring code = event_line(LR"({"event":"pairing_code","text":"olvo://pair?v=1","seconds":120})");
  const std::wstring searching = event_line(LR"({"event":"searching"})");
  // The closing brace is missing. The line has the event prefix, so it is logged but never shown
  // as a console line.
  const std::wstring broken = L"@olvo {\"event\":\"stats\"";
  // Without the blank after the prefix this is ordinary output, although the rest is valid JSON.
  const std::wstring not_prefix = L"@olvo{\"event\":\"stats\"}";
  feeder_writes({stats, code, searching, broken, not_prefix, L"", L"connecting to 10.0.0.2 \u00e9"});
  // Statistics and the pairing code are handled but not logged; every other line is, as it came.
  EXPECT_EQ(world.log, (std::vector<std::wstring>{searching, broken, not_prefix, L"",
                                                  L"connecting to 10.0.0.2 \u00e9"}));
  const auto logs = events_named(L"log");
  // The line without a proper prefix, the empty line and the connecting line; an empty line is
  // kept like any other.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].GetNamedString(L"line"), not_prefix);
  EXPECT_EQ(logs[1].GetNamedString(L"line"), L"");
  EXPECT_EQ(logs[2].GetNamedString(L"line"), L"connecting to 10.0.0.2 \u00e9");
  EXPECT_EQ(supervisor->state_json(true).GetNamedArray(L"log").Stringify(),
            L"[\"@olvo{\\\"event\\\":\\\"stats\\\"}\",\"\",\"connecting to 10.0.0.2 \u00e9\"]");
  EXPECT_FALSE(last_state().HasKey(L"log")) << "pushed states carry no log";
}

TEST_F(Supervisor, RecentLinesKeepTheLast300) {
  supervisor->start_feeder();
  std::vector<std::wstring> lines;
  // One line more than the limit, so exactly the first has to go.
  for (int i = 1; i <= 301; ++i) lines.push_back(L"line " + std::to_wstring(i));
  feeder_writes(lines);
  const auto log = supervisor->state_json(true).GetNamedArray(L"log");
  ASSERT_EQ(log.Size(), 300u);
  EXPECT_EQ(log.GetAt(0).GetString(), L"line 2");
  EXPECT_EQ(log.GetAt(299).GetString(), L"line 301");
}

// Fills the recent lines with far more text than the link carries and checks that the state drops
// just enough of them.
TEST_F(Supervisor, ALongLogLosesItsOldestLinesSoThatTheStateFitsTheLink) {
  supervisor->start_feeder();
  // Lines whose texts grow when written: quotes and control characters are escaped, a surrogate pair is two
  // units. Numbered, so that the kept lines can be told apart.
  std::wstring mixed;
  // Five units, 400 times, make more than 2000 units a line before any escaping, so the 300 lines
  // together hold over 600,000.
  for (int i = 0; i < 400; ++i)
    mixed += std::wstring{L'"', L'\x01', L'\xe9', wchar_t(0xD83D), wchar_t(0xDE00)};
  std::vector<std::wstring> lines;
  for (int i = 1; i <= 300; ++i) lines.push_back(L"line " + std::to_wstring(i) + L" " + mixed);
  feeder_writes(lines);

  const JsonObject state = supervisor->state_json(true);
  const std::wstring text = state.Stringify();
  EXPECT_LE(text.size(), kMaxStateUnits);
  // This envelope adds 25 units and the reply below 27 with a ten-digit id. kMaxStateUnits is
  // derived from the longer one, so the state must fit in both.
  EXPECT_LE((LR"({"event":"state","data":)" + text + L"}").size(), kMaxLinkTextUnits);
  EXPECT_LE((LR"({"id":2147483647,"result":)" + text + L"}").size(), kMaxLinkTextUnits);

  // The newest lines, in their order, and as many as fit: one more would not.
  const auto log = state.GetNamedArray(L"log");
  ASSERT_GT(log.Size(), 0u);
  // If all lines fitted, the test would prove nothing about dropping them.
  ASSERT_LT(log.Size(), 300u);
  // The index of the oldest kept line: with 120 lines kept, it would be 180, the line numbered
  // 181.
  const std::size_t first = 300 - log.Size();
  for (std::uint32_t i = 0; i < log.Size(); ++i) EXPECT_EQ(log.GetAt(i).GetString(), lines[first + i]);
  // The newest of the dropped lines in its written form, plus the comma that would join it to the
  // others.
  const std::size_t one_more = json::JsonValue::CreateStringValue(lines[first - 1]).Stringify().size() + 1;
  // Shows that no line was dropped without need.
  EXPECT_GT(text.size() + one_more, kMaxStateUnits);
}

// Each feeder ends with the given exit code after its events. The events decide the delay; the
// code itself is only logged.
TEST_F(Supervisor, RestartDelayDependsOnWhyTheFeederEnded) {
  struct Case {
    const char* what;
    std::vector<std::wstring> events;
    std::uint32_t exit_code;
    std::uint32_t delay;
    const wchar_t* status;  // after the end
  };
  // The codes 0, 1, 2 and 259 all lead to 2000 ms. Only the already_running event makes the wait
  // 5000 ms, and it keeps its status, as no_phones does, where the others turn to stopped.
  const Case cases[] = {
      {"another feeder runs", {LR"({"event":"already_running"})"}, 5, 5000, L"already_running"},
      {"an error after a session", {LR"({"event":"connected","address":"a"})"}, 1, 2000, L"stopped"},
      {"a protocol violation",
       {LR"({"event":"streaming","width":1,"height":1,"fps":1})"},
       2,
       2000,
       L"stopped"},
      {"no phones stays no phones", {LR"({"event":"no_phones"})"}, 0, 2000, L"no_phones"},
      {"a reader that gave up on a live feeder", {}, 259, 2000, L"stopped"},
  };
  for (const auto& c : cases) {
    fresh();
    supervisor->start_feeder();
    std::vector<std::wstring> lines;
    for (const auto& e : c.events) lines.push_back(event_line(e));
    feeder_writes(lines, c.exit_code);
    // An empty optional is unequal to any number, so a timer that was never armed fails here too.
    EXPECT_EQ(world.timer, c.delay) << c.what;
    EXPECT_EQ(statuses.back(), c.status) << c.what;
    // The feeder has to be released at its exit, before the restart timer fires.
    EXPECT_EQ(world.feeders_alive, 0) << c.what;
    EXPECT_TRUE(logged(L"-- feeder exited with code " + std::to_wstring(c.exit_code))) << c.what;
  }
}

// One feeder from its start through a running session to its exit and the restart, with the
// complete log compared in order.
TEST_F(Supervisor, FeederCycleFromStartToRestart) {
  supervisor->start_feeder();
  EXPECT_EQ(world.starts, std::vector<std::wstring>{L"--tls"});
  EXPECT_EQ(statuses.back(), L"starting");
  feeder_writes({event_line(LR"({"event":"searching"})"),
                 event_line(LR"({"event":"connected","address":"a"})"),
                 event_line(LR"({"event":"phone","name":"P","model":"M","app":"1"})"),
                 event_line(LR"({"event":"streaming","width":1280,"height":720,"fps":30})"),
                 event_line(LR"({"event":"stats","fps":30.00,"camera":true})")});
  EXPECT_EQ(statuses.back(), L"streaming");
  // The last lines come with the end and are handled before it.
  feeder_writes({L"session ended", event_line(LR"({"event":"bye","reason":1})")}, 1);
  // The stats line is missing because it is not logged, and the exit line comes last, after the
  // output that arrived in the same batch.
  EXPECT_EQ(world.log,
            (std::vector<std::wstring>{
                L"-- feeder started (--tls)", event_line(LR"({"event":"searching"})"),
                event_line(LR"({"event":"connected","address":"a"})"),
                event_line(LR"({"event":"phone","name":"P","model":"M","app":"1"})"),
                event_line(LR"({"event":"streaming","width":1280,"height":720,"fps":30})"), L"session ended",
                event_line(LR"({"event":"bye","reason":1})"), L"-- feeder exited with code 1"}));
  EXPECT_EQ(statuses.back(), L"stopped");
  EXPECT_EQ(state_member(L"video"), L"null");
  EXPECT_EQ(world.timer, 2000u);
  // A late signal from the feeder that is gone finds nothing.
  const auto before = messages.size();
  // The feeder was released at the exit, so the signal must return before anything is taken or
  // pushed.
  supervisor->on_feeder_output();
  EXPECT_EQ(messages.size(), before);

  // Stands for the timer, which the fake does not fire by itself.
  supervisor->on_restart_timer();
  EXPECT_FALSE(world.timer) << "the timer fires once";
  EXPECT_EQ(world.starts, (std::vector<std::wstring>{L"--tls", L"--tls"}));
  EXPECT_EQ(statuses.back(), L"starting");
  // What the phone reported survives the restart; the session's own values do not.
  EXPECT_EQ(last_state().GetNamedObject(L"phone").GetNamedString(L"name"), L"P");
  // The address and the camera flag were set during the session, so the new start has emptied
  // them.
  EXPECT_EQ(state_member(L"address"), LR"("")");
  EXPECT_EQ(state_member(L"camera"), L"false");
}

TEST_F(Supervisor, StartsThatFailOrFindNoPhones) {
  world.phones.clear();
  // The feeder is started even with an empty store; only the status and the log line differ.
  supervisor->start_feeder();
  EXPECT_EQ(statuses.back(), L"no_phones");
  EXPECT_EQ(world.log.back(),
            L"-- feeder started (--tls) with no paired phones: the camera says how to pair one");

  // From here on the launcher returns null, as when the feeder cannot be run.
  world.start_fails = true;
  supervisor->stop();
  supervisor->start_feeder();
  EXPECT_EQ(statuses.back(), L"missing");
  EXPECT_EQ(world.log.back(), L"-- feeder could not start");
  EXPECT_FALSE(world.timer) << "a failed start is not retried by itself";
  // No feeder exists after the failed start, so there is nothing to send the setting to.
  EXPECT_FALSE(supervisor->set_setting(1, 2));

  // The user's next pairing start tries again.
  world.start_fails = false;
  supervisor->begin_pairing();
  EXPECT_EQ(world.starts.back(), L"--pair");
  // The store is still empty, but a pairing start does not look at it, so the status is starting
  // and not no_phones.
  EXPECT_EQ(statuses.back(), L"starting");
}

TEST_F(Supervisor, StopAsksTheFeederToQuitAndKillsTheTimer) {
  supervisor->start_feeder();
  // An exit without any lines still arms the restart timer.
  feeder_writes({}, 0);
  ASSERT_TRUE(world.timer);
  // Brings up a second feeder, so that the stop below has one to ask.
  supervisor->on_restart_timer();
  supervisor->stop();
  EXPECT_EQ(world.commands.back(), "stop: quit");
  EXPECT_EQ(world.log.back(), L"-- feeder stopped");
  EXPECT_EQ(world.feeders_alive, 0);
  EXPECT_FALSE(world.timer);
  // A second stop in a row must be harmless.
  supervisor->stop();
  EXPECT_EQ(world.log.back(), L"-- feeder stopped") << "no feeder, nothing to stop";
  // The first feeder ended by itself and was logged as exited, so only the one real stop counts.
  EXPECT_EQ(std::count(world.log.begin(), world.log.end(), L"-- feeder stopped"), 1);
}

// Walks through the pairing states waiting, code and done, with the restart into normal mode after
// it, and ends with a pairing that is cancelled.
TEST_F(Supervisor, PairingFromStartThroughCodeToPairedAndBackToNormal) {
  supervisor->start_feeder();
  supervisor->begin_pairing();
  EXPECT_EQ(world.commands.back(), "stop: quit");
  EXPECT_EQ(world.starts, (std::vector<std::wstring>{L"--tls", L"--pair"}));
  EXPECT_EQ(world.log.back(), L"-- feeder started (--pair)");
  // No code has come yet, so the size is 0 and the modules are empty.
  EXPECT_EQ(state_member(L"pairing"), LR"({"state":"waiting","size":0,"modules":""})");

  supervisor->begin_pairing();
  EXPECT_EQ(world.starts.size(), 2u) << "a pairing that waits for its code is not begun again";

  feeder_writes({event_line(LR"({"event":"pairing_code","text":"A","seconds":120})")});
  const auto pairing = last_state().GetNamedObject(L"pairing");
  EXPECT_EQ(pairing.GetNamedString(L"state"), L"code");
  // One character fits the smallest QR code, which has 21 modules on a side; 21 times 21 gives the
  // 441 below.
  EXPECT_EQ(pairing.GetNamedNumber(L"size"), 21.0);
  const std::wstring modules = pairing.GetNamedString(L"modules");
  ASSERT_EQ(modules.size(), 441u);
  EXPECT_EQ(modules.find_first_not_of(L"01"), std::wstring::npos);
  // Row after row: the finder patterns' outer rings fill the first row's first and last seven modules.
  EXPECT_EQ(modules.substr(0, 7), L"1111111");
  // The last seven modules of the first row start at 21 - 7 = 14.
  EXPECT_EQ(modules.substr(14, 7), L"1111111");
  // The seventh row is the lower edge of the upper left finder pattern. It shows that the rows
  // follow one another without separators.
  EXPECT_EQ(modules.substr(21 * 6, 7), L"1111111");

  messages.clear();
  // Put into the store before the event, because the supervisor reads the list when it handles
  // paired.
  world.phones.push_back({pin_of(9), L"New phone"});
  feeder_writes({event_line(LR"({"event":"paired"})")});
  EXPECT_EQ(events_named(L"phones").at(0).GetNamedArray(L"phones").Size(), 2u);
  // The modules of the used code are no longer shown, although the pairing member stays until it
  // is cancelled or begun again.
  EXPECT_EQ(state_member(L"pairing"), LR"({"state":"done","size":0,"modules":""})");
  // The pairing feeder goes on into its session; its end restarts the feeder in normal mode.
  feeder_writes({}, 0);
  EXPECT_EQ(world.timer, 2000u);
  supervisor->on_restart_timer();
  // Pairing mode has ended by itself, without a cancel.
  EXPECT_EQ(world.starts.back(), L"--tls");

  // A done pairing may begin again; a cancel then leaves pairing mode at once.
  supervisor->begin_pairing();
  EXPECT_EQ(world.starts.back(), L"--pair");
  supervisor->cancel_pairing();
  EXPECT_EQ(world.starts.back(), L"--tls");
  // The cancel also clears the done or waiting state, so the member goes back to null.
  EXPECT_EQ(state_member(L"pairing"), L"null");
}

// The code, its expiry and the feeder's exit arrive in one batch, so the delay must already
// reflect the expiry.
TEST_F(Supervisor, AnExpiredCodeRestartsSoonInNormalMode) {
  supervisor->begin_pairing();
  feeder_writes({event_line(LR"({"event":"pairing_code","text":"olvo://pair?v=1&k=00","seconds":120})"),
                 event_line(LR"({"event":"pairing_expired"})")},
                4);
  // Shorter than the usual 2000 ms, since nothing went wrong with the feeder.
  EXPECT_EQ(world.timer, 500u);
  EXPECT_EQ(statuses.back(), L"starting") << "an expired code does not stop the status";
  supervisor->on_restart_timer();
  EXPECT_EQ(world.starts.back(), L"--tls");
  // The expired state outlives the restart into normal mode, so the app windows can still show it.
  EXPECT_EQ(state_member(L"pairing"), LR"({"state":"expired","size":0,"modules":""})");
  supervisor->cancel_pairing();
  // The two starts are the pairing one and the normal one after the expiry.
  EXPECT_EQ(world.starts.size(), 2u) << "pairing mode was already off: no restart";
  EXPECT_EQ(state_member(L"pairing"), L"null");
}

// Calls set_pairing_code directly with texts it must ignore; the code set just before has to stay
// the current one each time.
TEST_F(Supervisor, PairingTextsThatShowNoCode) {
  struct Case {
    const char* what;
    std::wstring text;
  };
  const Case cases[] = {
      {"empty", L""},
      {"longer than 512", std::wstring(513, L'a')},
      {"not ASCII", L"olvo://pair?n=\u00e9"},
      {"a control character", L"olvo://pair\n"},
      {"DEL", L"olvo://pair\x7f"},
  };
  supervisor->begin_pairing();
  // A valid code first, so that an ignored text can be told from one that changes the pairing
  // state.
  supervisor->set_pairing_code(L"first");
  for (const auto& c : cases) {
    supervisor->set_pairing_code(c.text);
    EXPECT_EQ(supervisor->status().pairing, PairingState::code) << c.what;
  }
  // The longest text still fits a code.
  supervisor->set_pairing_code(std::wstring(512, L'~'));
  const auto pairing = supervisor->state_json(false).GetNamedObject(L"pairing");
  const auto size = static_cast<std::size_t>(pairing.GetNamedNumber(L"size"));
  EXPECT_GT(size, 21u);
  // The modules always fill a square, whatever size the encoder chose.
  EXPECT_EQ(pairing.GetNamedString(L"modules").size(), size * size);
}

TEST_F(Supervisor, PreviewIsSentOnceAndToEveryNewFeeder) {
  supervisor->start_feeder();
  messages.clear();
  EXPECT_TRUE(supervisor->set_preview(true));
  EXPECT_TRUE(supervisor->set_preview(true));
  // The second call asks for what is already wanted and returns early, so it neither sends a
  // command nor pushes a state.
  EXPECT_EQ(std::count(world.commands.begin(), world.commands.end(), "preview 1"), 1);
  EXPECT_EQ(count(L"state"), 1u);
  EXPECT_EQ(state_member(L"preview"), L"true");

  supervisor->start_feeder();
  // The old feeder got its stop first; the wish goes to the new one after the launch, so it is the
  // last command.
  EXPECT_EQ(world.commands.back(), "preview 1") << "a new feeder starts with its preview off";

  world.writes_fail = true;
  // The false here is the new wish being returned, not a report of the failed write.
  EXPECT_FALSE(supervisor->set_preview(false)) << "a failed write is ignored: the new wish is kept";
  EXPECT_EQ(state_member(L"preview"), L"false");
  supervisor->stop();
  EXPECT_TRUE(supervisor->set_preview(true)) << "without a feeder only the wish is kept";
}

TEST_F(Supervisor, SettingsGoToTheFeederAsTheyAre) {
  EXPECT_FALSE(supervisor->set_setting(1, 1)) << "no feeder";
  supervisor->start_feeder();
  messages.clear();
  // The largest value that a 16-bit option can hold; it is passed on without a range check.
  EXPECT_TRUE(supervisor->set_setting(3, 65535));
  EXPECT_EQ(world.commands.back(), "set 3 65535");
  world.writes_fail = true;
  EXPECT_FALSE(supervisor->set_setting(1, 7));
  // Neither the successful nor the failed command pushes a state.
  EXPECT_TRUE(messages.empty()) << "the feeder's next settings event reports the result";
}

TEST_F(Supervisor, RemovingAPhone) {
  const KeyPin stored = pin_of(1);
  std::wstring upper = to_hex(stored);
  for (auto& c : upper) {
    // to_hex writes lowercase, so the letters are raised by hand to show that a pin is accepted in
    // either case.
    if (c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - L'a' + L'A');
  }

  supervisor->start_feeder();
  struct Refused {
    const char* what;
    std::wstring text;
  };
  // A pin has exactly 64 hex digits; one fewer, one more and a foreign letter must each be
  // refused.
  const Refused refused[] = {
      {"63 digits", upper.substr(1)},
      {"65 digits", upper + L"0"},
      {"a letter beyond f", L"g" + upper.substr(1)},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(supervisor->remove_phone(r.text)) << r.what;
  }
  EXPECT_TRUE(world.forgotten.empty());
  // A refused text must not stop or restart the feeder.
  EXPECT_EQ(world.starts.size(), 1u);

  messages.clear();
  EXPECT_TRUE(supervisor->remove_phone(upper));
  // As the last command it also shows that the start that follows does not send a second quit.
  EXPECT_EQ(world.commands.back(), "stop: quit unpaired " + key_pin_hex(stored)) << "lowercase to the feeder";
  EXPECT_EQ(world.forgotten, std::vector<KeyPin>{stored});
  EXPECT_TRUE(logged(L"-- removed the phone with key pin " + upper)) << "as it was passed in";
  EXPECT_EQ(world.starts.size(), 2u);
  // The only stored phone is gone, so the restart finds an empty store.
  EXPECT_EQ(statuses.back(), L"no_phones");
  EXPECT_EQ(count(L"phones"), 0u) << "the caller asks for the list again";

  // A phone that is not stored is gone as well.
  EXPECT_TRUE(supervisor->remove_phone(to_hex(pin_of(50))));
  EXPECT_EQ(world.starts.size(), 3u);

  world.forget_fails = true;
  const auto log_size = world.log.size();
  EXPECT_FALSE(supervisor->remove_phone(to_hex(pin_of(60))));
  // The two lines are the stop and the start; the feeder comes back although the removal failed.
  EXPECT_EQ(world.log.size(), log_size + 2) << "stopped and started, but no removal logged";

  // In pairing mode the pairing feeder is left alone.
  world.forget_fails = false;
  supervisor->begin_pairing();
  // Counted after the pairing start, so any further start or command would come from the removal.
  const auto starts = world.starts.size();
  const auto commands = world.commands.size();
  messages.clear();
  EXPECT_TRUE(supervisor->remove_phone(to_hex(pin_of(70))));
  EXPECT_EQ(world.starts.size(), starts);
  EXPECT_EQ(world.commands.size(), commands);
  // The state is normally pushed by the restart, and in pairing mode there is none.
  EXPECT_TRUE(messages.empty());
}

TEST_F(Supervisor, PhoneListAndTheStatesFixedMembers) {
  world.phones.push_back({pin_of(200), L"Second \u00e9"});
  const auto phones = supervisor->phones_json().GetNamedArray(L"phones");
  ASSERT_EQ(phones.Size(), 2u);
  EXPECT_EQ(phones.GetAt(0).GetObject().GetNamedString(L"pin"), to_hex(pin_of(1)));
  // Letters outside ASCII are written as they are, without an escape, and pin comes before name.
  EXPECT_EQ(phones.GetAt(1).Stringify(),
            L"{\"pin\":\"" + to_hex(pin_of(200)) + L"\",\"name\":\"Second \u00e9\"}");

  supervisor->notify_phones();
  EXPECT_EQ(events_named(L"phones").at(0).GetNamedArray(L"phones").Size(), 2u);

  // No feeder was started here: this is the state a new supervisor has, compared as a whole with
  // its member order.
  EXPECT_EQ(supervisor->state_json(false).Stringify(),
            LR"({"status":"starting","address":"","video":null,"camera":false,"preview":false,"busy_pc":"",)"
            LR"("phone":null,"settings":null,"pairing":null})");
  // Without any lines the log is an empty array, not a missing member.
  EXPECT_EQ(supervisor->state_json(true).GetNamedArray(L"log").Size(), 0u);
}

TEST(HelperStatus, WordsAndBounds) {
  HelperStatus status;
  status.code = StatusCode::update_pc;
  EXPECT_EQ(status.status_name(), L"update_pc");
  // A value that has no word of its own falls back to starting.
  status.code = static_cast<StatusCode>(15);
  EXPECT_EQ(status.status_name(), L"starting");
  // With no pairing the name is empty; state_json writes null in that case and does not use it.
  EXPECT_EQ(status.pairing_name(), L"");
  status.pairing = PairingState::expired;
  EXPECT_EQ(status.pairing_name(), L"expired");

  struct Case {
    double x;
    double non_negative;
    std::uint64_t dimension;
  };
  // A dimension drops its fraction, so 29.97 becomes 29, and anything above 65535 becomes 0, even
  // 65535.5. non_negative keeps large finite values but turns negative ones, infinity and NaN into
  // 0.
  const Case cases[] = {
      {0, 0, 0},
      {29.97, 29.97, 29},
      {65535, 65535, 65535},
      {65535.5, 65535.5, 0},
      {-0.5, 0, 0},
      {1e300, 1e300, 0},
      {std::numeric_limits<double>::infinity(), 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(non_negative(c.x), c.non_negative) << c.x;
    EXPECT_EQ(to_dimension(c.x), c.dimension) << c.x;
  }
}

// Asking for the delay is also what ends pairing mode after an expiry, so restart_delay() is not a
// plain getter and belongs to a real exit only.
TEST(HelperStatus, RestartDelayAfterPairingExpiredLeavesPairingMode) {
  HelperStatus status;
  ASSERT_TRUE(status.begin_pairing());
  status.on_pairing_code(true);
  status.on_pairing_expired();
  EXPECT_TRUE(status.pairing_mode) << "until the restart";
  EXPECT_EQ(status.restart_delay(), 500u);
  EXPECT_FALSE(status.pairing_mode);
  // Only the mode is switched off; the expired state stays for display.
  EXPECT_TRUE(status.pairing_is(PairingState::expired));
  // An expired pairing may begin again.
  EXPECT_TRUE(status.begin_pairing());

  // Another feeder running wins over everything else.
  HelperStatus other;
  other.begin_pairing();
  other.on_pairing_expired();
  other.on_already_running();
  // The longer wait is used although the pairing has expired as well.
  EXPECT_EQ(other.restart_delay(), 5000u);
  // Pairing mode stays on in this case, so the next start is a pairing start again.
  EXPECT_TRUE(other.pairing_mode);
}

}  // namespace
}  // namespace olvo::helper
