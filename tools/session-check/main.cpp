// Runs one phone session of the feeder over plain TCP against the phone test peer and checks how it ended:
// olvo-session-check <port> <scenario>. The driver script starts the peer and checks what the peer received.
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/base/feeder_clock.h"
#include "feeder/net/plain_channel.h"
#include "feeder/session/session.h"
#include "feeder/net/tcp.h"
#include "shared/testing/wire_samples.h"
#include "shared/thread_annotations.h"

namespace {

using olvo::feeder::Session;

class TextSink final : public olvo::feeder::OutputSink {
 public:
  void write(std::string_view piece) override {
    olvo::MutexLock lock(mutex_);
    text_ += piece;
    std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fflush(stdout);
  }
  std::string text() {
    olvo::MutexLock lock(mutex_);
    return text_;
  }

 private:
  olvo::Mutex mutex_;
  std::string text_ OLVO_GUARDED_BY(mutex_);
};

class AppCamera final : public olvo::feeder::CameraPort {
 private:
  bool open_locked(std::uint64_t) override { return false; }
  std::span<std::uint8_t> begin_locked() override { return {}; }
  void publish_locked(const olvo::ExchangeFrameInfo&, bool) override {}
  bool camera_in_use_locked(std::uint64_t) override { return true; }
};

// Counts what the session queues for decoding; decodes nothing.
class CountingPipeline final : public olvo::feeder::SessionPipeline {
 public:
  explicit CountingPipeline(std::uint64_t* frames, std::uint64_t* keyframes)
      : frames_(frames), keyframes_(keyframes) {}
  Check check(std::uint64_t) override { return Check::nothing; }
  bool push(olvo::feeder::EncodedFrame, bool keyframe, std::uint64_t, std::uint64_t,
            std::vector<olvo::feeder::EncodedFrame>&) override {
    ++*frames_;
    if (keyframe) ++*keyframes_;
    return false;
  }
  olvo::feeder::StatBlock stats_snapshot() override { return {}; }
  void finish() override {}

 private:
  std::uint64_t* frames_;
  std::uint64_t* keyframes_;
};

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("CHECK FAILED: %s\n", what.c_str());
    ++failures;
  }
}

bool contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

struct Scenario {
  const char* name;
  Session::End end;
  const char* console;  // a text the console must show
  bool quits;           // the PC stops the run after a few seconds
  bool with_pin;        // the session is given a phone key pin, as a TLS connection would be
  bool quit_unpaired;   // the stop carries that pin
  bool hello = true;    // the phone's HELLO arrives
};

