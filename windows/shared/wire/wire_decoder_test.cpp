/*
 * Feeds the decoder streams built with the encoders and sample payloads, and compares what it
 * hands over and how it ends. Most tests go through feed_whole or feed_in_chunks, which turn each
 * delivered message into a line of text, so two runs can be compared as lists of strings plus a
 * final error. Tests that look at unread input or at the decoder's state drive a Decoder directly.
 * Streams open with a HELLO from the other role, except where a missing or wrong HELLO is the
 * point.
 */
#include "shared/wire/wire_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/wire/wire_describe.h"
#include "shared/testing/wire_samples.h"

namespace olvo::v1 {
namespace {

using samples::append;
using samples::video_frame_payload;

// The result of one run; status stays empty when the whole stream was accepted. Text is kept
// instead of messages because the views inside StreamConfig and VideoFrame end with the handler
// call.
struct Outcome {
  std::vector<std::string> lines;  // what the handler saw, described
  std::optional<Error> status;
};

// Feeds the stream in the given chunk sizes (the last chunk takes the rest).
Outcome feed_in_chunks(Decoder& decoder, const Bytes& stream, const std::vector<std::size_t>& chunks) {
  Outcome run;
  std::size_t at = 0;
  std::size_t i = 0;
  while (at < stream.size() && !run.status) {
    // A listed size is capped at what is left, and once the list runs out the rest goes in one
    // piece. Ten bytes with chunks {4, 0, 9} are fed as 4, 0 and 6. A zero moves i but not at, so
    // the loop still ends.
    const std::size_t n = i < chunks.size() ? std::min(chunks[i++], stream.size() - at) : stream.size() - at;
    ByteView input = ByteView(stream).subspan(at, n);
    run.status = decoder.feed(input, [&](const Message& m) { run.lines.push_back(describe(m)); });
    // The decoder shortens input to what it did not take, so the difference is what it consumed.
    at += n - input.size();
    // Unread bytes are allowed only together with an error.
    if (!run.status) {
      EXPECT_TRUE(input.empty());
    }
  }
  return run;
}

// Uses a fresh decoder, since its state and its first error last for its lifetime. An empty stream
// makes no feed call at all.
Outcome feed_whole(const Hello& local, const Bytes& stream) {
  Decoder decoder(local);
  return feed_in_chunks(decoder, stream, {stream.size()});
}

TEST(WireDecoder, SameMessagesWholeByteByByteAndInRandomSplits) {
  struct Case {
    const char* what;
    Hello local;
    Bytes stream;
    std::size_t messages;
  };
  // The local HELLO is the receiver's, so the phone's stream goes to a PC decoder and the other
  // way round. The message count includes the HELLO.
  const Case cases[] = {
      {"phone to PC", samples::pc_hello(), samples::phone_stream(), 13},
      {"PC to phone", samples::phone_hello(), samples::pc_stream(), 9},
  };
  for (const Case& c : cases) {
    const Outcome whole = feed_whole(c.local, c.stream);
    // The streamed text is evaluated only when the expectation fails, which is exactly when status
    // holds an error to dereference.
    EXPECT_FALSE(whole.status) << c.what << ": " << error_name(*whole.status);
    EXPECT_EQ(whole.lines.size(), c.messages) << c.what;

    Decoder by_byte(c.local);
    // With one byte per call, each header and payload has to be put together across calls.
    const Outcome bytes = feed_in_chunks(by_byte, c.stream, std::vector<std::size_t>(c.stream.size(), 1));
    EXPECT_EQ(bytes.lines, whole.lines) << c.what;
    EXPECT_FALSE(bytes.status) << c.what;

    // The fixed seed repeats the same splits on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(1234);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> chunks;
      // Draws sizes until they cover the stream. Zero tests a feed with no bytes, while 40 can
      // hold several small frames or end in the middle of one; feed_in_chunks trims the last size.
      for (std::size_t total = 0; total < c.stream.size();) {
        chunks.push_back(std::uniform_int_distribution<std::size_t>(0, 40)(random));
        total += chunks.back();
      }
      Decoder split(c.local);
      const Outcome run = feed_in_chunks(split, c.stream, chunks);
      EXPECT_EQ(run.lines, whole.lines) << c.what << " round " << round;
      EXPECT_FALSE(run.status) << c.what;
    }
  }
}

TEST(WireDecoder, DeliversDecodedContent) {
  Decoder decoder(samples::pc_hello());
  std::vector<Message> seen;
  Bytes stream;
  append(stream, encode_hello(samples::phone_hello()));
  append(stream, encode_raw(msg_type::stream_config, samples::stream_config_payload()));
  append(stream, encode_raw(msg_type::video_frame, video_frame_payload(5, true, {{0x65, 0xAA}})));
  append(stream, encode_status(Status{1, 0, 50, 0}));
  ByteView input = stream;
  std::vector<Bytes> nals;
  const auto status = decoder.feed(input, [&](const Message& m) {
    // The copy in seen owns its plain fields, but its views still point into the decoder's buffer.
    // After feed returns, only fields such as the frame number may be read from it.
    seen.push_back(m);
    // Views are only valid during the call: copy them here.
    if (const auto* f = std::get_if<VideoFrame>(&m)) nals.emplace_back(f->nals.begin(), f->nals.end());
  });
  ASSERT_FALSE(status);
  // Fatal, because the indexing below needs all four messages.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::get<Hello>(seen[0]), samples::phone_hello());
  EXPECT_EQ(*decoder.peer_hello(), samples::phone_hello());
  EXPECT_TRUE(decoder.negotiation().ok);
  EXPECT_EQ(decoder.negotiation().version, 1);
  EXPECT_EQ(std::get<VideoFrame>(seen[2]).frame, 5u);
  // The unit keeps its wire form: a four-byte big-endian length, here 2, followed by the bytes 65
  // AA.
  EXPECT_EQ(nals.at(0), (Bytes{0, 0, 0, 2, 0x65, 0xAA}));
  EXPECT_EQ(std::get<Status>(seen[3]), (Status{1, 0, 50, 0}));
}

// One frame of the sequences below.
Bytes phone_frame(const std::string& what) {
  // A repeated keyword gives identical bytes, frame number included. The accepted run key, delta,
  // delta, key therefore carries the numbers 1, 2, 2, 1, which shows that the decoder does not ask
  // for rising numbers.
  if (what == "hello") return *encode_hello(samples::phone_hello());
  if (what == "proof") return *encode_raw(msg_type::pair_proof, Bytes(32, 1));
  if (what == "status") return *encode_status(Status{});
  if (what == "config") return *encode_raw(msg_type::stream_config, samples::stream_config_payload());
  if (what == "key") return *encode_raw(msg_type::video_frame, video_frame_payload(1, true));
  if (what == "delta") return *encode_raw(msg_type::video_frame, video_frame_payload(2, false));
  if (what == "session") return *encode_session(Session{1, ""});
  if (what == "bye") return encode_bye(1);
  // A mistyped keyword fails the test instead of quietly shortening the sequence.
  ADD_FAILURE() << what;
  return {};
}

TEST(WireDecoder, OrderOfMessagesFromThePhone) {
  struct Case {
    std::vector<std::string> frames;
    std::size_t delivered;  // messages before the error (all of them when there is none)
    std::optional<Error> error;
  };
  // Delivered counts the HELLO and stops before the refused frame. In hello, config, key, delta,
  // config, delta the second config makes the decoder wait for a key frame again, so the last
  // delta is refused after 5 messages. A status between hello and proof is enough to make the
  // proof late. A bye does not close the stream for the decoder: the status after it is still
  // delivered.
  const Case cases[] = {
      {{"status"}, 0, Error::not_hello},
      {{"hello", "hello"}, 1, Error::not_hello},
      {{"hello", "proof"}, 2, std::nullopt},
      {{"hello", "proof", "proof"}, 2, Error::out_of_order},
      {{"hello", "status", "proof"}, 2, Error::out_of_order},
      {{"hello", "key"}, 1, Error::out_of_order},
      {{"hello", "config", "delta"}, 2, Error::out_of_order},
      {{"hello", "config", "key", "delta", "delta", "key"}, 6, std::nullopt},
      {{"hello", "config", "key", "delta", "config", "delta"}, 5, Error::out_of_order},
      {{"hello", "config", "key", "config", "key", "delta"}, 6, std::nullopt},
      {{"hello", "session", "config", "config", "key"}, 5, std::nullopt},
      {{"hello", "bye", "status"}, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes stream;
    std::string what;
    for (const std::string& f : c.frames) {
      append(stream, phone_frame(f));
      what += f + " ";
    }
    const Outcome run = feed_whole(samples::pc_hello(), stream);
    EXPECT_EQ(run.status, c.error) << what;
    EXPECT_EQ(run.lines.size(), c.delivered) << what;
  }
}

// Covers what the two HELLOs settle: the peer must have the opposite role, and a STREAM_CONFIG
// must name a codec that both lists contain.
TEST(WireDecoder, PeerHelloRoleAndCodecs) {
  // A HELLO from the same role is refused and not kept.
  {
    Decoder decoder(samples::phone_hello());
    Bytes stream = *encode_hello(samples::phone_hello());
    ByteView input = stream;
    // The handler fails the test if it runs, so the role has to be checked before delivery.
    EXPECT_EQ(decoder.feed(input, [](const Message&) { FAIL(); }), Error::bad_field);
    EXPECT_FALSE(decoder.peer_hello());
  }
  // A peer that offers only codec 2 is accepted, its STREAM_CONFIG for codec 1 is not.
  {
    Hello peer = samples::phone_hello();
    peer.codecs = {2};
    Bytes stream = *encode_hello(peer);
    append(stream, encode_raw(msg_type::stream_config, samples::stream_config_payload()));
    const Outcome run = feed_whole(samples::pc_hello(), stream);
    EXPECT_EQ(run.status, Error::unsupported_codec);
    // The one line is the HELLO. Codec lists without a common entry are no error until a
    // STREAM_CONFIG names a codec.
    EXPECT_EQ(run.lines.size(), 1u);
  }
  // The local list is looked at too.
  {
    Hello local = samples::pc_hello();
    // Now the phone does offer the config's codec 1, and it is this side's list that lacks it.
    local.codecs = {3};
    Bytes stream = *encode_hello(samples::phone_hello());
    append(stream, encode_raw(msg_type::stream_config, samples::stream_config_payload()));
    EXPECT_EQ(feed_whole(local, stream).status, Error::unsupported_codec);
  }
}

// Tries each pair of ranges twice, through negotiate_version and through a decoder that receives
// the peer's HELLO; both must agree.
TEST(WireDecoder, VersionNegotiation) {
  struct Case {
    std::uint16_t local_min, local_max, peer_min, peer_max;
    bool ok;
    std::uint16_t version;
    bool local_older;
  };
  // When the ranges overlap, the lower of the two maxima is picked: 3-9 and 1-4 share 3 and 4,
  // which gives 4. Without overlap, local_older tells which side is behind: true for 1-1 against
  // 2-3, false for 2-3 against 1-1.
  const Case cases[] = {
      {1, 1, 1, 1, true, 1, false}, {1, 1, 2, 3, false, 0, true}, {2, 3, 1, 1, false, 0, false},
      {1, 2, 2, 5, true, 2, false}, {1, 5, 2, 3, true, 3, false}, {3, 9, 1, 4, true, 4, false},
  };
  for (const Case& c : cases) {
    Hello local = samples::pc_hello();
    local.min_version = c.local_min;
    local.max_version = c.local_max;
    Hello peer = samples::phone_hello();
    peer.min_version = c.peer_min;
    peer.max_version = c.peer_max;
    const Negotiation direct = negotiate_version(local, peer);
    EXPECT_EQ(direct.ok, c.ok) << c.local_min << "-" << c.local_max << " vs " << c.peer_min << "-"
                               << c.peer_max;
    // The zeros in the failing rows are placeholders, because version means nothing without ok.
    if (c.ok) {
      EXPECT_EQ(direct.version, c.version);
    }
    EXPECT_EQ(direct.local_older, c.local_older);

    Decoder decoder(local);
    const Bytes stream = *encode_hello(peer);
    ByteView input = stream;
    bool handed = false;
    const auto status = decoder.feed(input, [&](const Message&) { handed = true; });
    EXPECT_EQ(status, c.ok ? std::nullopt : std::optional<Error>(Error::no_common_version));
    // A HELLO without a shared version ends the stream before the handler sees it.
    EXPECT_EQ(handed, c.ok);
    EXPECT_TRUE(decoder.peer_hello());  // kept also when the versions do not meet
    EXPECT_EQ(decoder.negotiation().ok, c.ok);
    EXPECT_EQ(decoder.negotiation().local_older, c.local_older);
  }
}

TEST(WireDecoder, FirstErrorIsStickyAndStopsAtItsFrame) {
  Decoder decoder(samples::pc_hello());
  Bytes stream = *encode_hello(samples::phone_hello());
  // Marks where the refused PING frame begins, for the count of unread bytes below.
  const std::size_t good = stream.size();
  append(stream, encode_ping(1));  // the PC never receives a PING
  append(stream, encode_status(Status{}));
  ByteView input = stream;
  int delivered = 0;
  EXPECT_EQ(decoder.feed(input, [&](const Message&) { ++delivered; }), Error::wrong_direction);
  EXPECT_EQ(delivered, 1);
  // The bad header is refused as soon as its 8 bytes are in: its payload and what follows stay unread.
  EXPECT_EQ(input.size(), stream.size() - good - kHeaderSize);

  // Even a valid frame now gets the old error, and its view keeps its full size because nothing is
  // consumed.
  const Bytes more = *encode_status(Status{});
  ByteView again = more;
  EXPECT_EQ(decoder.feed(again, [&](const Message&) { ++delivered; }), Error::wrong_direction);
  EXPECT_EQ(again.size(), more.size());
  EXPECT_EQ(delivered, 1);
}

TEST(WireDecoder, LargeFrameWaitsForItsLastByte) {
  Decoder decoder(samples::pc_hello());
  Bytes stream = *encode_hello(samples::phone_hello());
  append(stream, encode_raw(msg_type::stream_config, samples::stream_config_payload()));
  const std::size_t before = stream.size();
  // The unit is 4194272 bytes long; its four-byte length and the other frame fields take the
  // remaining 32, which makes a payload of 4194304. The assertion below checks that sum.
  append(stream,
         encode_raw(msg_type::video_frame, video_frame_payload(9, true, {Bytes(4194304 - 32, 0x65)})));
  ASSERT_EQ(stream.size() - before, kHeaderSize + 4194304);

  std::vector<std::string> lines;
  auto handler = [&](const Message& m) { lines.push_back(describe(m)); };
  // Holds back one byte. The decoder must take in all the rest, yet deliver only the HELLO and the
  // STREAM_CONFIG until the frame is complete.
  ByteView head = ByteView(stream).first(stream.size() - 1);
  EXPECT_FALSE(decoder.feed(head, handler));
  EXPECT_TRUE(head.empty());
  EXPECT_EQ(lines.size(), 2u);
  ByteView last = ByteView(stream).last(1);
  EXPECT_FALSE(decoder.feed(last, handler));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "VIDEO_FRAME n=9 key=1 t=1299997 source=0 nals=1");
}

// A KEYFRAME_REQUEST may only travel from PC to phone; the same bytes sent to a PC are refused.
TEST(WireDecoder, KeyframeRequestByRole) {
  Bytes to_phone = *encode_hello(samples::pc_hello());
  append(to_phone, encode_keyframe_request());
  Decoder phone(samples::phone_hello());
  ByteView input = to_phone;
  std::vector<std::size_t> kinds;
  EXPECT_FALSE(phone.feed(input, [&](const Message& m) { kinds.push_back(m.index()); }));
  // These are positions in the Message variant, Hello at 0 and KeyframeRequest at 11, so
  // reordering the variant changes them.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 11}));

  Bytes to_pc = *encode_hello(samples::phone_hello());
  append(to_pc, encode_keyframe_request());
  EXPECT_EQ(feed_whole(samples::pc_hello(), to_pc).status, Error::wrong_direction);
}

TEST(WireDecoder, PayloadErrorsEndTheStream) {
  Bytes stream = *encode_hello(samples::phone_hello());
  // The helper frame wraps any payload without looking at it, so a bad value can be sent. Four
  // bytes pass the header's length check, and the error comes from decoding the payload.
  append(stream, frame(msg_type::status, Bytes{9, 0, 0, 0}));
  append(stream, encode_status(Status{}));
  const Outcome run = feed_whole(samples::pc_hello(), stream);
  EXPECT_EQ(run.status, Error::bad_field);
  EXPECT_EQ(run.lines.size(), 1u);

  // A broken HELLO is reported as what is wrong with it, not as a missing HELLO.
  Bytes bad_hello = frame(msg_type::hello, Bytes(10, 0));
  // Ten zero bytes pass the header's length check, so decoding gets as far as the magic.
  EXPECT_EQ(feed_whole(samples::pc_hello(), bad_hello).status, Error::bad_magic);
}

}  // namespace
}  // namespace olvo::v1
