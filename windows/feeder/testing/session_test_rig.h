/*
 * Runs a Session against a script instead of a network peer. A test queues steps with data(),
 * raw(), wait(), reply() and closed(), sets the ports' fields, and calls run(), which builds the
 * session on a ScriptChannel and returns how it ended. The channel, the clock and the test share
 * the Rig's own script, time and written bytes, so a step's callback can change the scene in the
 * middle of a run. Afterwards sent() and sent_of() decode what was written, and the fakes hold the
 * rest. Nothing here locks, so it must all be used from one thread at a time.
 */
#pragma once
// A phone session on a scripted channel and hand-driven time, with every port recorded: bytes in, bytes,
// console text, events and port calls out. Each read of the channel takes the next step of the script; a read
// past the end of the script waits out its time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "feeder/session/session.h"
#include "shared/testing/wire_samples.h"

namespace olvo::feeder::session_rig {

namespace v1 = olvo::v1;

class ManualClock final : public Clock {
 public:
  std::uint64_t now_us() override { return now; }
  // Sleeping returns at once and moves time on: 20 ms adds 20'000 microseconds.
  void sleep_ms(std::uint32_t ms) override { now += ms * 1000ULL; }
  std::uint64_t now = 10'000'000;
};

class TextSink final : public OutputSink {
 public:
  void write(std::string_view piece) override { text += piece; }
  std::string text;
};

struct Step {
  ReadStatus status = ReadStatus::timeout;
  v1::Bytes bytes;
  std::int32_t error = 0;
  std::function<void()> before;     // runs when the step is read, before its result is returned
  std::function<v1::Bytes()> make;  // data made when the step is read (an answer to what the PC sent so far)
};

inline Step make_step(ReadStatus status, v1::Bytes bytes = {}, std::int32_t error = 0,
                      std::function<void()> before = {}, std::function<v1::Bytes()> make = {}) {
  Step step;
  step.status = status;
  step.bytes = std::move(bytes);
  step.error = error;
  step.before = std::move(before);
  step.make = std::move(make);
  return step;
}

// Keeps pointers to the caller's clock, script and written list, which must outlive it.
class ScriptChannel final : public Channel {
 public:
  ScriptChannel(ManualClock& clock, std::deque<Step>& script, std::vector<v1::Bytes>& written)
      : clock_(&clock), script_(&script), written_(&written) {}

  ReadResult read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override {
    if (script_->empty()) {
      // Time advances by the full time-out, so a session that keeps reading reaches its deadlines
      // even when the script has run out.
      clock_->now += timeout_ms * 1000ULL;
      return {};
    }
    // The step leaves the queue before its callbacks run, so they may add steps to the script
    // without disturbing this one.
    Step step = std::move(script_->front());
    script_->pop_front();
    if (step.before) step.before();
    // Replaces whatever bytes the step was queued with.
    if (step.make) step.bytes = step.make();
    switch (step.status) {
      case ReadStatus::timeout:
        // `before` has already run by now, so it sees the time at which the read began.
        clock_->now += timeout_ms * 1000ULL;
        return {};
      case ReadStatus::data: {
        // What does not fit goes back to the front, as a socket would keep it.
        const std::size_t n = std::min(buffer.size(), step.bytes.size());
        std::copy_n(step.bytes.begin(), n, buffer.begin());
        // A 10-byte step read into a 4-byte buffer returns 4 bytes and leaves a step of 6. The
        // remainder carries no callbacks, so they run once per step, and no time passes for data.
        if (n < step.bytes.size()) {
          script_->push_front(
              make_step(ReadStatus::data,
                        v1::Bytes(step.bytes.begin() + static_cast<std::ptrdiff_t>(n), step.bytes.end())));
        }
        return {ReadStatus::data, n, 0};
      }
      case ReadStatus::closed:
        return {ReadStatus::closed, 0, 0};
      case ReadStatus::error:
        return {ReadStatus::error, 0, step.error};
    }
    return {};
  }

