// The test peer as other tests use it: started as a program on port 0, reached over loopback by a PC made of
// the shared wire codec.
#include "harness_test.h"
#include "phone_state.h"
#include "shared/hex.h"
#include "shared/pairing/pairing_offer.h"
#include "shared/wire/wire_media.h"
#include "shared/wire/wire_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace olvo::phone {
namespace {

using testing::all_of_type;
using testing::PcClient;
using testing::PeerProcess;
using testing::Received;

// Counts the VIDEO_FRAME messages since the connection began, not since the last wait. A caller
// that wants more frames has to ask for the old total plus the new ones.
bool has_frames(const std::vector<Received>& r, std::size_t n) {
  return all_of_type<v1::VideoFrame>(r).size() >= n;
}

// Null has two meanings here: no entry has the id, or the entry holds another kind of value than a
// choice. The pointer leads into `settings`, so it is valid only while that message lives.
const v1::SettingChoice* setting(const v1::Settings& settings, std::uint16_t id) {
  for (const v1::Setting& s : settings.entries) {
    if (s.id == id) return std::get_if<v1::SettingChoice>(&s.value);
  }
  return nullptr;
}

// Every video frame decodes to a picture that carries its own frame number.
void expect_stamps_match(const std::vector<Received>& received) {
  // One decoder serves the whole list, because a frame that is no key frame is decoded from the
  // pictures before it.
  testing::PictureDecoder decoder;
  std::vector<std::uint8_t> sets;
  for (const Received& r : received) {
    // Each STREAM_CONFIG replaces the bytes of the one before, so after a turn the next key frame
    // is decoded with the 720x1280 parameter sets and not with the 1280x720 ones.
    if (std::holds_alternative<v1::StreamConfig>(r.message)) sets = r.annex_b;
    const auto* video = std::get_if<v1::VideoFrame>(&r.message);
    if (!video) continue;
    // The parameter sets go in front of key frames only; other frames reach the decoder just as
    // they came.
    std::vector<std::uint8_t> unit = video->keyframe ? sets : std::vector<std::uint8_t>{};
    unit.insert(unit.end(), r.annex_b.begin(), r.annex_b.end());
    // Each unit must give its picture at once. A stream whose pictures are held back for
    // reordering would fail here, and none of the tests that call this ask for B-frames.
    const auto stamp = decoder.decode(unit);
    // A failed ASSERT returns from this helper only; the test that called it goes on with its next
    // line.
    ASSERT_TRUE(stamp) << "no picture for frame " << video->frame;
    EXPECT_EQ(*stamp, video->frame);
  }
}

// What a peer (on port 0, for one connection) sends a PC that says HELLO and asks for video, until it ends.
std::vector<Received> demanded_video(PeerProcess& peer) {
  // The ASSERT macros need a function that returns void, so a failure here is recorded with EXPECT
  // and followed by an empty result, which the caller's comparison then fails on.
  const auto port = peer.port();
  EXPECT_TRUE(port) << peer.output();
  if (!port) return {};
  auto pc = PcClient::plain(*port);
  EXPECT_TRUE(pc);
  if (!pc) return {};
  EXPECT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));
  EXPECT_TRUE(pc->send(v1::encode_demand({true, 0, 0, 0})));
  // The condition never holds, so reading goes on past every message to the end. The peer
  // therefore has to end by itself, which is why the callers pass --frames.
  pc->read_until([](const auto&) { return false; });
  return pc->received();
}

