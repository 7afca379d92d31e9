#include "feeder/session/session.h"

#include <gtest/gtest.h>

#include "feeder/testing/session_test_rig.h"
#include "shared/pairing/pairing_offer.h"

namespace olvo::feeder {
namespace {

using session_rig::phone_hello_bytes;
using session_rig::pin_of;
using session_rig::Rig;
namespace samples = olvo::v1::samples;

TEST(Session, HelloFirstThenDemandAndPingAfterThePhonesHelloThenSettingsThenByeOnQuit) {
  Rig rig;
  // A setting queued before the phone's HELLO has nowhere to go.
  rig.commands.settings().push(SetCommand{1, 7});
  rig.wait();
  rig.data(phone_hello_bytes());
  rig.wait(1, [&] { rig.commands.settings().push(SetCommand{2, 65535}); });
  rig.wait(1, [&] { rig.commands.request_quit(QuitCommand{}); });
  EXPECT_EQ(rig.run(), Session::End::stopped);

  const std::vector<v1::Message> sent = rig.sent();
  std::string types;
  for (const v1::Message& m : sent) types += std::to_string(m.index()) + " ";
  // HELLO, DEMAND, PING, SET_SETTING, BYE (the closing statistics line may still PING).
  ASSERT_EQ(types.substr(0, 11), "0 10 9 12 1");
  EXPECT_EQ(std::get<v1::Hello>(sent[0]), samples::pc_hello());
  EXPECT_EQ(std::get<v1::Demand>(sent[1]), (v1::Demand{false, 1920, 1080, 30}));
  EXPECT_TRUE(std::holds_alternative<v1::Ping>(sent[2]));
  EXPECT_EQ(std::get<v1::SetSetting>(sent[3]), (v1::SetSetting{2, std::uint16_t{65535}}));
  EXPECT_EQ(std::get<v1::Bye>(sent[4]).reason, 1);
  EXPECT_EQ(rig.sent_of<v1::SetSetting>().size(), 1u);

  EXPECT_NE(rig.out.text.find("Phone: Ada's phone \xC3\xA9 (iPhone15,2, Olvo 1.4.2)\n"), std::string::npos);
  EXPECT_NE(
      rig.event_text.text.find(
          "@olvo {\"event\":\"phone\",\"name\":\"Ada's phone \xC3\xA9\",\"model\":\"iPhone15,2\",\"app\":"
          "\"1.4.2\"}\n"),
      std::string::npos);
  ASSERT_FALSE(rig.waiting.states.empty());
  EXPECT_EQ(rig.waiting.states.front().first, WaitingState::starting);
  EXPECT_EQ(rig.finished, 1);
}

TEST(Session, PingsOnceASecondAndPongsFeedTheRoundTrip) {
  Rig rig;
  rig.deadline_us = rig.clock.now + 7'000'000;
  rig.data(phone_hello_bytes());
  // Each read past the script waits 50 ms: 80 of them are four seconds.
  rig.wait(80);
  rig.reply([&] {
    // The answer to the last PING, 2 ms after it went out.
    const std::uint64_t last_ping = rig.sent_of<v1::Ping>().back().pc_us;
    rig.clock.now = std::max(rig.clock.now, last_ping) + 2'000;
    return v1::encode_pong(v1::Pong{last_ping, 99});
  });
  EXPECT_EQ(rig.run(), Session::End::stopped);
  const auto pings = rig.sent_of<v1::Ping>();
  // One on HELLO, then one with each statistics line.
  EXPECT_GE(pings.size(), 7u);
  EXPECT_LE(pings.size(), 9u);
  for (std::size_t i = 2; i < pings.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(pings[i].pc_us - pings[i - 1].pc_us), 1e6, 60'000.0) << i;
  }
  EXPECT_NE(rig.out.text.find("rtt 2.0 ms"), std::string::npos) << rig.out.text;
  EXPECT_GE(rig.count(rig.event_text.text, "{\"event\":\"stats\",\"fps\":0.00,\"camera\":false}"), 6u);
}

TEST(Session, StopAndDeadlineEndInOrderWithTheRightByeReason) {
  const KeyPin phone = pin_of(0xA1);
  struct Case {
    const char* name;
    std::optional<KeyPin> phone_pin;
    std::optional<QuitCommand> quit;  // none: the deadline ends the run
    std::uint8_t reason;
  } cases[] = {
      {"quit", phone, QuitCommand{}, 1},
      {"quit unpaired with this phone's pin", phone, QuitCommand{phone, true}, 3},
      {"quit unpaired with another pin", phone, QuitCommand{pin_of(0xA2), true}, 1},
      {"quit unpaired on a plain connection", std::nullopt, QuitCommand{phone, true}, 1},
      {"deadline", phone, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.phone_pin = c.phone_pin;
    rig.data(phone_hello_bytes());
    if (c.quit) {
      rig.wait(3, [&] { rig.commands.request_quit(*c.quit); });
    } else {
      rig.deadline_us = rig.clock.now + 2'000'000;
    }
    EXPECT_EQ(rig.run(), Session::End::stopped) << c.name;
    const auto byes = rig.sent_of<v1::Bye>();
    ASSERT_EQ(byes.size(), 1u) << c.name;
    EXPECT_EQ(byes[0].reason, c.reason) << c.name;
  }
}

TEST(Session, StopRequestedBeforeTheFirstReadSaysByeAtOnce) {
  Rig rig;
  rig.commands.request_quit(QuitCommand{});
  EXPECT_EQ(rig.run(), Session::End::stopped);
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<v1::Hello>(sent[0]));
  EXPECT_EQ(std::get<v1::Bye>(sent[1]).reason, 1);
}

TEST(Session, ConnectionEndings) {
  struct Case {
    const char* name;
    bool tls;
    bool hello;
    ReadStatus status;
    std::string expected;
    bool hint;
  } cases[] = {
      {"closed before HELLO, plain", false, false, ReadStatus::closed,
       "the phone closed the connection\nThe phone closed the connection before its HELLO. Build the app and "
       "olvo-feeder from the same commit. Port 47801 expects TLS: add --tls.\n",
       true},
      {"closed before HELLO, TLS", true, false, ReadStatus::closed,
       "the phone closed the connection\nThe phone closed the connection before its HELLO. Build the app and "
       "olvo-feeder from the same commit.\n",
       false},
      {"closed after HELLO", false, true, ReadStatus::closed, "the phone closed the connection\n", false},
      {"read error", false, true, ReadStatus::error, "connection lost (error 10054, 0x00002746)\n", false},
      {"read error with a negative code", true, true, ReadStatus::error,
       "connection lost (error -2146893008, 0x80090330)\n", false},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.tls) rig.phone_pin = pin_of(3);
    if (c.hello) rig.data(phone_hello_bytes());
    rig.wait(2);
    rig.script.push_back(session_rig::make_step(c.status, {}, c.tls ? -2146893008 : 10054));
    EXPECT_EQ(rig.run(), Session::End::reconnect) << c.name;
    EXPECT_NE(rig.out.text.find(c.expected), std::string::npos) << c.name << "\n" << rig.out.text;
    EXPECT_EQ(rig.out.text.find("expects TLS") != std::string::npos, c.hint) << c.name;
    EXPECT_TRUE(rig.sent_of<v1::Bye>().empty()) << c.name;
    EXPECT_EQ(rig.finished, 1) << c.name;
  }
}

TEST(Session, ASilentPhoneIsDroppedAfterFiveSeconds) {
  Rig rig;
  const std::uint64_t start = rig.clock.now;
  EXPECT_EQ(rig.run(), Session::End::reconnect);
  EXPECT_NE(rig.out.text.find("no word from the phone for 5 s; reconnecting\n"), std::string::npos);
  EXPECT_GT(rig.clock.now - start, 5'000'000u);
  EXPECT_LT(rig.clock.now - start, 5'200'000u);
  // Before HELLO nothing but the HELLO goes out (no PING with the statistics).
  EXPECT_EQ(rig.sent().size(), 1u);
}

TEST(Session, SilenceCountsFromTheLastReception) {
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.wait(60);
  rig.data(v1::encode_status(v1::Status{1, 0, 50, 0}));
  const std::uint64_t start = rig.clock.now;
  EXPECT_EQ(rig.run(), Session::End::reconnect);
  EXPECT_GT(rig.clock.now - start, 8'000'000u);
  EXPECT_NE(rig.out.text.find("no word from the phone for 5 s"), std::string::npos);
}

TEST(Session, ProtocolViolationSaysByeFourAndVersionMismatchSaysNothing) {
  {
    Rig rig;
    rig.data(phone_hello_bytes());
    v1::Bytes bad = v1::encode_status(v1::Status{1, 0, 50, 0}).value();
    bad[1] = 1;  // a reserved header byte
    rig.data(bad);
    EXPECT_EQ(rig.run(), Session::End::protocol_violation);
    EXPECT_EQ(rig.err.text,
              "protocol violation: " + std::string(v1::error_text(v1::Error::bad_reserved)) + "; closing\n");
    EXPECT_EQ(rig.sent_of<v1::Bye>().at(0).reason, 4);
  }
  struct Case {
    std::uint16_t pc_min, pc_max, phone_min, phone_max;
    const char* side;
    const char* update;
    WaitingState state;
  } cases[] = {{1, 1, 2, 3, "Olvo on this PC", "pc", WaitingState::update_pc},
               {4, 5, 1, 2, "the app on the iPhone", "phone", WaitingState::update_phone}};
  for (const Case& c : cases) {
    Rig rig;
    rig.local_hello.min_version = c.pc_min;
    rig.local_hello.max_version = c.pc_max;
    v1::Hello phone = samples::phone_hello();
    phone.min_version = c.phone_min;
    phone.max_version = c.phone_max;
    rig.wait(25);  // a statistics line before the HELLO, so the closing one has time to report
    rig.data(phone_hello_bytes(phone));
    EXPECT_EQ(rig.run(), Session::End::no_common_version);
    EXPECT_EQ(rig.err.text, std::string("The phone and this PC speak no common protocol version: update ") +
                                c.side + ".\n");
    EXPECT_NE(
        rig.event_text.text.find(std::string("{\"event\":\"version\",\"update\":\"") + c.update + "\"}"),
        std::string::npos);
    ASSERT_EQ(rig.waiting.states.size(), 1u);
    EXPECT_EQ(rig.waiting.states[0].first, c.state);
    EXPECT_TRUE(rig.sent_of<v1::Bye>().empty());
    // The statistics line still closes the run, but without the phone's HELLO no PING goes out.
    EXPECT_TRUE(rig.sent_of<v1::Ping>().empty());
  }
}

TEST(Session, DecoderFailureEndsTheRunAndAWatchdogKeyframeWishIsRateLimited) {
  Rig rig;
  rig.data(phone_hello_bytes());
  rig.data(v1::encode_session(v1::Session{2, ""}));
  rig.wait(30);
  std::uint64_t failing_from = 0;
  rig.configure_pipeline = [&](session_rig::FakePipeline& pipeline) {
    failing_from = rig.clock.now + 1'500'000;
    pipeline.check_result = [&](std::uint64_t now) {
      return now >= failing_from ? SessionPipeline::Check::decoder_failed
                                 : SessionPipeline::Check::want_keyframe;
    };
  };
  EXPECT_EQ(rig.run(), Session::End::decoder_failed);
  // Streaming began (one request at once), then at most one every 0.5 s over the next 1.5 s.
  const auto requests = rig.sent_of<v1::KeyframeRequest>().size();
  EXPECT_GE(requests, 3u);
  EXPECT_LE(requests, 4u);
  EXPECT_TRUE(rig.sent_of<v1::Bye>().empty());
}

TEST(Session, VideoTimeOutsAfterTheDemand) {
  struct Case {
    const char* name;
    std::uint8_t camera;
    const char* expected;
    std::uint64_t min_us;
  } cases[] = {
      {"camera never started", 1, "the phone's camera did not start in 15 s; reconnecting\n", 15'000'000},
      {"camera runs, no video", 2, "no video for 3 s; reconnecting\n", 3'000'000},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.camera.in_use = true;
    rig.data(phone_hello_bytes());
    rig.data(v1::encode_session(v1::Session{2, ""}));
    rig.data(v1::encode_status(v1::Status{c.camera, 0, 80, 0}));
    // Keep the link from falling silent so only the video time-out can end the run.
    for (int i = 0; i < 20; ++i) {
      rig.wait(19);
      rig.data(v1::encode_status(v1::Status{c.camera, 0, 80, 0}));
    }
    const std::uint64_t start = rig.clock.now;
    EXPECT_EQ(rig.run(), Session::End::reconnect) << c.name;
    EXPECT_NE(rig.out.text.find(c.expected), std::string::npos) << c.name << "\n" << rig.out.text;
    EXPECT_GE(rig.clock.now - start, c.min_us) << c.name;
    EXPECT_EQ(rig.sent_of<v1::Demand>().at(0).wanted, true) << c.name;
  }
}

TEST(Session, CameraAndPreviewChangesAfterHelloAreReportedAndChangeTheDemand) {
  Rig rig;
  rig.camera.in_use = true;  // before HELLO: taken over silently
  rig.wait(2);
  rig.data(phone_hello_bytes());
  rig.wait(2, [&] { rig.commands.set_preview_wanted(true); });
  rig.wait(2, [&] { rig.camera.in_use = false; });
  rig.wait(2, [&] { rig.commands.set_preview_wanted(false); });
  rig.wait(2, [&] { rig.commands.request_quit(QuitCommand{}); });
  EXPECT_EQ(rig.run(), Session::End::stopped);
  EXPECT_EQ(rig.out.text.find("An app opened the Olvo camera."), std::string::npos);
  const std::string expected_order[] = {
      "The Olvo app shows the camera's picture.\n",
      "No app uses the Olvo camera now.\n",
      "The Olvo app no longer shows the camera's picture.\n",
      "Video no longer wanted: the phone may turn its camera off.\n",
  };
  std::size_t at = 0;
  for (const std::string& line : expected_order) {
    at = rig.out.text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << rig.out.text;
  }
  const auto demands = rig.sent_of<v1::Demand>();
  ASSERT_EQ(demands.size(), 2u);
  EXPECT_TRUE(demands[0].wanted);
  EXPECT_FALSE(demands[1].wanted);
  EXPECT_GT(rig.camera.opens, 0);
}

// Pairing over a gate, with a real offer and proof.
struct PairingRig : Rig {
  PairingRig(bool proof_required) {
    const KeyPin pc = pin_of(0x11);
    offer = olvo::pairing::make_pairing_offer(pc, clock.now, "Studio PC").value();
    phone_pin = pin_of(0x22);
    gate = PairingGate{&offer, *phone_pin, pc, proof_required, [this] { ++paired_calls; }};
  }
  v1::Bytes proof(bool valid) {
    olvo::pairing::PairProof p =
        olvo::pairing::compute_pair_proof(offer.secret, *phone_pin, gate->pc_pin).value();
    if (!valid) p[5] ^= 1;
    return v1::encode_raw(v1::msg_type::pair_proof, p).value();
  }
  olvo::pairing::PairingOffer offer;
  int paired_calls = 0;
};

TEST(Session, PairingGate) {
  {
    PairingRig rig(true);
    rig.data(phone_hello_bytes());
    rig.data(rig.proof(true));
    rig.data(v1::encode_status(v1::Status{1, 0, 40, 0}));
    rig.wait(1, [&] { rig.commands.request_quit(QuitCommand{}); });
    EXPECT_EQ(rig.run(), Session::End::stopped);
    EXPECT_EQ(rig.paired_calls, 1);
    EXPECT_EQ(rig.phones.phones.at(pin_of(0x22)), L"Ada's phone \u00E9");
    EXPECT_NE(rig.out.text.find("Paired with the phone (key pin " + std::string(64, '2') +
                                "), for this Windows user.\n"),
              std::string::npos);
    EXPECT_EQ(rig.count(rig.event_text.text, "{\"event\":\"paired\"}"), 1u);
    EXPECT_NE(rig.out.text.find("Phone: camera 1, heat 0, battery 40%\n"), std::string::npos);
  }
  {
    // Not stored: the pairing holds for this connection, and the console says plainly that it was not kept.
    PairingRig rig(true);
    rig.phones.writable = false;
    rig.data(phone_hello_bytes());
    rig.data(rig.proof(true));
    rig.wait(1, [&] { rig.commands.request_quit(QuitCommand{}); });
    EXPECT_EQ(rig.run(), Session::End::stopped);
    EXPECT_EQ(rig.err.text, "cannot store the pairing in the registry\n");
    EXPECT_NE(rig.out.text.find("the pairing was not stored"), std::string::npos);
    EXPECT_EQ(rig.out.text.find("for this Windows user"), std::string::npos);
    EXPECT_EQ(rig.count(rig.event_text.text, "{\"event\":\"paired\"}"), 1u);
    EXPECT_EQ(rig.paired_calls, 1);
  }
  {
    // Already paired: the first message passes and is handled.
    PairingRig rig(false);
    rig.data(phone_hello_bytes());
    rig.data(v1::encode_status(v1::Status{2, 1, 90, 0}));
    rig.wait(1, [&] { rig.commands.request_quit(QuitCommand{}); });
    EXPECT_EQ(rig.run(), Session::End::stopped);
    EXPECT_NE(rig.out.text.find("This phone is paired with this Windows user already.\n"), std::string::npos);
    EXPECT_NE(rig.out.text.find("Phone: camera 2, heat 1, battery 90%\n"), std::string::npos);
    EXPECT_EQ(rig.paired_calls, 1);
  }
  struct Refused {
    const char* name;
    bool send_proof;
  } refused[] = {{"invalid proof", true}, {"no proof from an unknown phone", false}};
  for (const Refused& c : refused) {
    PairingRig rig(true);
    rig.data(phone_hello_bytes());
    if (c.send_proof) {
      rig.data(rig.proof(false));
    } else {
      rig.data(v1::encode_status(v1::Status{1, 0, 40, 0}));
    }
    EXPECT_EQ(rig.run(), Session::End::not_paired) << c.name;
    EXPECT_EQ(rig.paired_calls, 0) << c.name;
    EXPECT_TRUE(rig.phones.phones.empty()) << c.name;
    EXPECT_EQ(rig.out.text.find("Phone: camera"), std::string::npos) << c.name;
    EXPECT_TRUE(rig.sent_of<v1::Bye>().empty()) << c.name;
    EXPECT_EQ(rig.event_text.text.find("paired"), std::string::npos) << c.name;
  }
}

TEST(Session, ByeFromThePhone) {
  struct Case {
    std::uint8_t reason;
    bool tls;
    bool store_writable;
    const char* expected;
    std::optional<WaitingState> state;
    bool forgotten;
  } cases[] = {
      {1, true, true, "The phone ended the connection.\n", std::nullopt, false},
      {2, true, true, "Olvo on the phone went to the background.\n", WaitingState::background, false},
      {3, true, true, "The phone removed this PC, and this PC forgot it. Pair it again (--pair).\n",
       WaitingState::unpaired, true},
      {3, true, false, "The phone removed this PC. Pair it again (--pair).\n", WaitingState::unpaired, false},
      {3, false, true, "The phone removed this PC. Pair it again (--pair).\n", WaitingState::unpaired, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.tls) rig.phone_pin = pin_of(9);
    rig.phones.phones[pin_of(9)] = L"old name";
    rig.phones.writable = c.store_writable;
    rig.data(phone_hello_bytes());
    rig.data(v1::encode_bye(c.reason));
    const std::string label = "reason " + std::to_string(c.reason);
    EXPECT_EQ(rig.run(), Session::End::reconnect) << label;
    EXPECT_NE(rig.out.text.find(c.expected), std::string::npos) << label << "\n" << rig.out.text;
    EXPECT_NE(rig.event_text.text.find("{\"event\":\"bye\",\"reason\":" + std::to_string(c.reason) + "}"),
              std::string::npos);
    EXPECT_EQ(rig.waiting.states.back().first, c.state.value_or(WaitingState::starting)) << label;
    EXPECT_EQ(rig.phones.phones.count(pin_of(9)) == 0, c.forgotten) << label;
    EXPECT_TRUE(rig.sent_of<v1::Bye>().empty()) << label;
    // The stored name follows the phone's on TLS connections.
    if (c.tls && c.store_writable && !c.forgotten) {
      EXPECT_EQ(rig.phones.phones.at(pin_of(9)), L"Ada's phone \u00E9") << label;
    }
  }
}

}  // namespace
}  // namespace olvo::feeder
