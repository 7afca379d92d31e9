/*
 * Writes and checks the 8-byte header in front of each payload, and reads and writes the
 * big-endian integers used on the wire. A received header is judged by parse_header against
 * message_table and the receiver's role, before its payload is needed. The read functions share
 * one cursor style, and both error lookups share one table.
 */
#include "shared/wire/wire_frame.h"

namespace olvo::v1 {
namespace {

// Moves the cursor past the value on success and leaves it alone when too few bytes remain. The
// bytes 00 00 01 02 read as 32 bits give 258.
template <typename T>
std::optional<T> read_be(ByteView& cursor) {
  if (cursor.size() < sizeof(T)) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = (value << 8) | cursor[i];
  cursor = cursor.subspan(sizeof(T));
  return static_cast<T>(value);
}

struct ErrorInfo {
  std::string_view name;
  std::string_view text;
};

// Indexed by the numeric value of Error, so the rows must keep the order of that enum.
constexpr ErrorInfo kErrors[] = {
    {"bad_reserved", "non-zero reserved field"},
    {"unknown_type", "unknown message type"},
    {"wrong_direction", "message type sent in the wrong direction"},
    {"bad_length", "payload length out of range"},
    {"truncated", "truncated payload"},
    {"trailing_bytes", "trailing bytes after the payload"},
    {"bad_field", "field out of range"},
    {"bad_magic", "bad magic"},
    {"bad_text", "invalid text"},
    {"duplicate_field", "duplicate field"},
    {"missing_field", "missing required field"},
    {"not_hello", "HELLO missing or repeated"},
    {"no_common_version", "no common protocol version"},
    {"out_of_order", "message out of order"},
    {"unsupported_codec", "codec not offered by both sides"},
};

// Returns null past the table's end, which the two callers turn into a fallback text.
const ErrorInfo* find_error(Error error) {
  const auto index = static_cast<std::uint32_t>(error);
  return index < std::size(kErrors) ? &kErrors[index] : nullptr;
}

}  // namespace

// The result points into message_table; null means the type is not listed.
const MessageSpec* find_spec(std::uint8_t type) {
  for (const MessageSpec& spec : message_table) {
    if (spec.type == type) return &spec;
  }
  return nullptr;
}

// The order of checks decides which error a header with several faults reports: reserved bytes,
// type, direction, then length.
Decoded<FrameHeader> parse_header(std::span<const std::uint8_t, kHeaderSize> header, Role receiver) {
  if (header[1] != 0 || header[2] != 0 || header[3] != 0) return Error::bad_reserved;
  const MessageSpec* spec = find_spec(header[0]);
  if (spec == nullptr) return Error::unknown_type;
  if (spec->direction != Direction::both) {
    const Direction accepted = receiver == Role::pc ? Direction::phone_to_pc : Direction::pc_to_phone;
    if (spec->direction != accepted) return Error::wrong_direction;
  }
  ByteView length_bytes = ByteView(header).subspan(4);
  // The span has a fixed size of 8, so four bytes remain here and the read cannot come back empty.
  const std::uint32_t length = *read_u32(length_bytes);
  // Both limits are themselves allowed.
  if (length < spec->min_length || length > spec->max_length) return Error::bad_length;
  return FrameHeader{header[0], length};
}

// Writes type and length as given, without the checks of parse_header, which lets tests build bad
// frames.
Bytes frame(std::uint8_t type, ByteView payload) {
  Bytes out;
  out.reserve(kHeaderSize + payload.size());
  put_be(out, type, 1);
  put_be(out, 0, 1);
  put_be(out, 0, 2);
  put_be(out, payload.size(), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Writes the low width bytes, highest first: 258 in width 4 becomes 00 00 01 02.
void put_be(Bytes& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i > 0; --i) {
    const unsigned shift = 8 * (i - 1);
    // Shifting a 64-bit value by 64 or more is undefined, so widths above 8 get leading zeros
    // instead.
    out.push_back(shift < 64 ? static_cast<std::uint8_t>(value >> shift) : std::uint8_t{0});
  }
}

std::optional<std::uint8_t> read_u8(ByteView& cursor) {
  return read_be<std::uint8_t>(cursor);
}
std::optional<std::uint16_t> read_u16(ByteView& cursor) {
  return read_be<std::uint16_t>(cursor);
}
std::optional<std::uint32_t> read_u32(ByteView& cursor) {
  return read_be<std::uint32_t>(cursor);
}
std::optional<std::uint64_t> read_u64(ByteView& cursor) {
  return read_be<std::uint64_t>(cursor);
}

std::string_view error_text(Error error) {
  const ErrorInfo* info = find_error(error);
  return info != nullptr ? info->text : "unknown error";
}

std::string_view error_name(Error error) {
  const ErrorInfo* info = find_error(error);
  return info != nullptr ? info->name : "unknown";
}

}  // namespace olvo::v1
