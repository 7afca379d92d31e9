/*
 * Tests the message decoders and encoders against hand-written bytes, at the edges of each limit
 * and through round trips. Small helpers build HELLO payloads from raw fields, starting from an
 * accepted set that a case then extends or alters. Most checks sit in tables whose rows hold a
 * label, a payload and the expected Error, with nullopt meaning success, and expect_result
 * compares each row. Rows that break two rules at once pin down which check comes first. Encoder
 * refusals and exact frame bytes are tested separately.
 */
#include "shared/wire/wire_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/testing/wire_samples.h"

namespace olvo::v1 {
namespace {

// A raw field with no checks of its own, so a case can use unknown tags, empty values or values
// that are too long.
struct Field {
  std::uint16_t tag;
  Bytes value;
};

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A HELLO payload written field by field, so that each case can break one rule.
Bytes hello_payload(std::vector<Field> fields, std::uint8_t role = 1, std::uint16_t min_version = 1,
                    std::uint16_t max_version = 1, std::uint32_t magic = kHelloMagic) {
  Bytes p;
  put_be(p, magic, 4);
  put_be(p, min_version, 2);
  put_be(p, max_version, 2);
  put_be(p, role, 1);
  // The count always follows the list, so a case that needs a wrong count overwrites byte 9, which
  // comes after magic, versions and role.
  put_be(p, fields.size(), 1);
  for (const Field& f : fields) {
    put_be(p, f.tag, 2);
    put_be(p, f.value.size(), 2);
    p.insert(p.end(), f.value.begin(), f.value.end());
  }
  return p;
}

// The smallest set decode_hello accepts: name, app and one codec. A case that alters one field can
// then fail only for that field.
std::vector<Field> base_fields() {
  return {{1, text("Phone")}, {2, text("1.0")}, {3, {1}}};
}

// Appends without looking for the same tag, which is how the duplicate cases are made. The list is
// taken by value, so the caller's copy stays as it was.
std::vector<Field> with(std::vector<Field> fields, Field extra) {
  fields.push_back(std::move(extra));
  return fields;
}

// Swaps the value of the field with the same tag and keeps its position. A tag that is not in the
// list changes nothing.
std::vector<Field> replaced(std::vector<Field> fields, Field f) {
  for (Field& old : fields) {
    if (old.tag == f.tag) old = f;
  }
  return fields;
}

// Expects the given Error, or a decoded T when error is empty. The ASSERT leaves only this helper,
// so the caller's loop goes on to the next row, and it keeps std::get from throwing on the wrong
// alternative. In the else branch the message is built only on failure, when the result does hold
// an Error.
template <typename T>
void expect_result(const Decoded<T>& result, std::optional<Error> error, const char* what) {
  if (error) {
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << what;
    EXPECT_EQ(std::get<Error>(result), *error) << what << ": got " << error_name(std::get<Error>(result));
  } else {
    EXPECT_TRUE(std::holds_alternative<T>(result)) << what << ": got " << error_name(std::get<Error>(result));
  }
}

// Returns a view into the frame past its header, not a copy, so the frame must outlive it. A
// temporary frame passed in lives until the end of the full expression, which covers the nested
// decode calls below.
ByteView payload_of(const Bytes& f) {
  return ByteView(f).subspan(kHeaderSize);
}

TEST(WireHello, DecodingChecksInOrder) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Error> error;
  };
  // Ten fixed bytes less one leaves 9, just short of what decode_hello needs before it reads
  // anything.
  Bytes short_fixed = hello_payload({});
  short_fixed.pop_back();
  Bytes extra_byte = hello_payload({});
  extra_byte.push_back(0);
  // The count says 4 but three fields follow, so the fourth pass finds no bytes left for a field
  // head.
  Bytes count_too_high = hello_payload(base_fields());
  count_too_high[9] = 4;
  Bytes cut_field_head = hello_payload(base_fields());
  cut_field_head[9] = 4;
  // Three bytes are one short of a field head, which takes two for the tag and two for the length.
  cut_field_head.insert(cut_field_head.end(), {0x00, 0x09, 0x00});
  Bytes cut_value = hello_payload(with(base_fields(), {9, Bytes(10, 'x')}));
  // The length still says 10 while 9 bytes remain.
  cut_value.resize(cut_value.size() - 1);
  Bytes too_many_fields = hello_payload({});
  // One over the limit of 32. No fields follow, so bad_field rather than truncated shows that the
  // count is judged before any field is looked for.
  too_many_fields[9] = 33;
  // Some rows break two rules to fix the order of checks. A minimum version above the maximum wins
  // over a name with a tab, a leftover byte wins over missing fields, and a bad name wins over the
  // missing app and codecs.
  const Case cases[] = {
      {"name, app and codecs", hello_payload(base_fields()), std::nullopt},
      {"fixed part cut", short_fixed, Error::truncated},
      {"no fields", hello_payload({}), Error::missing_field},
      {"no fields and a byte more", extra_byte, Error::trailing_bytes},
      {"bad magic", hello_payload(base_fields(), 1, 1, 1, 0x4F4C5650), Error::bad_magic},
      {"min version 0", hello_payload(base_fields(), 1, 0, 1), Error::bad_field},
      {"min above max, before any field", hello_payload({{1, text("a\tb")}}, 1, 2, 1), Error::bad_field},
      {"role 3", hello_payload(base_fields(), 3), Error::bad_field},
      {"role 0", hello_payload(base_fields(), 0), Error::bad_field},
      {"field count 33", too_many_fields, Error::bad_field},
      {"field head cut", cut_field_head, Error::truncated},
      {"field value cut", cut_value, Error::truncated},
      {"field count beyond the fields", count_too_high, Error::truncated},
      {"field length 1025", hello_payload(with(base_fields(), {9, Bytes(1025, 'x')})), Error::bad_field},
      {"unknown tag of 1024 bytes", hello_payload(with(base_fields(), {9, Bytes(1024, 'x')})), std::nullopt},
      {"unknown tag twice", hello_payload(with(with(base_fields(), {9, {1}}), {9, {2}})),
       Error::duplicate_field},
      {"name twice", hello_payload(with(base_fields(), {1, text("Other")})), Error::duplicate_field},
      {"name of 64 bytes", hello_payload(replaced(base_fields(), {1, Bytes(64, 'n')})), std::nullopt},
      {"name of 65 bytes", hello_payload(replaced(base_fields(), {1, Bytes(65, 'n')})), Error::bad_text},
      {"empty name", hello_payload(replaced(base_fields(), {1, {}})), Error::bad_text},
      {"name with a tab", hello_payload(replaced(base_fields(), {1, text("a\tb")})), Error::bad_text},
      {"name C3 A9", hello_payload(replaced(base_fields(), {1, {0xC3, 0xA9}})), std::nullopt},
      {"app of 33 bytes", hello_payload(replaced(base_fields(), {2, Bytes(33, 'a')})), Error::bad_text},
      {"app not ASCII", hello_payload(replaced(base_fields(), {2, {0xC3, 0xA9}})), Error::bad_text},
      {"no codecs", hello_payload(replaced(base_fields(), {3, {}})), Error::bad_field},
      {"nine codecs", hello_payload(replaced(base_fields(), {3, {1, 2, 3, 4, 5, 6, 7, 8, 9}})),
       Error::bad_field},
      {"codec twice", hello_payload(replaced(base_fields(), {3, {1, 2, 1}})), Error::bad_field},
      {"codecs {2} only", hello_payload(replaced(base_fields(), {3, {2}})), std::nullopt},
      {"empty features", hello_payload(with(base_fields(), {4, {}})), std::nullopt},
      {"odd features length", hello_payload(with(base_fields(), {4, {0, 1, 0}})), Error::bad_field},
      {"features 3, 3", hello_payload(with(base_fields(), {4, {0, 3, 0, 3}})), Error::bad_field},
      {"features falling", hello_payload(with(base_fields(), {4, {0, 5, 0, 3}})), Error::bad_field},
      {"65 features", hello_payload(with(base_fields(), {4, Bytes(130, 0)})), Error::bad_field},
      {"model from a phone", hello_payload(with(base_fields(), {5, text("iPhone15,2")})), std::nullopt},
      {"model from a PC", hello_payload(with(base_fields(), {5, text("iPhone15,2")}), 2), Error::bad_field},
      {"model of 33 bytes", hello_payload(with(base_fields(), {5, Bytes(33, 'm')})), Error::bad_text},
      {"name missing", hello_payload({{2, text("1.0")}, {3, {1}}}), Error::missing_field},
      {"app missing", hello_payload({{1, text("P")}, {3, {1}}}), Error::missing_field},
      {"codecs missing", hello_payload({{1, text("P")}, {2, text("1.0")}}), Error::missing_field},
      {"field error before missing field", hello_payload({{1, text("a\nb")}}), Error::bad_text},
  };
  for (const Case& c : cases) expect_result(decode_hello(c.payload), c.error, c.what);
}

