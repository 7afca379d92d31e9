#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

// Wire protocol v1 between the phone and the PC: every message is one frame, an 8-byte header (type, three
// zero bytes, payload length as u32 big-endian) followed by the payload. All integers on the wire are
// big-endian.
namespace olvo::v1 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 8;

// Message type bytes.
namespace msg_type {
inline constexpr std::uint8_t hello = 0x01;
inline constexpr std::uint8_t bye = 0x02;
inline constexpr std::uint8_t pair_proof = 0x10;
inline constexpr std::uint8_t session = 0x11;
inline constexpr std::uint8_t status = 0x12;
inline constexpr std::uint8_t settings = 0x13;
inline constexpr std::uint8_t stream_config = 0x14;
inline constexpr std::uint8_t video_frame = 0x15;
inline constexpr std::uint8_t pong = 0x16;
inline constexpr std::uint8_t ping = 0x80;
inline constexpr std::uint8_t demand = 0x81;
inline constexpr std::uint8_t keyframe_request = 0x82;
inline constexpr std::uint8_t set_setting = 0x83;
}  // namespace msg_type

enum class Direction : std::uint32_t { phone_to_pc = 0, pc_to_phone = 1, both = 2 };

// The role byte of a HELLO.
enum class Role : std::uint8_t { phone = 1, pc = 2 };

struct MessageSpec {
  std::uint8_t type;
  Direction direction;
  std::uint64_t min_length;  // inclusive
  std::uint64_t max_length;  // inclusive
};

// In the order of the alternatives of Message.
inline constexpr std::array<MessageSpec, 13> message_table{{
    {msg_type::hello, Direction::both, 10, 4096},
    {msg_type::bye, Direction::both, 1, 1},
    {msg_type::pair_proof, Direction::phone_to_pc, 32, 32},
    {msg_type::session, Direction::phone_to_pc, 2, 66},
    {msg_type::status, Direction::phone_to_pc, 4, 4},
    {msg_type::settings, Direction::phone_to_pc, 1, 16384},
    {msg_type::stream_config, Direction::phone_to_pc, 11, 16384},
    {msg_type::video_frame, Direction::phone_to_pc, 33, 4194304},
    {msg_type::pong, Direction::phone_to_pc, 16, 16},
    {msg_type::ping, Direction::pc_to_phone, 8, 8},
    {msg_type::demand, Direction::pc_to_phone, 8, 8},
    {msg_type::keyframe_request, Direction::pc_to_phone, 0, 0},
    {msg_type::set_setting, Direction::pc_to_phone, 5, 8},
}};

struct FrameHeader {
  std::uint8_t type = 0;
  std::uint32_t length = 0;
};

// The codec's error codes: 0-5 the frame and the payload's shape, 6-10 a field's content, 11-14 the order of
// messages.
enum class Error : std::uint32_t {
  bad_reserved = 0,
  unknown_type = 1,
  wrong_direction = 2,
  bad_length = 3,
  truncated = 4,
  trailing_bytes = 5,
  bad_field = 6,
  bad_magic = 7,
  bad_text = 8,
  duplicate_field = 9,
  missing_field = 10,
  not_hello = 11,
  no_common_version = 12,
  out_of_order = 13,
  unsupported_codec = 14,
};

// What a payload decoder returns: the message, or the first error its checks met.
template <typename T>
using Decoded = std::variant<T, Error>;

// The row of message_table for a type, or null for an unknown type.
const MessageSpec* find_spec(std::uint8_t type);

// Checks a received header for a receiver of the given role: reserved bytes, type, direction, then length.
Decoded<FrameHeader> parse_header(std::span<const std::uint8_t, kHeaderSize> header, Role receiver);

// The complete frame: header and payload in one vector, ready to be written in one piece. Checks nothing.
Bytes frame(std::uint8_t type, ByteView payload);

// Appends the low `width` bytes of value, most significant first (width 0..8).
void put_be(Bytes& out, std::uint64_t value, unsigned width);

// Big-endian reads that advance the cursor on success and leave it untouched otherwise.
std::optional<std::uint8_t> read_u8(ByteView& cursor);
std::optional<std::uint16_t> read_u16(ByteView& cursor);
std::optional<std::uint32_t> read_u32(ByteView& cursor);
std::optional<std::uint64_t> read_u64(ByteView& cursor);

// English text and machine name of an error ("unknown error" and "unknown" for other values).
std::string_view error_text(Error error);
std::string_view error_name(Error error);

}  // namespace olvo::v1
