/*
 * Turns decoded messages into text that tests and the fuzz target compare as strings. Control goes
 * from describe through describe_visitor to the function for the message's type, which formats the
 * fields and sends texts, bytes and lists through the helpers at the end. Setting values are
 * variants themselves and get a second visit. No state is kept between calls, but a change of
 * wording here breaks the expected lines in the tests.
 */
#include "shared/wire/wire_describe.h"

#include <fmt/format.h>

#include "shared/hex.h"

namespace olvo::v1 {
namespace {

// The dash keeps an empty list visible, as in features=-. Bytes come out as numbers, not
// characters: {0, 255} gives 0,255.
template <typename T>
std::string join(std::span<const T> values) {
  if (values.empty()) return "-";
  return fmt::format("{}", fmt::join(values, ","));
}

// Shows a setting's current value along with what it may be: a number from -10 to 10 in steps of
// 5, now 0, reads number[-10..10/5]=0.
struct SettingValueText {
  std::string operator()(const SettingChoice& c) const {
    return fmt::format("choice[{}]={}", join_u16(c.options), c.current);
  }
  std::string operator()(bool on) const { return fmt::format("switch={}", on ? 1 : 0); }
  std::string operator()(const SettingNumber& n) const {
    return fmt::format("number[{}..{}/{}]={}", n.min, n.max, n.step, n.value);
  }
};

// A request carries just the new value, so there are no options or limits to show. The prefix
// keeps choice:1, switch:1 and number:1 apart.
struct SetSettingValueText {
  std::string operator()(std::uint16_t option) const { return fmt::format("choice:{}", option); }
  std::string operator()(bool on) const { return fmt::format("switch:{}", on ? 1 : 0); }
  std::string operator()(std::int32_t number) const { return fmt::format("number:{}", number); }
};

}  // namespace

// The visitor needs an overload for each alternative of Message; a new type without one does not
// compile.
std::string describe(const Message& message) {
  return std::visit(describe_visitor{}, message);
}

std::string describe_hello(const Hello& m) {
  return fmt::format("HELLO role={} versions={}-{} name={} app={} codecs={} features={} model={}",
                     m.role == Role::phone ? "phone" : "pc", m.min_version, m.max_version, quote(m.name),
                     quote(m.app), join_u8(m.codecs), join_u16(m.features), quote(m.model));
}

std::string describe_bye(const Bye& m) {
  return fmt::format("BYE reason={}", m.reason);
}

std::string describe_pair_proof(const PairProof& m) {
  return "PAIR_PROOF " + hex_text(m.proof);
}

std::string describe_session(const Session& m) {
  return fmt::format("SESSION state={} pc={}", m.state, quote(m.pc_name));
}

std::string describe_status(const Status& m) {
  return fmt::format("STATUS camera={} thermal={} battery={} flags={}", m.camera, m.thermal, m.battery,
                     m.flags);
}

// Entries follow in stored order, each behind a space; with none, the line ends after the skipped
// count.
std::string describe_settings(const Settings& m) {
  std::string line = fmt::format("SETTINGS skipped={}", m.skipped);
  for (const Setting& entry : m.entries) {
    line += fmt::format(" {}:{}", entry.id, std::visit(SettingValueText{}, entry.value));
  }
  return line;
}

// Gives only the number of parameter sets, so configs that differ just in those bytes read the
// same.
std::string describe_stream_config(const StreamConfig& m) {
  return fmt::format("STREAM_CONFIG codec={} {}x{}@{} sets={}", m.codec, m.width, m.height, m.fps,
                     m.sets.size());
}

// The NAL bytes are left out, so equal lines do not prove equal picture data.
std::string describe_video_frame(const VideoFrame& m) {
  return fmt::format("VIDEO_FRAME n={} key={} t={} source={} nals={}", m.frame, m.keyframe ? 1 : 0,
                     m.capture_us, m.source, m.nal_count);
}

std::string describe_pong(const Pong& m) {
  return fmt::format("PONG pc={} phone={}", m.pc_us, m.phone_us);
}

std::string describe_ping(const Ping& m) {
  return fmt::format("PING pc={}", m.pc_us);
}

std::string describe_demand(const Demand& m) {
  return fmt::format("DEMAND wanted={} {}x{}@{}", m.wanted ? 1 : 0, m.width, m.height, m.fps);
}

std::string describe_keyframe_request(const KeyframeRequest&) {
  return "KEYFRAME_REQUEST";
}

std::string describe_set_setting(const SetSetting& m) {
  return fmt::format("SET_SETTING {}={}", m.id, std::visit(SetSettingValueText{}, m.value));
}

// Newlines pass through unchanged, so a text holding one spreads the description over two lines.
// Each escape adds a byte beyond the reserved size, and the string then grows.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  return to_hex_narrow(bytes);
}

// Being no template, this accepts a vector directly; join could not deduce its element type from
// one.
std::string join_u8(std::span<const std::uint8_t> values) {
  return join(values);
}

std::string join_u16(std::span<const std::uint16_t> values) {
  return join(values);
}

}  // namespace olvo::v1
