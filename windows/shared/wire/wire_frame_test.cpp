#include "shared/wire/wire_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace olvo::v1 {
namespace {

std::array<std::uint8_t, kHeaderSize> header(std::uint8_t type, std::uint32_t length,
                                             std::array<std::uint8_t, 3> reserved = {0, 0, 0}) {
  return {type,
          reserved[0],
          reserved[1],
          reserved[2],
          static_cast<std::uint8_t>(length >> 24),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

TEST(WireFrame, HeaderChecksInOrder) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, kHeaderSize> bytes;
    Role receiver;
    std::optional<Error> error;
  };
  const Case cases[] = {
      {"HELLO with 10 bytes", header(0x01, 10), Role::pc, std::nullopt},
      {"reserved byte set", header(0x01, 10, {0, 0, 1}), Role::pc, Error::bad_reserved},
      {"reserved checked before type", header(0x05, 10, {1, 0, 0}), Role::pc, Error::bad_reserved},
      {"unknown type", header(0x05, 10), Role::pc, Error::unknown_type},
      {"type 0x00", header(0x00, 0), Role::phone, Error::unknown_type},
      {"PING to the PC", header(0x80, 8), Role::pc, Error::wrong_direction},
      {"PING to the phone", header(0x80, 8), Role::phone, std::nullopt},
      {"STATUS to the phone", header(0x12, 4), Role::phone, Error::wrong_direction},
      {"direction checked before length", header(0x12, 99), Role::phone, Error::wrong_direction},
      {"HELLO to the phone", header(0x01, 4096), Role::phone, std::nullopt},
      {"BYE to the PC", header(0x02, 1), Role::pc, std::nullopt},
      {"BYE to the phone", header(0x02, 1), Role::phone, std::nullopt},
      {"HELLO too short", header(0x01, 9), Role::pc, Error::bad_length},
      {"HELLO too long", header(0x01, 4097), Role::pc, Error::bad_length},
      {"KEYFRAME_REQUEST empty", header(0x82, 0), Role::phone, std::nullopt},
      {"KEYFRAME_REQUEST with a byte", header(0x82, 1), Role::phone, Error::bad_length},
      {"VIDEO_FRAME of 4 MiB", header(0x15, 4194304), Role::pc, std::nullopt},
      {"VIDEO_FRAME over 4 MiB", header(0x15, 4194305), Role::pc, Error::bad_length},
      {"VIDEO_FRAME of 32 bytes", header(0x15, 32), Role::pc, Error::bad_length},
      {"VIDEO_FRAME of 33 bytes", header(0x15, 33), Role::pc, std::nullopt},
      {"length with the top byte set", header(0x15, 0x80000021), Role::pc, Error::bad_length},
      {"SET_SETTING of 4 bytes", header(0x83, 4), Role::phone, Error::bad_length},
      {"SET_SETTING of 8 bytes", header(0x83, 8), Role::phone, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = parse_header(c.bytes, c.receiver);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<Error>(result)) << c.what;
      EXPECT_EQ(std::get<Error>(result), *c.error) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<FrameHeader>(result)) << c.what;
      EXPECT_EQ(std::get<FrameHeader>(result).type, c.bytes[0]) << c.what;
      ByteView len = ByteView(c.bytes).subspan(4);
      EXPECT_EQ(std::get<FrameHeader>(result).length, *read_u32(len)) << c.what;
    }
  }
}

TEST(WireFrame, TableRowsAreFoundByType) {
  for (const MessageSpec& spec : message_table) {
    ASSERT_NE(find_spec(spec.type), nullptr);
    EXPECT_EQ(find_spec(spec.type)->type, spec.type);
  }
  for (int unknown : {0x00, 0x03, 0x0F, 0x17, 0x7F, 0x84, 0xFF}) {
    EXPECT_EQ(find_spec(static_cast<std::uint8_t>(unknown)), nullptr);
  }
}