TEST(PhoneSim, PlainSessionFollowsThePc) {
  // A key frame comes every 300 frames, at 30 fps every 10 s, so one that follows a request
  // quickly is not the periodic one. With --once the program exits after this session, which
  // wait_exit further down depends on.
  PeerProcess peer({"--port", "0", "--once", "--size", "1280x720", "--fps", "30", "--keyint", "300"});
  const auto port = peer.port();
  ASSERT_TRUE(port) << peer.output();
  auto pc = PcClient::plain(*port);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));

  // The opening: HELLO, then SESSION (free), STATUS (camera off) and the three settings.
  ASSERT_TRUE(pc->read_until([](const auto& r) { return all_of_type<v1::Settings>(r).size() == 1; }));
  const auto& opening = pc->received();
  // Exactly four messages also means no PAIR_PROOF: serve sets up a pairing only when it has both
  // a code and the PC's pin from TLS, and this connection is plain.
  ASSERT_EQ(opening.size(), 4u);
  const auto& hello = std::get<v1::Hello>(opening[0].message);
  EXPECT_EQ(hello.role, v1::Role::phone);
  EXPECT_EQ(hello.codecs, std::vector<std::uint8_t>{v1::kCodecH264});
  EXPECT_EQ(std::get<v1::Session>(opening[1].message).state, 1);
  EXPECT_EQ(std::get<v1::Status>(opening[2].message).camera, 0);
  const auto& settings = std::get<v1::Settings>(opening[3].message);
  // Both lookups can give null, so they are checked before the next lines dereference them.
  ASSERT_TRUE(setting(settings, 2) && setting(settings, 3));
  EXPECT_EQ(setting(settings, 2)->current, 1);  // 1280x720
  EXPECT_EQ(setting(settings, 3)->current, 0);  // landscape

  // PONG echoes the PC's time and gives the phone's own.
  ASSERT_TRUE(pc->send(v1::encode_ping(123456)));
  ASSERT_TRUE(pc->read_until([](const auto& r) { return !all_of_type<v1::Pong>(r).empty(); }));
  // Takes a copy, since all_of_type gives pointers to the received messages and the list grows
  // with later reads.
  const v1::Pong pong = *all_of_type<v1::Pong>(pc->received()).front();
  EXPECT_EQ(pong.pc_us, 123456u);
  EXPECT_NE(pong.phone_us, 0u);

  // Video on demand: SESSION 2, the camera running, STREAM_CONFIG, then frames from a key frame on.
  ASSERT_TRUE(pc->send(v1::encode_demand({true, 1920, 1080, 30})));
  ASSERT_TRUE(pc->read_until([](const auto& r) { return has_frames(r, 3); }));
  {
    // The list still holds the opening's messages, SESSION 1 among them, so the current state is
    // the last SESSION and the last STATUS.
    const auto sessions = all_of_type<v1::Session>(pc->received());
    EXPECT_EQ(sessions.back()->state, 2);
    EXPECT_EQ(all_of_type<v1::Status>(pc->received()).back()->camera, 2);
    const auto configs = all_of_type<v1::StreamConfig>(pc->received());
    ASSERT_EQ(configs.size(), 1u);
    // The PC demanded 1920x1080, yet the stream has the phone's own capture size: a demand turns
    // video on but does not override --size.
    EXPECT_EQ(configs[0]->width, 1280);
    EXPECT_EQ(configs[0]->height, 720);
    EXPECT_EQ(configs[0]->fps, 30);
    const auto frames = all_of_type<v1::VideoFrame>(pc->received());
    EXPECT_TRUE(frames[0]->keyframe);
    EXPECT_FALSE(frames[1]->keyframe);
    EXPECT_EQ(frames[1]->frame, frames[0]->frame + 1);
    EXPECT_GT(frames[1]->capture_us, frames[0]->capture_us);
  }

  // A keyframe request gives an IDR soon (the periodic one is 10 s away).
  const std::size_t before = all_of_type<v1::VideoFrame>(pc->received()).size();
  ASSERT_TRUE(pc->send(v1::encode_keyframe_request()));
  // Only frames from index `before` on count, otherwise the key frame that opened the stream would
  // satisfy the wait at once. With 3 frames read so far the search starts at index 3, and ordinary
  // frames may still come ahead of the requested one.
  ASSERT_TRUE(pc->read_until([before](const auto& r) {
    const auto frames = all_of_type<v1::VideoFrame>(r);
    for (std::size_t i = before; i < frames.size(); ++i) {
      if (frames[i]->keyframe) return true;
    }
    return false;
  }));

  // Portrait: the settings report it and a new STREAM_CONFIG announces 720x1280, followed by a key frame.
  ASSERT_TRUE(pc->send(v1::encode_set_setting({3, std::uint16_t{1}})));
  // The index has to be tested before std::get, which throws when the variant holds another type.
  // The 7 stands for VideoFrame's place in the message variant and must change with it. Asking for
  // the second config as well keeps an earlier key frame from ending the wait.
  ASSERT_TRUE(pc->read_until([](const auto& r) {
    const auto configs = all_of_type<v1::StreamConfig>(r);
    return configs.size() == 2 && r.back().message.index() == 7 &&
           std::get<v1::VideoFrame>(r.back().message).keyframe;
  }));
  EXPECT_EQ(setting(*all_of_type<v1::Settings>(pc->received()).back(), 3)->current, 1);
  EXPECT_EQ(all_of_type<v1::StreamConfig>(pc->received()).back()->width, 720);
  EXPECT_EQ(all_of_type<v1::StreamConfig>(pc->received()).back()->height, 1280);

  // No more demand: the camera stops.
  ASSERT_TRUE(pc->send(v1::encode_demand({false, 0, 0, 0})));
  // back() needs no check for an empty list, as the opening already brought a SESSION. That one
  // also had state 1, but SESSION 2 has been received since, so only a newer message can end this
  // wait.
  ASSERT_TRUE(pc->read_until([](const auto& r) { return all_of_type<v1::Session>(r).back()->state == 1; }));
  ASSERT_TRUE(pc->send(v1::encode_bye(1)));
  // The BYE ends the session, and --once then ends the program. Code 0 also says that the encoder
  // did not fail, since serve would return 1 for that.
  ASSERT_EQ(peer.wait_exit(), 0);

  // Covers the whole session with one decoder: the first stream, the requested key frame and the
  // change from 1280x720 to 720x1280.
  expect_stamps_match(pc->received());
  // One line per received message, in the shared describers' words.
  EXPECT_TRUE(peer.printed(
      "recv HELLO role=pc versions=1-1 name=\"Test PC\" app=\"0.1\" codecs=1 features=- model=\"\""))
      << peer.output();
  EXPECT_TRUE(peer.printed("recv PING pc=123456"));
  EXPECT_TRUE(peer.printed("recv DEMAND wanted=1 1920x1080@30"));
  EXPECT_TRUE(peer.printed("recv KEYFRAME_REQUEST"));
  EXPECT_TRUE(peer.printed("recv SET_SETTING 3=choice:1"));
  EXPECT_TRUE(peer.printed("recv BYE reason=1"));
}

