/*
 * Turns the command line into an Options value in one pass over the arguments, then fills in
 * defaults and checks combinations once every option is known. The first problem ends the parse
 * with a message in `error` and no Options. When an option is repeated the last one wins, so --tls
 * followed by --tls12 gives tls12. The fault name table serves both directions, from argument to
 * Fault and from Fault to log text.
 */
#include "options.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

namespace olvo::phone {

namespace {

// Fault::none has no row, so --fault none is refused. The array size must equal the number of
// rows: with too few, the rest would be filled with null names, which fault_from_name cannot
// compare.
constexpr std::array<std::pair<Fault, const char*>, 7> kFaultNames = {{
    {Fault::silent_after_hello, "silent-after-hello"},
    {Fault::bad_reserved, "bad-reserved"},
    {Fault::out_of_order, "out-of-order"},
    {Fault::truncated, "truncated"},
    {Fault::close_mid_frame, "close-mid-frame"},
    {Fault::frame_gap, "frame-gap"},
    {Fault::bye_removed, "bye-removed"},
}};

// Succeeds only if the whole text is a decimal number within min..max, both included; `out` is
// untouched otherwise, so a default survives a failed parse.
template <typename T>
bool parse_number(const std::string& text, T min, T max, T& out) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "30fps" stops after "30". Empty text, a sign or a leading
  // space fails in from_chars for these unsigned types, and 70000 overflows a 16-bit port and is
  // reported through `ec`, not wrapped.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

// The ports come from the constants that Options::listen_port() uses, but the ranges and other
// defaults are typed by hand and must change together with parse_options and Options.
const std::string kUsage =
    "usage: olvo-phone-sim [options]\n"
    "  --port P          listen on 127.0.0.1:P (default " +
    std::to_string(v1::kPlainPort) + ", with --tls " + std::to_string(v1::kTlsPort) +
    "; 0 picks a free port)\n"
    "  --tls             TLS 1.3 only, ALPN " +
    std::string(v1::kApplicationProtocol) +
    ", client certificate with a P-256 key required\n"
    "  --tls12           like --tls, but also TLS 1.2 and a client key of any type (for Wine's Schannel)\n"
    "  --state FILE      this phone's key and the PCs it is paired with (made when missing)\n"
    "  --pair URI        pair with the PC that shows this pairing code (olvo://pair?v=1&k=..&s=..&n=..)\n"
    "  --size WxH        1920x1080 (default), 1080x1920 or 1280x720\n"
    "  --fps N           frame rate, 1 to 60 (default 30)\n"
    "  --keyint N        frames from one periodic IDR to the next (default: two seconds)\n"
    "  --bframes N       B-frames between reference pictures, 0 to 4 (default 0): reordered video\n"
    "  --frames N        end with BYE after N video frames (default: stream until the PC leaves)\n"
    "  --bye R           reason of that BYE, 1 to 4 (default 1)\n"
    "  --fault NAME      one misbehaviour: silent-after-hello, bad-reserved, out-of-order, truncated,\n"
    "                    close-mid-frame, frame-gap, bye-removed\n"
    "  --fault-at N      video frames sent before the fault (default 0)\n"
    "  --turn-at N       after N video frames the phone is turned: the other orientation, from an IDR on\n"
    "  --name TEXT       the phone's name in its HELLO (default \"Test iPhone\")\n"
    "  --model TEXT      the phone's model in its HELLO\n"
    "  --busy PCNAME     report the phone as in use by that PC\n"
    "  --once            serve one connection, then exit\n"
    "  --h264 FILE       also write the video it sends to FILE (H.264 Annex B)\n"
    "  --encode-only     no network: encode --frames pictures into the --h264 file and exit\n";

std::optional<Fault> fault_from_name(const std::string& name) {
  for (const auto& [fault, text] : kFaultNames) {
    if (name == text) return fault;
  }
  return std::nullopt;
}

const char* fault_name(Fault fault) {
  for (const auto& [f, text] : kFaultNames) {
    if (f == fault) return text;
  }
  // Reached for Fault::none, or for a fault that has no row in the table.
  return "none";
}

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the value and moves `i` past it, so the loop won't read it as an
    // option. It is taken as it is, even with leading dashes: --name --tls names the phone
    // "--tls". `arg` stays bound to the option itself, so later messages still name it.
    const auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    const auto bad = [&](const std::string& v) {
      error = "bad value for " + arg + ": " + v;
      return std::nullopt;
    };
    if (arg == "--tls") {
      options.security = Security::tls13;
    } else if (arg == "--tls12") {
      options.security = Security::tls12;
    } else if (arg == "--once") {
      options.once = true;
    } else if (arg == "--encode-only") {
      options.encode_only = true;
    } else if (arg == "--port" || arg == "--state" || arg == "--pair" || arg == "--size" || arg == "--fps" ||
               arg == "--keyint" || arg == "--frames" || arg == "--bye" || arg == "--fault" ||
               arg == "--fault-at" || arg == "--name" || arg == "--model" || arg == "--busy" ||
               arg == "--h264" || arg == "--bframes" || arg == "--turn-at") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      if (arg == "--port") {
        std::uint16_t port = 0;
        // 0 is stored as a given port, distinct from no --port, where listen_port() picks the
        // default by security mode.
        if (!parse_number<std::uint16_t>(*v, 0, 65535, port)) return bad(*v);
        options.port = port;
      } else if (arg == "--state") {
        options.state_file = *v;
      } else if (arg == "--pair") {
        options.pairing_uri = *v;
      } else if (arg == "--size") {
        // PhoneSession derives its capture and orientation settings from these sizes and knows
        // 1920x1080 and 1280x720, so another size would need changes there too.
        if (*v == "1920x1080") {
          options.width = 1920, options.height = 1080;
        } else if (*v == "1080x1920") {
          options.width = 1080, options.height = 1920;
        } else if (*v == "1280x720") {
          options.width = 1280, options.height = 720;
        } else {
          return bad(*v);
        }
      } else if (arg == "--fps") {
        if (!parse_number<std::uint32_t>(*v, 1, 60, options.fps)) return bad(*v);
      } else if (arg == "--keyint") {
        // The minimum is 1 because 0 marks "not given" until the end of the parse.
        if (!parse_number<std::uint32_t>(*v, 1, 3600, options.keyframe_interval)) return bad(*v);
      } else if (arg == "--bframes") {
        if (!parse_number<std::uint32_t>(*v, 0, 4, options.bframes)) return bad(*v);
      } else if (arg == "--frames") {
        // 0 is accepted and means no limit. The upper bound matches the 4 bytes a frame number has
        // in VIDEO_FRAME.
        if (!parse_number<std::uint64_t>(*v, 0, UINT32_MAX, options.frames)) return bad(*v);
      } else if (arg == "--bye") {
        if (!parse_number<std::uint8_t>(*v, 1, 4, options.bye_reason)) return bad(*v);
      } else if (arg == "--fault") {
        const auto fault = fault_from_name(*v);
        if (!fault) return bad(*v);
        options.fault = *fault;
      } else if (arg == "--fault-at") {
        if (!parse_number<std::uint64_t>(*v, 0, UINT32_MAX, options.fault_at)) return bad(*v);
      } else if (arg == "--turn-at") {
        if (!parse_number<std::uint64_t>(*v, 1, UINT32_MAX, options.turn_at)) return bad(*v);
      } else if (arg == "--name") {
        options.name = *v;
      } else if (arg == "--model") {
        options.model = *v;
      } else if (arg == "--busy") {
        options.busy_with = *v;
      } else {
        // Only --h264 is left here; a new option added to the list above needs its own branch
        // before this one, or its value would land in the file name.
        options.h264_file = *v;
      }
    } else {
      error = "unknown argument: " + arg;
      return std::nullopt;
    }
  }
  // Done after the loop so that --fps may stand anywhere: --fps 25 alone gives an IDR every 50
  // frames.
  if (options.keyframe_interval == 0) options.keyframe_interval = 2 * options.fps;
  // Without a limit the encoding would have no end, so an explicit --frames 0 is refused here as
  // well.
  if (options.encode_only && (options.h264_file.empty() || options.frames == 0)) {
    error = "--encode-only needs --h264 FILE and --frames N";
    return std::nullopt;
  }
  // Checked last so that --pair may come before --tls. The URI is only stored here, not parsed, so
  // a malformed one still passes.
  if (!options.pairing_uri.empty() && options.security == Security::plain) {
    error = "--pair needs --tls or --tls12: the proof binds both sides' key pins";
    return std::nullopt;
  }
  return options;
}

}  // namespace olvo::phone