TEST(WireHello, DecodesFieldsInAnyOrder) {
  // The tags run backwards with unknown tag 77 among them. The model comes first and still passes,
  // because the role it depends on is in the fixed part.
  const Bytes payload = hello_payload({{5, text("iPhone15,2")},
                                       {4, {0, 1, 0, 9}},
                                       {3, {2, 1}},
                                       {77, {1, 2, 3}},
                                       {2, text("1.0")},
                                       {1, {'P', 0xC3, 0xA9}}},
                                      1, 1, 3);
  const auto result = decode_hello(payload);
  ASSERT_TRUE(std::holds_alternative<Hello>(result));
  const Hello& h = std::get<Hello>(result);
  EXPECT_EQ(h.min_version, 1);
  EXPECT_EQ(h.max_version, 3);
  EXPECT_EQ(h.role, Role::phone);
  EXPECT_EQ(h.name, "P\xC3\xA9");
  EXPECT_EQ(h.app, "1.0");
  // Codecs keep the order they were sent in, here 2 before 1, unlike features, which must rise.
  EXPECT_EQ(h.codecs, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(h.features, (std::vector<std::uint16_t>{1, 9}));
  EXPECT_EQ(h.model, "iPhone15,2");
}

// Rows of 1025 bytes or 65 features stop at the size guards in encode_hello. The others get past
// those and are refused by the decode_hello call on the finished payload.
TEST(WireHello, EncoderRefusesWhatItCannotSend) {
  struct Case {
    const char* what;
    void (*change)(Hello&);
  };
  const Case cases[] = {
      {"name over 1024 bytes", [](Hello& h) { h.name.assign(1025, 'x'); }},
      {"name of 65 bytes", [](Hello& h) { h.name.assign(65, 'x'); }},
      {"empty name", [](Hello& h) { h.name.clear(); }},
      {"app over 1024 bytes", [](Hello& h) { h.app.assign(1025, 'x'); }},
      {"model over 1024 bytes", [](Hello& h) { h.model.assign(1025, 'x'); }},
      {"more than 1024 codecs", [](Hello& h) { h.codecs.assign(1025, 1); }},
      {"nine codecs", [](Hello& h) { h.codecs = {1, 2, 3, 4, 5, 6, 7, 8, 9}; }},
      {"65 features",
       [](Hello& h) {
         h.features.clear();
         // The values 0 to 64 rise without repeats, so their number is the only rule broken.
         for (std::uint16_t i = 0; i < 65; ++i) h.features.push_back(i);
       }},
      {"features unsorted",
       [](Hello& h) {
         h.features = {3, 2};
       }},
      {"model from a PC", [](Hello& h) { h.role = Role::pc; }},
      {"min above max", [](Hello& h) { h.min_version = 2; }},
  };
  for (const Case& c : cases) {
    // A fresh sample for each row keeps one change from leaking into the next. The sample must
    // have a model and a max_version below 2, or the last two rows would not break any rule.
    Hello h = samples::phone_hello();
    c.change(h);
    EXPECT_FALSE(encode_hello(h)) << c.what;
  }
}

TEST(WireMessages, RoundTrips) {
  for (const Hello& h : {samples::pc_hello(), samples::phone_hello()}) {
    const auto f = encode_hello(h);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)[0], msg_type::hello);
    EXPECT_EQ(std::get<Hello>(decode_hello(payload_of(*f))), h);
  }
  // Covers just the known reasons, since decode_bye turns any other into 1 and the value would not
  // come back unchanged.
  for (std::uint8_t reason = 1; reason <= 4; ++reason) {
    EXPECT_EQ(std::get<Bye>(decode_bye(payload_of(encode_bye(reason)))).reason, reason);
  }
  // The 64-byte name is the longest that passes; ShortMessages and sessions of 65 bytes are
  // covered by the refusal cases further down.
  for (const Session& s : {Session{1, ""}, Session{2, ""}, Session{3, std::string(64, 'p')}}) {
    const auto f = encode_session(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<Session>(decode_session(payload_of(*f))), s);
  }
  for (const Status& s : {Status{0, 0, 0, 0}, Status{4, 3, 100, 7}, Status{2, 1, 255, 0}}) {
    const auto f = encode_status(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<Status>(decode_status(payload_of(*f))), s);
  }
  // The two halves differ and the second has eight distinct bytes, so swapped fields or a wrong
  // byte order would show.
  const Pong pong{0xFFFFFFFFFFFFFFFFull, 0x0102030405060708ull};
  EXPECT_EQ(std::get<Pong>(decode_pong(payload_of(encode_pong(pong)))), pong);
  EXPECT_EQ(std::get<Ping>(decode_ping(payload_of(encode_ping(0x8000000000000001ull)))).pc_us,
            0x8000000000000001ull);
  // Covers the upper limits, all zeros, and the smallest side of 16 next to a height of 0.
  for (const Demand& d : {Demand{true, 7680, 4320, 240}, Demand{false, 0, 0, 0}, Demand{true, 16, 0, 1}}) {
    const auto f = encode_demand(d);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<Demand>(decode_demand(payload_of(*f))), d);
  }
  // With no payload, the frame is just its 8 header bytes: the type, then zeros.
  EXPECT_EQ(encode_keyframe_request(), (Bytes{0x82, 0, 0, 0, 0, 0, 0, 0}));
}