// One scripted run: extra arguments for the peer and the end the PC should see. With neither an
// error nor a BYE the connection just closes.
struct FaultCase {
  std::string name;
  std::vector<std::string> args;
  std::optional<v1::Error> error;   // what the PC's decoder reports
  std::size_t frames;               // video frames the PC got before the end
  std::optional<std::uint8_t> bye;  // the phone's BYE
};

TEST(PhoneSim, ScriptedFaultsAndEndings) {
  // The expected frame count follows --fault-at, which counts frames sent before the fault: with 2
  // the PC gets two frames and then the fault, and without the option it gets none. The last case
  // has no fault; --frames sets the count and --bye the reason.
  const std::vector<FaultCase> cases = {
      {"bad reserved byte", {"--fault", "bad-reserved"}, v1::Error::bad_reserved, 0, {}},
      {"bad reserved byte while streaming",
       {"--fault", "bad-reserved", "--fault-at", "2"},
       v1::Error::bad_reserved,
       2,
       {}},
      {"truncated payload", {"--fault", "truncated"}, v1::Error::truncated, 0, {}},
      {"video before any stream config", {"--fault", "out-of-order"}, v1::Error::out_of_order, 0, {}},
      {"no key frame after a stream config",
       {"--fault", "out-of-order", "--fault-at", "3"},
       v1::Error::out_of_order,
       3,
       {}},
      {"close in the middle of a frame", {"--fault", "close-mid-frame", "--fault-at", "2"}, {}, 2, {}},
      {"the phone removed this PC", {"--fault", "bye-removed"}, {}, 0, 3},
      {"the phone removed this PC while streaming", {"--fault", "bye-removed", "--fault-at", "1"}, {}, 1, 3},
      {"a chosen number of frames, then BYE", {"--frames", "4", "--bye", "2"}, {}, 4, 2},
  };
  // A failed ASSERT in the loop leaves the whole test, so the cases after it do not run; a failed
  // EXPECT lets them go on.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--port", "0", "--once", "--size", "1280x720", "--fps", "60"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PeerProcess peer(args);
    const auto port = peer.port();
    ASSERT_TRUE(port) << peer.output();
    auto pc = PcClient::plain(*port);
    ASSERT_TRUE(pc);
    ASSERT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));
    ASSERT_TRUE(pc->send(v1::encode_demand({true, 1920, 1080, 30})));
    pc->read_until([](const auto&) { return false; });
    // Without this check, a read that stopped for some other reason would pass for a case that
    // expects no error.
    ASSERT_TRUE(pc->closed() || pc->error()) << "the phone neither ended nor broke the stream";
    // Two empty optionals are equal, so the cases without an error also check that the decoder
    // reported none. A connection closed in mid-frame is one of them: the cut frame is neither an
    // error nor a received message.
    EXPECT_EQ(pc->error(), c.error);
    EXPECT_EQ(all_of_type<v1::VideoFrame>(pc->received()).size(), c.frames);
    const auto byes = all_of_type<v1::Bye>(pc->received());
    if (c.bye) {
      ASSERT_EQ(byes.size(), 1u);
      EXPECT_EQ(byes[0]->reason, *c.bye);
    } else {
      EXPECT_TRUE(byes.empty());
    }
    // Drops the PC's side first, so that a phone still in its session sees the connection end
    // before its exit is awaited.
    pc.reset();
    // A scripted fault is not a failure of the program. serve returns 1 only when it cannot start,
    // when a TLS connection is refused under --once, or when the encoder fails.
    EXPECT_EQ(peer.wait_exit(), 0);
  }
}