  // Always succeeds, and keeps each call as an entry of its own.
  bool write(std::span<const std::uint8_t> bytes) override {
    written_->emplace_back(bytes.begin(), bytes.end());
    return true;
  }

 private:
  ManualClock* clock_;
  std::deque<Step>* script_;
  std::vector<v1::Bytes>* written_;
};

// A camera that never opens: attempts are counted, pictures are discarded, and in_use is set by
// the test independently of that.
class FakeCamera final : public CameraPort {
 public:
  bool in_use = false;
  int opens = 0;

 private:
  bool open_locked(std::uint64_t) override {
    ++opens;
    return false;
  }
  std::span<std::uint8_t> begin_locked() override { return {}; }
  void publish_locked(const ExchangeFrameInfo&, bool) override {}
  bool camera_in_use_locked(std::uint64_t) override { return in_use; }
};

class FakeWaitingScreen final : public WaitingScreenPort {
 public:
  void set_state(WaitingState state, std::wstring_view text) override { states.emplace_back(state, text); }
  std::vector<std::pair<WaitingState, std::wstring>> states;
};

// Phones are keyed by pin, so storing a known pin again replaces its name. With `writable` off
// nothing changes, and store() and forget() return false.
class FakePhoneStore final : public PhoneStore {
 public:
  bool store(const KeyPin& pin, std::wstring_view name) override {
    if (!writable) return false;
    phones[pin] = std::wstring(name);
    return true;
  }
  void update_name(const KeyPin& pin, std::wstring_view name) override {
    // A pin that was never stored is left out rather than added.
    auto it = phones.find(pin);
    if (writable && it != phones.end()) it->second = std::wstring(name);
  }
  bool forget(const KeyPin& pin) override {
    if (!writable) return false;
    // Forgetting an unknown pin still counts as success.
    phones.erase(pin);
    return true;
  }
  bool writable = true;
  std::map<KeyPin, std::wstring> phones;
};

class FakePipeline final : public SessionPipeline {
 public:
  struct Push {
    EncodedFrame frame;
    bool keyframe;
    std::uint64_t bytes;
  };
  Check check(std::uint64_t now_us) override { return check_result ? check_result(now_us) : Check::nothing; }
  // Each frame is recorded, even when drops are scripted. drop_next puts that many copies of this
  // same frame in `dropped` and applies to one push only, while want_keyframe stays as set.
  bool push(EncodedFrame frame, bool keyframe, std::uint64_t bytes, std::uint64_t,
            std::vector<EncodedFrame>& dropped) override {
    pushes.push_back(Push{frame, keyframe, bytes});
    for (std::size_t i = 0; i < drop_next; ++i) dropped.push_back(frame);
    drop_next = 0;
    return want_keyframe;
  }
  StatBlock stats_snapshot() override { return {}; }
  void finish() override { ++finished; }

  // When empty, check() reports nothing.
  std::function<Check(std::uint64_t)> check_result;
  std::size_t drop_next = 0;
  bool want_keyframe = false;
  std::vector<Push> pushes;
  int finished = 0;
};

// Different fill values give different pins, which is all the tests need to tell phones apart.
inline KeyPin pin_of(std::uint8_t fill) {
  KeyPin pin;
  pin.fill(fill);
  return pin;
}

// A phone HELLO, then whatever the test adds.
inline v1::Bytes phone_hello_bytes(v1::Hello hello = v1::samples::phone_hello()) {
  // value() throws if the hello cannot be encoded.
  return v1::encode_hello(hello).value();
}

struct Rig {
  ManualClock clock;
  std::deque<Step> script;
  std::vector<v1::Bytes> written;
  TextSink out;
  TextSink err;
  TextSink event_text;
  // Members are initialised in declaration order, so event_text has to stay above this line.
  EventLines events{event_text};
  FakeCamera camera;
  FakeWaitingScreen waiting;
  FakePhoneStore phones;
  CommandState commands;
  // Points into the running session's pipeline; null before and after run(), so only step
  // callbacks and the like may use it.
  FakePipeline* pipeline = nullptr;
  std::optional<KeyPin> phone_pin;
  v1::Hello local_hello = v1::samples::pc_hello();
  std::uint64_t deadline_us = 0;
  std::optional<PairingGate> gate;
  bool summary = false;  // the session's summary follows its end in `out`

