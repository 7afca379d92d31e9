// olvo-phone-sim: the phone's side of the wire protocol, for tests on this machine (see README.md).
#include "camera.h"
#include "options.h"
#include "server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Set by the signal handler and handed by reference to serve. The handler does nothing but this
// store, since little else is allowed inside one.
std::atomic<bool> g_stop{false};

void on_signal(int) {
  g_stop.store(true);
}

// Relies on parse_options having required a file name and a frame count from 1 to UINT32_MAX, so
// the cast of the frame number loses nothing. Only frame 0 is asked for as a key frame; later ones
// are left to the encoder.
int encode_only(const olvo::phone::Options& options) {
  std::string error;
  auto camera = olvo::phone::Camera::open(
      {options.width, options.height, options.fps, options.keyframe_interval, options.bframes},
      options.h264_file, error);
  if (!camera) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (std::uint64_t frame = 0; frame < options.frames; ++frame) {
    if (!camera->capture(static_cast<std::uint32_t>(frame), frame == 0)) {
      std::fprintf(stderr, "the encoder failed at frame %llu\n", static_cast<unsigned long long>(frame));
      return 1;
    }
  }
  // The pictures that B-frames held back end the file.
  while (camera->drain()) {
  }
  std::printf("wrote %llu frames of %ux%u to %s\n", static_cast<unsigned long long>(options.frames),
              options.width, options.height, options.h264_file.c_str());
  return 0;
}

}  // namespace

// Exit code 64 marks a wrong command line, apart from the 1 of a failed encoding run.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(olvo::phone::kUsage.c_str(), stdout);
    return 0;
  }
  std::string error;
  const auto options = olvo::phone::parse_options(args, error);
  if (!options) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), olvo::phone::kUsage.c_str());
    return 64;
  }
  // Returns before the handlers are installed, so SIGINT still ends an encoding run at once.
  if (options->encode_only) return encode_only(*options);

  // Zeroed flags leave out SA_RESTART, so a signal can interrupt a blocking call instead of having
  // it resumed.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Writing to a connection the PC has closed then fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  return olvo::phone::serve(*options, g_stop);
}