// Compares whole frames with literal bytes, because a round trip would still pass if encoder and
// decoder shared the same mistake.
TEST(WireMessages, EncodersWriteTheWireLayout) {
  EXPECT_EQ(encode_bye(9), (Bytes{0x02, 0, 0, 0, 0, 0, 0, 1, 9}));
  EXPECT_EQ(encode_ping(0x0102), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x01, 0x02}));
  // 1280 is 0x0500 and 720 is 0x02D0, high byte first. The zeros after wanted and after fps are
  // the reserved bytes.
  EXPECT_EQ(*encode_demand(Demand{true, 1280, 720, 30}),
            (Bytes{0x81, 0, 0, 0, 0, 0, 0, 8, 1, 0, 0x05, 0x00, 0x02, 0xD0, 30, 0}));
  EXPECT_EQ(*encode_session(Session{3, "PC"}), (Bytes{0x11, 0, 0, 0, 0, 0, 0, 4, 3, 2, 'P', 'C'}));
  Hello minimal = samples::pc_hello();
  minimal.name = "N";
  minimal.app = "A";
  // The payload length of 25 is the 10-byte fixed part plus three fields of 4 + 1 bytes each.
  // Leaving out the empty features and model keeps the field count at 3.
  EXPECT_EQ(*encode_hello(minimal),
            (Bytes{0x01, 0, 0, 0, 0, 0,   0, 25, 0x4F, 0x4C, 0x56, 0x4F, 0, 1, 0, 1, 2,
                   3,    0, 1, 0, 1, 'N', 0, 2,  0,    1,    'A',  0,    3, 0, 1, 1}));
}