const Scenario kScenarios[] = {
    {"stream", Session::End::stopped, "stream 1920x1080 at 30 fps\n", true, false, false},
    {"quit-unpaired", Session::End::stopped, "Phone: Test iPhone", true, true, true},
    {"quit-unpaired-plain", Session::End::stopped, "Phone: Test iPhone", true, false, true},
    {"frame-gap", Session::End::stopped, "missing 3 ", true, false, false},
    {"silent-after-hello", Session::End::reconnect, "no word from the phone for 5 s; reconnecting\n", false,
     false, false},
    {"bad-reserved", Session::End::protocol_violation, "protocol violation: ", false, false, false},
    {"out-of-order", Session::End::protocol_violation, "protocol violation: ", false, false, false},
    {"truncated", Session::End::protocol_violation, "protocol violation: ", false, false, false},
    {"close-mid-frame", Session::End::reconnect, "the phone closed the connection\n", false, false, false},
    {"bye-removed", Session::End::reconnect, "The phone removed this PC. Pair it again (--pair).\n", false,
     false, false},
    {"background", Session::End::reconnect, "Olvo on the phone went to the background.\n", false, false,
     false},
    {"busy", Session::End::stopped, "The phone is in use by Other PC.\n", true, false, false},
    // A phone that speaks TLS drops a plain HELLO: the hint names the TLS port.
    {"tls-peer", Session::End::reconnect,
     "The phone closed the connection before its HELLO. Build the app and olvo-feeder from the same commit. "
     "Port "
     "47801 expects TLS: add --tls.\n",
     false, false, false, false},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: olvo-session-check <port> <scenario>\n");
    return argc == 2 && std::string_view(argv[1]) == "--help" ? 0 : 64;
  }
  const std::string port = argv[1];
  const std::string name = argv[2];
  const Scenario* scenario = nullptr;
  for (const Scenario& s : kScenarios) {
    if (name == s.name) scenario = &s;
  }
  if (scenario == nullptr) {
    std::printf("unknown scenario %s\n", name.c_str());
    return 64;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;

  olvo::feeder::ConnectResult connected =
      olvo::feeder::connect_tcp(L"127.0.0.1", std::wstring(port.begin(), port.end()));
  if (!connected) {
    std::printf("cannot connect to 127.0.0.1:%s (error %d)\n", port.c_str(),
                static_cast<int>(connected.failure().code));
    return 2;
  }
  auto channel = std::make_unique<olvo::feeder::PlainChannel>(std::move(connected).value());

  TextSink out;
  TextSink err;
  TextSink event_text;
  olvo::feeder::EventLines events(event_text);
  events.enable();
  AppCamera camera;
  olvo::feeder::CommandState commands;
  olvo::feeder::Clock& clock = olvo::feeder::system_clock();
  const std::uint64_t start = clock.now_us();
  olvo::KeyPin pin;
  pin.fill(0x5A);

  olvo::feeder::SessionPorts ports;
  ports.clock = &clock;
  ports.camera = &camera;
  ports.commands = &commands;
  ports.events = &events;
  ports.console = olvo::feeder::Console{&out, &err};
  bool set_sent = false;
  ports.stop_requested = [&] {
    const std::uint64_t elapsed = olvo::feeder::elapsed_us(start, clock.now_us());
    if (!set_sent && elapsed > 2'000'000) {
      commands.settings().push(olvo::feeder::SetCommand{1, 1});
      set_sent = true;
    }
    if (scenario->quits && elapsed > 4'500'000) {
      commands.request_quit(olvo::feeder::QuitCommand{pin, scenario->quit_unpaired});
    }
    return commands.quit_requested();
  };

  std::uint64_t frames = 0;
  std::uint64_t keyframes = 0;
  // Long enough for every scenario; reaching it fails the check.
  const std::uint64_t deadline = start + 20'000'000;
  Session session(std::move(channel), scenario->with_pin ? std::optional<olvo::KeyPin>(pin) : std::nullopt,
                  olvo::v1::samples::pc_hello(), std::make_unique<CountingPipeline>(&frames, &keyframes),
                  deadline, std::nullopt, ports);
  const Session::End end = session.run();
  const std::uint64_t took = olvo::feeder::elapsed_us(start, clock.now_us());

  const std::string console = out.text() + err.text();
  expect(end == scenario->end, "ended with " + std::to_string(static_cast<int>(end)) + ", expected " +
                                   std::to_string(static_cast<int>(scenario->end)));
  expect(contains(console, scenario->console), std::string("console shows \"") + scenario->console + "\"");
  expect(took < 19'000'000, "the run ended before the check's own deadline");
  if (scenario->hello) {
    expect(contains(event_text.text(), "{\"event\":\"phone\",\"name\":\"Test iPhone\""), "the phone event");
    // Over a plain connection the hint names the TLS port only when the phone closed before its HELLO.
    expect(!contains(console, "expects TLS"), "no TLS hint after the phone's HELLO");
  }
  if (name == "stream") {
    expect(frames >= 30, "frames queued: " + std::to_string(frames));
    expect(keyframes >= 1, "a keyframe first");
    expect(contains(console, "Asking the phone for video.") || contains(console, "stream "), "video came");
  }
  if (name == "silent-after-hello") {
    expect(took >= 5'000'000 && took < 6'500'000, "dropped after about 5 s: " + std::to_string(took) + " us");
  }
  std::printf("session-check %s: %s\n", name.c_str(), failures == 0 ? "ok" : "FAILED");
  WSACleanup();
  return failures == 0 ? 0 : 1;
}