TEST(PhoneSim, FrameGapSkipsNumbersThatTheStampsFollow) {
  PeerProcess peer({"--port", "0", "--once", "--size", "1280x720", "--fps", "60", "--fault", "frame-gap",
                    "--fault-at", "2", "--frames", "5"});
  const auto received = demanded_video(peer);
  std::vector<std::uint32_t> numbers;
  for (const auto* frame : all_of_type<v1::VideoFrame>(received)) numbers.push_back(frame->frame);
  // Two frames go out as 0 and 1, then the numbers 2, 3 and 4 are skipped. --frames counts frames
  // sent and not numbers, so three more follow as 5, 6 and 7 to make five.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 5, 6, 7}));
  expect_stamps_match(received);
}

TEST(PhoneSim, TurnedPhoneStreamsTheOtherOrientationFromAnIdrOn) {
  PeerProcess peer(
      {"--port", "0", "--once", "--size", "1280x720", "--fps", "60", "--turn-at", "3", "--frames", "6"});
  const auto received = demanded_video(peer);
  // Frames 0-2 landscape, then a STREAM_CONFIG of 720x1280 and the settings that say portrait before frame 3,
  // an IDR; the numbers go on.
  std::vector<std::string> road;
  // Turns the messages into one list of words, so a single comparison checks both content and
  // order. Types other than these three are left out, so HELLO, SESSION, STATUS and BYE may come
  // anywhere.
  for (const Received& r : received) {
    if (const auto* config = std::get_if<v1::StreamConfig>(&r.message)) {
      road.push_back("config " + std::to_string(config->width) + "x" + std::to_string(config->height));
    } else if (const auto* video = std::get_if<v1::VideoFrame>(&r.message)) {
      road.push_back(std::to_string(video->frame) + (video->keyframe ? " key" : ""));
    } else if (const auto* settings = std::get_if<v1::Settings>(&r.message)) {
      road.push_back("orientation " + std::to_string(setting(*settings, 3)->current));
    }
  }
  // The first "orientation 0" is from the opening, before any stream. --turn-at and --frames count
  // over the whole session, so the turn does not start a new count: three frames before it and
  // three after it make the six.
  EXPECT_EQ(road, (std::vector<std::string>{"orientation 0", "config 1280x720", "0 key", "1", "2",
                                            "config 720x1280", "orientation 1", "3 key", "4", "5"}));
  expect_stamps_match(received);
  EXPECT_TRUE(peer.printed("note turned"));
}