TEST(WireMessages, ShortMessagesCheckInOrder) {
  // BYE: any length other than 1 is refused, an unknown reason is read as 1.
  EXPECT_EQ(std::get<Error>(decode_bye(Bytes{})), Error::bad_length);
  EXPECT_EQ(std::get<Error>(decode_bye(Bytes{1, 1})), Error::bad_length);
  for (int reason : {0, 5, 9, 255}) {
    EXPECT_EQ(std::get<Bye>(decode_bye(Bytes{static_cast<std::uint8_t>(reason)})).reason, 1) << reason;
  }

  const Bytes proof(32, 0x11);
  // Index 31 is the last byte, so this shows the copy reaches the end of the array.
  EXPECT_EQ(std::get<PairProof>(decode_pair_proof(proof)).proof[31], 0x11);
  EXPECT_EQ(std::get<Error>(decode_pair_proof(Bytes(31, 0))), Error::truncated);
  EXPECT_EQ(std::get<Error>(decode_pair_proof(Bytes(33, 0))), Error::trailing_bytes);

  EXPECT_EQ(std::get<Error>(decode_pong(Bytes(15, 0))), Error::bad_length);
  EXPECT_EQ(std::get<Error>(decode_ping(Bytes(9, 0))), Error::bad_length);
}

TEST(WireMessages, SessionChecksInOrder) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Error> error;
  };
  // A text length of 65 with no text after it gives bad_field, so the limit is judged before the
  // missing bytes. A length of 5 with four bytes following is within the limit and gives
  // truncated.
  const Case cases[] = {
      {"free", {1, 0}, std::nullopt},
      {"in use by PC", {3, 2, 'P', 'C'}, std::nullopt},
      {"one byte", {1}, Error::truncated},
      {"state 0", {0, 0}, Error::bad_field},
      {"state 4", {4, 0}, Error::bad_field},
      {"state 3 without a name", {3, 0}, Error::bad_field},
      {"state 1 with a name", {1, 2, 'P', 'C'}, Error::bad_field},
      {"text length 65", {3, 65}, Error::bad_field},
      {"name cut short", {3, 5, 'a', 'b', 'c', 'd'}, Error::truncated},
      {"bytes after the name", {3, 1, 'a', 'b'}, Error::trailing_bytes},
      {"bytes after a free state", {2, 0, 0}, Error::trailing_bytes},
      {"name with a line feed", {3, 2, 'a', '\n'}, Error::bad_text},
      {"name of broken UTF-8", {3, 2, 'a', 0xC3}, Error::bad_text},
  };
  for (const Case& c : cases) expect_result(decode_session(c.payload), c.error, c.what);
  // The first three are refused by the decode_session call inside the encoder: no name for state
  // 3, a control character, and a name for state 1. The 65-byte name stops earlier, at the size
  // guard.
  EXPECT_FALSE(encode_session(Session{3, ""}));
  EXPECT_FALSE(encode_session(Session{3, "a\x01"}));
  EXPECT_FALSE(encode_session(Session{1, "x"}));
  EXPECT_FALSE(encode_session(Session{3, std::string(65, 'p')}));
}

