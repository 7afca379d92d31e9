/*
 * Turns payloads into message structs and structs into whole frames. A decoder checks the
 * payload's length first, then reads fields in wire order through a cursor that each read moves
 * forward, so the order of reads is part of the format. HELLO is the one message with tagged
 * fields, handed one at a time to a helper that fills the struct. Encoders with fields that can be
 * out of range pass their finished payload through the matching decoder before framing it, so the
 * limits live mainly in the decoders. The functions share no state beyond constants.
 */
#include "shared/wire/wire_messages.h"

#include <algorithm>

namespace olvo::v1 {
namespace {

// HELLO limits.
constexpr std::uint8_t kMaxHelloFields = 32;
// Applies to fields with an unknown tag too, since the length is checked before the tag is looked
// at.
constexpr std::uint16_t kMaxHelloFieldLength = 1024;
constexpr std::size_t kMaxHelloPayload = 4096;
constexpr std::size_t kMaxAppBytes = 32;
constexpr std::size_t kMaxModelBytes = 32;
constexpr std::size_t kMaxCodecs = 8;
constexpr std::size_t kMaxFeatures = 64;

namespace hello_tag {
constexpr std::uint16_t name = 1;
constexpr std::uint16_t app = 2;
constexpr std::uint16_t codecs = 3;
constexpr std::uint16_t features = 4;
constexpr std::uint16_t model = 5;
}  // namespace hello_tag

template <typename T>
bool accepted(const Decoded<T>& result) {
  return std::holds_alternative<T>(result);
}

// Checks one field's value and stores it in hello; nullopt means the field was accepted or
// skipped. Only the three mandatory fields have a flag, which decode_hello tests once all fields
// are read.
std::optional<Error> read_hello_field(std::uint16_t tag, ByteView value, Hello& hello, bool& have_name,
                                      bool& have_app, bool& have_codecs) {
  switch (tag) {
    case hello_tag::name: {
      auto text = read_text(value, 1);
      if (!text) return Error::bad_text;
      hello.name = std::move(*text);
      have_name = true;
      return std::nullopt;
    }
    case hello_tag::app:
      if (!is_printable_ascii(value, kMaxAppBytes)) return Error::bad_text;
      hello.app.assign(value.begin(), value.end());
      have_app = true;
      return std::nullopt;
    case hello_tag::codecs:
      if (value.empty() || value.size() > kMaxCodecs) return Error::bad_field;
      // Looks for each codec among those before it: 1, 2, 1 is refused at the third value. The
      // list holds at most eight, so the repeated search stays cheap.
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (std::find(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(i), value[i]) !=
            value.begin() + static_cast<std::ptrdiff_t>(i)) {
          return Error::bad_field;
        }
      }
      hello.codecs.assign(value.begin(), value.end());
      have_codecs = true;
      return std::nullopt;
    case hello_tag::features: {
      // An empty value passes and gives an empty list. The even length means the loop below ends
      // with no byte left over.
      if (value.size() % 2 != 0 || value.size() / 2 > kMaxFeatures) return Error::bad_field;
      std::vector<std::uint16_t> features;
      features.reserve(value.size() / 2);
      ByteView cursor = value;
      while (auto f = read_u16(cursor)) {
        // Strictly ascending order also rules out duplicates: 3, 5, 5 fails at the second 5.
        if (!features.empty() && *f <= features.back()) return Error::bad_field;
        features.push_back(*f);
      }
      hello.features = std::move(features);
      return std::nullopt;
    }
    case hello_tag::model:
      // The role comes from the fixed part, which decode_hello stores before it reads any field.
      if (hello.role != Role::phone) return Error::bad_field;
      if (!is_printable_ascii(value, kMaxModelBytes)) return Error::bad_text;
      hello.model.assign(value.begin(), value.end());
      return std::nullopt;
    default:
      return std::nullopt;  // unknown fields are skipped unread
  }
}

// The length goes out in two bytes, so the caller must keep the value within 65535 bytes.
void put_field(Bytes& out, std::uint16_t tag, ByteView value) {
  put_be(out, tag, 2);
  put_be(out, value.size(), 2);
  out.insert(out.end(), value.begin(), value.end());
}

// The view points into the string, which must outlive it unchanged.
ByteView bytes_of(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Zero stands for no preference and passes; otherwise 15 is refused and 16 accepted.
bool valid_demand_side(std::uint16_t side, std::uint16_t max) {
  return side == 0 || (side >= kMinVideoSide && side <= max);
}

}  // namespace

Decoded<Hello> decode_hello(ByteView payload) {
  constexpr std::size_t kFixedPart = 10;
  // Magic 4, two versions of 2, role 1 and field count 1 make 10 bytes. This check is what allows
  // the five reads below to be dereferenced untested.
  if (payload.size() < kFixedPart) return Error::truncated;
  ByteView cursor = payload;
  const auto magic = read_u32(cursor);
  const auto min_version = read_u16(cursor);
  const auto max_version = read_u16(cursor);
  const auto role = read_u8(cursor);
  const auto field_count = read_u8(cursor);
  if (*magic != kHelloMagic) return Error::bad_magic;
  // The role is checked before its cast to Role, and the field count before it bounds the writes
  // into seen.
  if (*min_version == 0 || *min_version > *max_version || (*role != 1 && *role != 2) ||
      *field_count > kMaxHelloFields) {
    return Error::bad_field;
  }

  Hello hello;
  hello.min_version = *min_version;
  hello.max_version = *max_version;
  hello.role = static_cast<Role>(*role);
  bool have_name = false;
  bool have_app = false;
  bool have_codecs = false;
  std::array<std::uint16_t, kMaxHelloFields> seen{};
  std::size_t seen_count = 0;
  for (std::uint8_t i = 0; i < *field_count; ++i) {
    if (cursor.size() < 4) return Error::truncated;
    const auto tag = read_u16(cursor);
    const auto length = read_u16(cursor);
    // Comes before the comparison with what is left: with 10 bytes remaining, a length of 2000 is
    // bad_field and one of 500 is truncated.
    if (*length > kMaxHelloFieldLength) return Error::bad_field;
    if (*length > cursor.size()) return Error::truncated;
    const auto seen_end = seen.begin() + static_cast<std::ptrdiff_t>(seen_count);
    // Runs before the value is examined, so a repeated tag is a duplicate even when unknown or
    // carrying a bad value.
    if (std::find(seen.begin(), seen_end, *tag) != seen_end) return Error::duplicate_field;
    seen[seen_count++] = *tag;
    const ByteView value = cursor.first(*length);
    cursor = cursor.subspan(*length);
    if (auto error = read_hello_field(*tag, value, hello, have_name, have_app, have_codecs)) return *error;
  }
  if (!cursor.empty()) return Error::trailing_bytes;
  if (!have_name || !have_app || !have_codecs) return Error::missing_field;
  return hello;
}

std::optional<Bytes> encode_hello(const Hello& hello) {
  // Coarse caps that keep each length within its two-byte field. The tighter limits come from
  // decode_hello below: an app of 40 bytes passes here and is refused there.
  if (hello.name.size() > kMaxHelloFieldLength || hello.app.size() > kMaxHelloFieldLength ||
      hello.model.size() > kMaxHelloFieldLength || hello.codecs.size() > kMaxHelloFieldLength ||
      hello.features.size() > kMaxFeatures) {
    return std::nullopt;
  }
  Bytes payload;
  put_be(payload, kHelloMagic, 4);
  put_be(payload, hello.min_version, 2);
  put_be(payload, hello.max_version, 2);
  put_be(payload, static_cast<std::uint8_t>(hello.role), 1);
  // Must match the fields written below, or decode_hello refuses the payload. With features but no
  // model the count is 4.
  put_be(payload, 3u + (hello.features.empty() ? 0u : 1u) + (hello.model.empty() ? 0u : 1u), 1);
  put_field(payload, hello_tag::name, bytes_of(hello.name));
  put_field(payload, hello_tag::app, bytes_of(hello.app));
  put_field(payload, hello_tag::codecs, hello.codecs);
  if (!hello.features.empty()) {
    Bytes features;
    // Written in the order given, not sorted; a list that is not ascending makes the self-check
    // fail.
    for (std::uint16_t f : hello.features) put_be(features, f, 2);
    put_field(payload, hello_tag::features, features);
  }
  if (!hello.model.empty()) put_field(payload, hello_tag::model, bytes_of(hello.model));
  if (payload.size() > kMaxHelloPayload) return std::nullopt;
  if (!accepted(decode_hello(payload))) return std::nullopt;
  return frame(msg_type::hello, payload);
}

Decoded<Bye> decode_bye(ByteView payload) {
  if (payload.size() != 1) return Error::bad_length;
  const std::uint8_t reason = payload[0];
  // A reason this side does not know is read as a plain goodbye rather than refused.
  return Bye{reason >= bye_reason::goodbye && reason <= bye_reason::protocol_error ? reason
                                                                                   : bye_reason::goodbye};
}

Bytes encode_bye(std::uint8_t reason) {
  const std::uint8_t payload[] = {reason};
  return frame(msg_type::bye, payload);
}

// Checks only the length, which must be exactly 32 bytes; whether the proof is right is not
// decided here.
Decoded<PairProof> decode_pair_proof(ByteView payload) {
  PairProof proof;
  if (payload.size() < proof.proof.size()) return Error::truncated;
  if (payload.size() > proof.proof.size()) return Error::trailing_bytes;
  std::copy(payload.begin(), payload.end(), proof.proof.begin());
  return proof;
}

Decoded<Session> decode_session(ByteView payload) {
  if (payload.size() < 2) return Error::truncated;
  ByteView cursor = payload;
  const auto state = read_u8(cursor);
  const auto text_length = read_u8(cursor);
  // The last test ties name to state: state 3 without a name and state 1 with one are both
  // bad_field, whatever bytes follow.
  if (*state < 1 || *state > 3 || *text_length > kMaxTextBytes || (*text_length != 0) != (*state == 3)) {
    return Error::bad_field;
  }
  if (*text_length > cursor.size()) return Error::truncated;
  if (*text_length < cursor.size()) return Error::trailing_bytes;
  Session session;
  session.state = *state;
  if (*text_length != 0) {
    auto text = read_text(cursor, 1);
    if (!text) return Error::bad_text;
    session.pc_name = std::move(*text);
  }
  return session;
}

std::optional<Bytes> encode_session(const Session& session) {
  // The name's length has a single byte on the wire, so it is bounded before being written.
  if (session.pc_name.size() > kMaxTextBytes) return std::nullopt;
  Bytes payload;
  put_be(payload, session.state, 1);
  put_be(payload, session.pc_name.size(), 1);
  const ByteView name = bytes_of(session.pc_name);
  payload.insert(payload.end(), name.begin(), name.end());
  if (!accepted(decode_session(payload))) return std::nullopt;
  return frame(msg_type::session, payload);
}

Decoded<Status> decode_status(ByteView payload) {
  if (payload.size() != 4) return Error::bad_length;
  const Status status{payload[0], payload[1], payload[2], payload[3]};
  // Battery accepts 0 to 100 and 255, refusing 101 to 254. Flags up to 7 means only the lowest
  // three bits may be set.
  if (status.camera > 4 || status.thermal > 3 || (status.battery > 100 && status.battery < 255) ||
      status.flags > 7) {
    return Error::bad_field;
  }
  return status;
}

std::optional<Bytes> encode_status(const Status& status) {
  const std::uint8_t payload[] = {status.camera, status.thermal, status.battery, status.flags};
  if (!accepted(decode_status(payload))) return std::nullopt;
  return frame(msg_type::status, payload);
}

Decoded<Pong> decode_pong(ByteView payload) {
  if (payload.size() != 16) return Error::bad_length;
  ByteView cursor = payload;
  // The PC's time comes first on the wire; swapping these reads would exchange the two clocks.
  const auto pc_us = read_u64(cursor);
  const auto phone_us = read_u64(cursor);
  return Pong{*pc_us, *phone_us};
}

Bytes encode_pong(const Pong& pong) {
  Bytes payload;
  put_be(payload, pong.pc_us, 8);
  put_be(payload, pong.phone_us, 8);
  return frame(msg_type::pong, payload);
}

Decoded<Ping> decode_ping(ByteView payload) {
  if (payload.size() != 8) return Error::bad_length;
  ByteView cursor = payload;
  return Ping{*read_u64(cursor)};
}

Bytes encode_ping(std::uint64_t pc_us) {
  Bytes payload;
  put_be(payload, pc_us, 8);
  return frame(msg_type::ping, payload);
}

Decoded<Demand> decode_demand(ByteView payload) {
  if (payload.size() != 8) return Error::bad_length;
  // Bytes 1 and 7 are reserved and must be zero. They are tested before the other fields, so a
  // payload wrong in both ways reports bad_reserved.
  if (payload[1] != 0 || payload[7] != 0) return Error::bad_reserved;
  ByteView cursor = payload.subspan(2);
  const std::uint16_t width = *read_u16(cursor);
  const std::uint16_t height = *read_u16(cursor);
  const std::uint8_t fps = payload[6];
  // Width and height are judged separately, so 1280 by 0 passes, as does a rate of 0.
  if (payload[0] > 1 || !valid_demand_side(width, kMaxVideoWidth) ||
      !valid_demand_side(height, kMaxVideoHeight) || fps > kMaxVideoFps) {
    return Error::bad_field;
  }
  return Demand{payload[0] == 1, width, height, fps};
}

// Builds the 8 bytes decode_demand expects: wanted, zero, width, height, rate, zero. An
// out-of-range side or rate yields nullopt.
std::optional<Bytes> encode_demand(const Demand& demand) {
  Bytes payload;
  put_be(payload, demand.wanted ? 1 : 0, 1);
  put_be(payload, 0, 1);
  put_be(payload, demand.width, 2);
  put_be(payload, demand.height, 2);
  put_be(payload, demand.fps, 1);
  put_be(payload, 0, 1);
  if (!accepted(decode_demand(payload))) return std::nullopt;
  return frame(msg_type::demand, payload);
}

// The message type alone carries the request, so the payload is empty.
Bytes encode_keyframe_request() {
  return frame(msg_type::keyframe_request, {});
}

}  // namespace olvo::v1
