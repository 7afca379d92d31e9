// olvo-feeder's entry point: reads the command line, keeps one feeder per Windows session, starts COM and
// Media Foundation and runs the chosen mode.
#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>
#include <objbase.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "feeder/program/command_line.h"
#include "feeder/session/connection_manager.h"
#include "feeder/program/control_command.h"
#include "feeder/decode/decode_worker.h"
#include "feeder/base/event_line.h"
#include "feeder/base/output_sink.h"
#include "feeder/program/single_instance.h"
#include "feeder/program/stop_win.h"
#include "feeder/camera/test_pattern.h"
#include "feeder/waiting/waiting_picture.h"
#include "shared/pairing/paired_phones.h"

namespace olvo::feeder {
namespace {

int print_usage() {
  standard_error().write(kUsageText);
  return kExitUsage;
}

int unpair_all() {
  olvo::pairing::forget_all_paired_phones();
  // The store's removal reports nothing, so what is left is read back: a phone still there is a failure.
  if (!olvo::pairing::load_paired_phones().empty()) {
    standard_error().write("The paired phones could not be forgotten.\n");
    return 1;
  }
  standard_output().write("This Windows user has no paired phones now.\n");
  return 0;
}

int render_waiting(const std::wstring& folder) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) return 1;
  const bool rendered = render_waiting_pictures(folder);
  CoUninitialize();
  return rendered ? 0 : 1;
}

int run(std::span<const std::wstring_view> args) {
  const StartPlan plan = read_command_line(args, [] {
    enable_events();
    start_command_reader();
  });
  switch (plan.mode) {
    case StartMode::usage:
      return print_usage();
    case StartMode::render_waiting:
      return render_waiting(plan.render_folder);
    case StartMode::unpair_all:
      return unpair_all();
    case StartMode::test_pattern:
      // The pattern takes the single-instance mutex itself and needs neither COM nor a console handler.
      return run_test_pattern(plan.options.seconds);
    case StartMode::phone:
      break;
  }

  const std::optional<olvo::UniqueHandle> instance = take_single_instance();
  if (!instance) {
    standard_error().write(kAlreadyRunningText);
    emit_event(events::AlreadyRunning{});
    return 5;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    standard_error().write("Media Foundation could not start\n");
    return 1;
  }
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    CoUninitialize();
    standard_error().write("Media Foundation could not start\n");
    return 1;
  }
  const int code = run_phone_stream(plan.options);
  // A decode thread left inside a decoder call must not lose Media Foundation under its feet.
  if (abandoned_decoders() == 0) {
    MFShutdown();
    CoUninitialize();
  }
  return code;
}

[[noreturn]] void end_with_error() {
  // Exit code 1 is "an error"; the runtime's abort code (3) would read as "the phone is not paired".
  standard_error().write("olvo-feeder: internal error\n");
  ExitProcess(1);
}

}  // namespace
}  // namespace olvo::feeder

int wmain(int argc, wchar_t** argv) {
  std::set_terminate(olvo::feeder::end_with_error);
  int code = 1;
  try {
    std::vector<std::wstring_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    code = olvo::feeder::run(args);
  } catch (...) {
    olvo::feeder::standard_error().write("olvo-feeder: internal error\n");
    code = 1;
  }
  olvo::feeder::main_finished();
  return code;
}