TEST(PhoneSim, SilentAfterHelloAnswersNothingButLogsWhatCame) {
  PeerProcess peer({"--port", "0", "--once", "--fault", "silent-after-hello"});
  const auto port = peer.port();
  ASSERT_TRUE(port);
  auto pc = PcClient::plain(*port);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));
  ASSERT_TRUE(pc->send(v1::encode_ping(7)));
  ASSERT_TRUE(pc->send(v1::encode_demand({true, 0, 0, 0})));
  // This is what ends the session: the phone answers nothing but still reads, so the BYE makes it
  // close the connection, and --once then lets the program exit.
  ASSERT_TRUE(pc->send(v1::encode_bye(1)));
  pc->read_until([](const auto&) { return false; });
  EXPECT_TRUE(pc->closed());
  // Just the HELLO: no SESSION or SETTINGS, no PONG for the PING, no video for the DEMAND and no
  // BYE at the end.
  ASSERT_EQ(pc->received().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<v1::Hello>(pc->received()[0].message));
  EXPECT_EQ(peer.wait_exit(), 0);
  EXPECT_TRUE(peer.printed("recv PING pc=7"));
  EXPECT_TRUE(peer.printed("recv BYE reason=1"));
}

TEST(PhoneSim, PcThatBreaksTheProtocolGetsBye4) {
  PeerProcess peer({"--port", "0", "--once"});
  const auto port = peer.port();
  ASSERT_TRUE(port);
  auto pc = PcClient::plain(*port);
  ASSERT_TRUE(pc);
  // A PING before HELLO.
  ASSERT_TRUE(pc->send(v1::encode_ping(1)));
  pc->read_until([](const auto&) { return false; });
  const auto byes = all_of_type<v1::Bye>(pc->received());
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(byes[0]->reason, 4);
  // The PC's mistake does not count as a failure of the phone, so the exit code stays 0.
  EXPECT_EQ(peer.wait_exit(), 0);
  // The reason on the wire is only a number; the output has to name the rule that was broken.
  EXPECT_NE(peer.output().find("not_hello"), std::string::npos) << peer.output();
}

// Removes what an earlier run may have left under this name, as the phone would load it and start
// with an old key and old PCs. When there is no such file the remove fails, which does not matter.
std::string temp_path(const std::string& name) {
  const std::string path = ::testing::TempDir() + name;
  std::remove(path.c_str());
  return path;
}

// A file that cannot be opened reads as an empty string, so the searches in the callers then find
// nothing and fail.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives the rest of the line after the first place where `prefix` stands. For "phone key pin
// ab12\n" and a prefix of 14 characters the newline is at 18, so 18 - 0 - 14 = 4 characters are
// taken. Without a newline the count is huge and substr stops at the end of the text.
std::optional<std::string> line_after(const std::string& output, const std::string& prefix) {
  const std::size_t at = output.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  return output.substr(at + prefix.size(), output.find('\n', at) - at - prefix.size());
}

