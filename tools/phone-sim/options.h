#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/wire/wire_protocol.h"

namespace olvo::phone {

// One scripted misbehaviour per run.
enum class Fault {
  none,
  silent_after_hello,  // HELLO, then nothing at all (no PONG either)
  bad_reserved,        // a STATUS frame whose reserved header byte is not zero
  out_of_order,        // a VIDEO_FRAME before any STREAM_CONFIG, or a non-key frame right after one
  truncated,           // a SESSION whose text is shorter than its length byte says
  close_mid_frame,     // half a VIDEO_FRAME, then the connection closes
  frame_gap,           // frame numbers skip three
  bye_removed,         // BYE 3: the phone removed this PC (and forgets it)
};

std::optional<Fault> fault_from_name(const std::string& name);
const char* fault_name(Fault fault);

enum class Security { plain, tls13, tls12 };

struct Options {
  Security security = Security::plain;
  std::optional<std::uint16_t> port;  // default: 47800 plain, 47801 TLS
  std::string state_file;
  std::string pairing_uri;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t keyframe_interval = 0;  // 0: two seconds' worth
  std::uint32_t bframes = 0;            // B-frames between reference pictures: reordered video
  std::uint64_t frames = 0;             // 0: no limit
  std::uint8_t bye_reason = 1;
  Fault fault = Fault::none;
  std::uint64_t fault_at = 0;
  std::uint64_t turn_at = 0;  // video frames before the phone is turned; 0: never
  std::string name = "Test iPhone";
  std::string model = "iPhone15,2";
  std::string busy_with;  // non-empty: in use by that PC
  bool once = false;
  std::string h264_file;
  bool encode_only = false;

  std::uint16_t listen_port() const {
    return port ? *port : security == Security::plain ? v1::kPlainPort : v1::kTlsPort;
  }
};

// Parses the arguments after the program name; nothing (with `error` set) on a wrong command line.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

extern const std::string kUsage;

}  // namespace olvo::phone