  Rig() { events.enable(); }

  void data(v1::Bytes bytes, std::function<void()> before = {}) {
    script.push_back(make_step(ReadStatus::data, std::move(bytes), 0, std::move(before)));
  }
  // Takes an encoder's result directly and throws if it is empty; the call inside picks the
  // overload above.
  void data(const std::optional<v1::Bytes>& bytes) { data(bytes.value()); }
  void raw(std::uint8_t type, const v1::Bytes& payload) { data(v1::encode_raw(type, payload)); }
  void wait(int reads = 1, std::function<void()> before = {}) {
    // `before` goes with the first read only, so wait(0, f) never runs f.
    for (int i = 0; i < reads; ++i)
      script.push_back(make_step(ReadStatus::timeout, {}, 0, i == 0 ? before : nullptr));
  }
  // `make` runs when the session reads the step, so it can build its answer from sent().
  void reply(std::function<v1::Bytes()> make) {
    script.push_back(make_step(ReadStatus::data, {}, 0, {}, std::move(make)));
  }
  void closed() { script.push_back(make_step(ReadStatus::closed)); }

  Session::End run() {
    auto fake = std::make_unique<FakePipeline>();
    // Taken before the pipeline is moved into the session, which leaves `fake` null.
    pipeline = fake.get();
    if (configure_pipeline) configure_pipeline(*fake);
    SessionPorts ports;
    ports.clock = &clock;
    ports.camera = &camera;
    ports.waiting_screen = &waiting;
    ports.phones = &phones;
    ports.commands = &commands;
    ports.events = &events;
    ports.console = Console{&out, &err};
    // The gate is moved away here, so a second run needs it set again. `written` and the sinks are
    // not cleared between runs.
    Session session(std::make_unique<ScriptChannel>(clock, script, written), phone_pin, local_hello,
                    std::move(fake), deadline_us, std::move(gate), std::move(ports));
    const Session::End end = session.run();
    if (summary) session.print_summary();
    // The session owns the pipeline, so its results are copied out while the session is still
    // alive.
    finished = pipeline->finished;
    pushes = std::move(pipeline->pushes);
    pipeline = nullptr;
    return end;
  }

  // What the PC sent, decoded as the phone would.
  std::vector<v1::Message> sent() const {
    v1::Hello phone = v1::samples::phone_hello();
    // Follows the local hello, so a test that changes the PC's version range gets the same range
    // on the decoding side.
    phone.min_version = local_hello.min_version;
    phone.max_version = local_hello.max_version;
    // One decoder takes all the writes in order, starting from the first on each call.
    v1::Decoder decoder(phone);
    std::vector<v1::Message> messages;
    for (const v1::Bytes& bytes : written) {
      v1::ByteView input(bytes);
      const auto error = decoder.feed(input, [&](const v1::Message& m) { messages.push_back(m); });
      // Marks the test as failed but carries on with the next write.
      if (error) ADD_FAILURE() << "the PC sent something its peer refuses: " << v1::error_text(*error);
    }
    return messages;
  }
  template <typename T>
  std::vector<T> sent_of() const {
    std::vector<T> of;
    for (const v1::Message& m : sent()) {
      if (const T* t = std::get_if<T>(&m)) of.push_back(*t);
    }
    return of;
  }
  std::size_t count(const std::string& text, const std::string& needle) const {
    std::size_t n = 0;
    // Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  std::function<void(FakePipeline&)> configure_pipeline;
  int finished = 0;
  std::vector<FakePipeline::Push> pushes;
};

}  // namespace olvo::feeder::session_rig