TEST(WireFrame, FrameWritesHeaderThenPayload) {
  EXPECT_EQ(frame(0x82, {}), (Bytes{0x82, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes payload(300, 0xAB);
  const Bytes f = frame(0x15, payload);
  ASSERT_EQ(f.size(), 308u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{0x15, 0, 0, 0, 0, 0, 0x01, 0x2C}));
  EXPECT_EQ(Bytes(f.begin() + 8, f.end()), payload);
}

TEST(WireFrame, PutBeWritesTheLowBytesMostSignificantFirst) {
  struct Case {
    std::uint64_t value;
    unsigned width;
    Bytes expected;
  };
  const Case cases[] = {
      {0x1234, 0, {}},
      {0x1234, 1, {0x34}},
      {0x1234, 2, {0x12, 0x34}},
      {0xA1B2C3D4, 4, {0xA1, 0xB2, 0xC3, 0xD4}},
      {0x0102030405060708, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    Bytes out{0xEE};
    put_be(out, c.value, c.width);
    Bytes expected{0xEE};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.width;
  }
}

TEST(WireFrame, ReadsAdvanceOnlyWhenTheValueIsThere) {
  const Bytes bytes{1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteView cursor = bytes;
  EXPECT_EQ(read_u8(cursor), 0x01);
  EXPECT_EQ(read_u16(cursor), 0x0203);
  EXPECT_EQ(read_u32(cursor), 0x04050607u);
  EXPECT_EQ(cursor.size(), 2u);
  EXPECT_FALSE(read_u64(cursor));
  EXPECT_FALSE(read_u32(cursor));
  EXPECT_EQ(cursor.size(), 2u);
  EXPECT_EQ(read_u16(cursor), 0x0809);
  EXPECT_FALSE(read_u8(cursor));

  const Bytes one{0x7F};
  ByteView short_cursor = one;
  EXPECT_FALSE(read_u16(short_cursor));
  ASSERT_EQ(short_cursor.size(), 1u);
  EXPECT_EQ(short_cursor[0], 0x7F);

  const Bytes eight{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88};
  ByteView wide = eight;
  EXPECT_EQ(read_u64(wide), 0xFFEEDDCCBBAA9988ull);
}

TEST(WireFrame, ErrorTextsAndNames) {
  // Every code's name and text, word for word: peers and logs show them.
  struct Row {
    Error code;
    std::string_view name;
    std::string_view text;
  };
  const Row rows[] = {
      {Error::bad_reserved, "bad_reserved", "non-zero reserved field"},
      {Error::unknown_type, "unknown_type", "unknown message type"},
      {Error::wrong_direction, "wrong_direction", "message type sent in the wrong direction"},
      {Error::bad_length, "bad_length", "payload length out of range"},
      {Error::truncated, "truncated", "truncated payload"},
      {Error::trailing_bytes, "trailing_bytes", "trailing bytes after the payload"},
      {Error::bad_field, "bad_field", "field out of range"},
      {Error::bad_magic, "bad_magic", "bad magic"},
      {Error::bad_text, "bad_text", "invalid text"},
      {Error::duplicate_field, "duplicate_field", "duplicate field"},
      {Error::missing_field, "missing_field", "missing required field"},
      {Error::not_hello, "not_hello", "HELLO missing or repeated"},
      {Error::no_common_version, "no_common_version", "no common protocol version"},
      {Error::out_of_order, "out_of_order", "message out of order"},
      {Error::unsupported_codec, "unsupported_codec", "codec not offered by both sides"},
      {static_cast<Error>(15), "unknown", "unknown error"},
      {static_cast<Error>(0xFFFFFFFF), "unknown", "unknown error"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_name(row.code), row.name) << static_cast<std::uint32_t>(row.code);
    EXPECT_EQ(error_text(row.code), row.text) << static_cast<std::uint32_t>(row.code);
  }
}

}  // namespace
}  // namespace olvo::v1
