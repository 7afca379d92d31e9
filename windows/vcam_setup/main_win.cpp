// olvo-vcam: installs, registers, unregisters and removes the Olvo virtual camera. Run elevated.

#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>

#include "vcam_setup/setup_commands.h"
#include "vcam_setup/setup_platform_win.h"

int wmain(int argc, wchar_t** argv) {
  using namespace olvo::setup;
  try {
    WinPlatform platform;
    // Parsing comes before the elevation test, so a mistyped command gets the usage text and 64
    // even in an ordinary terminal.
    const auto command = parse_command(argc, argv);
    if (!command) {
      platform.err(kUsage);
      return 64;
    }
    if (!is_elevated()) {
      platform.err(kNotElevated);
      return 1;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
      platform.err(kNoMediaFoundation);
      return 1;
    }
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
      CoUninitialize();
      platform.err(kNoMediaFoundation);
      return 1;
    }
    const int result = run_command(platform, *command);
    // The platform object outlives the MFShutdown and CoUninitialize calls below, so a camera it
    // still holds has to be let go here, while both are running.
    platform.release_camera();
    MFShutdown();
    CoUninitialize();
    return result;
  } catch (...) {
    return 1;
  }
}