TEST(WireMessages, StatusAndDemandCheckInOrder) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Error> error;
  };
  // Each limit is tried at its last accepted value and one past it, and battery on both sides of
  // the refused range 101 to 254.
  const Case status_cases[] = {
      {"battery 255", {0, 0, 255, 0}, std::nullopt},      {"battery 100", {4, 3, 100, 7}, std::nullopt},
      {"battery 101", {0, 0, 101, 0}, Error::bad_field},  {"battery 254", {0, 0, 254, 0}, Error::bad_field},
      {"camera 5", {5, 0, 0, 0}, Error::bad_field},       {"thermal 4", {0, 4, 0, 0}, Error::bad_field},
      {"flags 8", {0, 0, 0, 8}, Error::bad_field},        {"three bytes", {0, 0, 0}, Error::bad_length},
      {"five bytes", {0, 0, 0, 0, 0}, Error::bad_length},
  };
  for (const Case& c : status_cases) expect_result(decode_status(c.payload), c.error, c.what);

  // The largest row holds 0x1E00 = 7680 and 0x10E0 = 4320; one more on either side is refused. The
  // row with wanted 7 and a set last byte shows that reserved bytes are checked first.
  const Case demand_cases[] = {
      {"no preferences", {0, 0, 0, 0, 0x02, 0xD0, 0, 0}, std::nullopt},
      {"largest", {1, 0, 0x1E, 0x00, 0x10, 0xE0, 240, 0}, std::nullopt},
      {"last reserved byte wins over wanted 7", {7, 0, 0, 0, 0, 0, 0, 1}, Error::bad_reserved},
      {"first reserved byte", {1, 1, 0, 0, 0, 0, 0, 0}, Error::bad_reserved},
      {"wanted 2", {2, 0, 0, 0, 0, 0, 0, 0}, Error::bad_field},
      {"width 15", {1, 0, 0, 15, 0, 0, 0, 0}, Error::bad_field},
      {"width 7681", {1, 0, 0x1E, 0x01, 0, 0, 0, 0}, Error::bad_field},
      {"height 4321", {1, 0, 0, 0, 0x10, 0xE1, 0, 0}, Error::bad_field},
      {"fps 241", {1, 0, 0, 0, 0, 0, 241, 0}, Error::bad_field},
      {"seven bytes", {1, 0, 0, 0, 0, 0, 0}, Error::bad_length},
  };
  for (const Case& c : demand_cases) expect_result(decode_demand(c.payload), c.error, c.what);
  // The table checks only that decoding succeeds, so the wanted flag is read back here.
  EXPECT_TRUE(std::get<Demand>(decode_demand(Bytes{1, 0, 0, 0, 0, 0, 0, 0})).wanted);
  EXPECT_FALSE(encode_demand(Demand{true, 5, 720, 30}));
  EXPECT_FALSE(encode_demand(Demand{true, 1280, 720, 241}));
  EXPECT_FALSE(encode_status(Status{0, 0, 101, 0}));
}

}  // namespace
}  // namespace olvo::v1