TEST(PhoneSim, PairsOverTls13AndThenKnowsOnlyThatPc) {
  std::string error;
  // Without a key to start from, a new one is made, so this PC has a pin of its own.
  const auto pc_identity = Identity::make({}, error);
  ASSERT_TRUE(pc_identity) << error;
  // The phone gets the offer as a URI through --pair; the test keeps the offer itself, whose
  // secret it needs to check the proof.
  const auto offer = pairing::make_pairing_offer(pc_identity->pin(), 0, "Test PC");
  ASSERT_TRUE(offer);
  const std::string state = temp_path("phone_sim_pairing.state");

  std::string phone_pin_text;
  {
    PeerProcess peer({"--tls", "--port", "0", "--once", "--state", state, "--pair", offer->uri});
    const auto port = peer.port();
    ASSERT_TRUE(port) << peer.output();
    // The tag it would advertise while pairing is the offer's.
    EXPECT_EQ(line_after(peer.output(), "pairing tag "), to_hex_narrow(offer->tag) + " for \"Test PC\"");
    auto pc = PcClient::tls(*port, pc_identity->key(), pc_identity->certificate(), TLS1_3_VERSION, error);
    ASSERT_TRUE(pc) << error;
    EXPECT_EQ(pc->tls_version, "TLSv1.3");
    ASSERT_TRUE(pc->phone_pin);
    phone_pin_text = to_hex_narrow(*pc->phone_pin);
    EXPECT_EQ(line_after(peer.output(), "phone key pin "), phone_pin_text);

    ASSERT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));
    // SESSION is sent after the proof, so once it is here the proof must be too: HELLO, PAIR_PROOF
    // and SESSION make the three messages.
    ASSERT_TRUE(pc->read_until([](const auto& r) { return !all_of_type<v1::Session>(r).empty(); }));
    // PAIR_PROOF comes first after HELLO, and the shared check accepts it for the pins of this handshake.
    ASSERT_GE(pc->received().size(), 3u);
    const auto* proof = std::get_if<v1::PairProof>(&pc->received()[1].message);
    ASSERT_TRUE(proof);
    EXPECT_TRUE(pairing::verify_pair_proof(offer->secret, *pc->phone_pin, pc_identity->pin(), proof->proof));
    // With the two pins swapped the same proof must fail, so the proof also fixes which key is the
    // phone's and which the PC's.
    EXPECT_FALSE(pairing::verify_pair_proof(offer->secret, pc_identity->pin(), *pc->phone_pin, proof->proof));
    ASSERT_TRUE(pc->send(v1::encode_bye(1)));
    // serve saves the state after the session and before it returns, so the file is read only
    // after the exit.
    EXPECT_EQ(peer.wait_exit(), 0);
  }
  EXPECT_NE(read_file(state).find("pc " + to_hex_narrow(pc_identity->pin()) + " Test PC\n"),
            std::string::npos);

  // Started again with its state: the same key, the PC known without a proof, a stranger refused.
  {
    // There is no --once, as this peer has to take two connections, and no --pair, so the state
    // file alone decides who may connect.
    PeerProcess peer({"--tls", "--port", "0", "--state", state});
    const auto port = peer.port();
    ASSERT_TRUE(port);
    EXPECT_EQ(line_after(peer.output(), "phone key pin "), phone_pin_text);
    auto pc = PcClient::tls(*port, pc_identity->key(), pc_identity->certificate(), TLS1_3_VERSION, error);
    ASSERT_TRUE(pc) << error;
    ASSERT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));
    ASSERT_TRUE(pc->read_until([](const auto& r) { return !all_of_type<v1::Session>(r).empty(); }));
    // The first run showed that a proof comes before SESSION, so with SESSION received and no
    // proof in the list, none was sent.
    EXPECT_TRUE(all_of_type<v1::PairProof>(pc->received()).empty());
    // The phone serves one connection at a time, so this one has to end before the stranger's
    // handshake can be answered.
    pc.reset();

    const auto stranger = Identity::make({}, error);
    ASSERT_TRUE(stranger);
    auto other = PcClient::tls(*port, stranger->key(), stranger->certificate(), TLS1_3_VERSION, error);
    if (other) {
      // TLS 1.3 lets the client finish first; the phone's alert then ends the connection before any message.
      other->read_until([](const auto&) { return false; });
      EXPECT_TRUE(other->received().empty());
    }
    // Waits for the line instead of just looking for it, since the client can see its connection
    // end before the peer has printed the note.
    EXPECT_TRUE(
        peer.wait_printed("note refused: refused the PC (PC key pin " + to_hex_narrow(stranger->pin()) + ")"))
        << peer.output();
  }
  std::remove(state.c_str());
}

