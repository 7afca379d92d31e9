#pragma once
// olvo-feeder's command line: options read left to right, each matched only by its exact text.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace olvo::feeder {

inline constexpr int kExitUsage = 64;

inline constexpr char kUsageText[] =
    "usage: olvo-feeder [--seconds N]\n"
    "       olvo-feeder (--tls | --pair | --plain) [--events] [--csv FILE] [--software | --gpu NAME] "
    "[--seconds N]\n"
    "       olvo-feeder --host H [--port P] [--tls | --pair] [--csv FILE] [--software | --gpu NAME] "
    "[--seconds N]\n"
    "       olvo-feeder --unpair-all\n"
    "Without --host, the phone is found on the network.\n";

struct PhoneOptions {
  std::wstring host;  // empty: find the phone on the network
  std::wstring port;  // service text for name resolution
  std::wstring csv_path;
  std::uint64_t seconds = 0;  // 0: no limit
  bool software = false;
  std::wstring gpu;  // empty: automatic choice
  bool tls = false;
  bool pair = false;
  std::uint32_t stall_decoder_ms = 0;  // 0: off
};

// What the program is to do after reading its arguments.
enum class StartMode {
  usage,           // print the usage text, exit 64
  render_waiting,  // render the waiting pictures into render_folder
  unpair_all,      // forget every paired phone
  test_pattern,    // the camera test pattern for `options.seconds`
  phone,           // connect to a phone with `options` (port filled in)
};

struct StartPlan {
  StartMode mode = StartMode::usage;
  PhoneOptions options;
  std::wstring render_folder;
};

// Reads the arguments after the program name. "--events" acts at once through on_events (parsing goes on),
// so an "--events" that stands before a faulty argument has still switched the event lines on; a repeated
// "--events" does not act again.
StartPlan read_command_line(std::span<const std::wstring_view> args,
                            const std::function<void()>& on_events = {});

}  // namespace olvo::feeder