TEST(PhoneSim, Tls12AndOtherKeysOnlyWhenAskedFor) {
  std::string error;
  const auto [rsa_key, rsa_certificate] = testing::rsa_certificate();
  const auto rsa_pin = key_pin_of(rsa_certificate.get());
  ASSERT_TRUE(rsa_pin);
  // A state file written by the test itself: the documented format.
  const std::string state = temp_path("phone_sim_tls12.state");
  {
    std::ofstream out(state);
    // The RSA pin is listed as a known PC, so the refusals below are not about an unknown pin.
    // There is no key record, so the phone has to make a key and add it.
    out << "olvo-phone-sim state 1\npc " << to_hex_narrow(*rsa_pin) << " Wine PC\n";
  }
  {
    // Without --once, because a refused handshake would otherwise end the program before the
    // second attempt.
    PeerProcess strict({"--tls", "--port", "0", "--state", state});
    const auto port = strict.port();
    ASSERT_TRUE(port);
    EXPECT_FALSE(PcClient::tls(*port, rsa_key.get(), rsa_certificate.get(), TLS1_2_VERSION, error));
    auto rsa13 = PcClient::tls(*port, rsa_key.get(), rsa_certificate.get(), TLS1_3_VERSION, error);
    // As with the stranger above, a TLS 1.3 client may finish its handshake before the refusal
    // reaches it. Either way no message may arrive.
    if (rsa13) {
      rsa13->read_until([](const auto&) { return false; });
      EXPECT_TRUE(rsa13->received().empty());
    }
  }
  // Starts from the file the strict peer has added its key to, which serve does before it listens.
  // The certificate is the same as before; only the option differs.
  PeerProcess lenient({"--tls12", "--port", "0", "--once", "--state", state});
  const auto port = lenient.port();
  ASSERT_TRUE(port);
  auto pc = PcClient::tls(*port, rsa_key.get(), rsa_certificate.get(), TLS1_2_VERSION, error);
  ASSERT_TRUE(pc) << error;
  EXPECT_EQ(pc->tls_version, "TLSv1.2");
  ASSERT_TRUE(pc->send(v1::encode_hello(testing::pc_hello())));
  ASSERT_TRUE(pc->read_until([](const auto& r) { return !all_of_type<v1::Settings>(r).empty(); }));
  ASSERT_TRUE(pc->send(v1::encode_bye(1)));
  EXPECT_EQ(lenient.wait_exit(), 0);
  // The key it made is kept beside the PC it was given.
  const std::string kept = read_file(state);
  // The newline in front makes sure that "key " starts a record and is not part of a PC's name.
  EXPECT_NE(kept.find("\nkey "), std::string::npos);
  // The file gave this PC another name; the name in its HELLO has replaced it.
  EXPECT_NE(kept.find("pc " + to_hex_narrow(*rsa_pin) + " Test PC\n"), std::string::npos) << kept;
  std::remove(state.c_str());
}

}  // namespace
}  // namespace olvo::phone
