#pragma once
// The connection manager: after start-up, connects to the phone, runs one session after another and decides from
// the way each ended whether to wait and connect again or to end the process with an exit code.
#include <cstdint>
#include <optional>

#include "feeder/command_line.h"
#include "feeder/session.h"

namespace olvo::feeder {

// Exit codes of the process that the connection manager decides.
inline constexpr int kExitStopped = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitProtocolViolation = 2;
inline constexpr int kExitNotPaired = 3;
inline constexpr int kExitPairingExpired = 4;
inline constexpr int kExitDecoderFailed = 6;

// Pauses between attempts.
inline constexpr std::uint32_t kRetryWaitMs = 1000;
inline constexpr std::uint32_t kVersionWaitMs = 10000;

// What follows a session's end.
struct AfterSession {
  std::optional<int> exit_code;  // end the run with it
  std::uint32_t wait_ms = 0;     // else wait this long, the connection still open, then try again
  bool searching = false;        // announce the search for the phone again ("searching")
  bool not_scanned_hint = false;  // the phone has not proved the pairing code
};

AfterSession after_session(Session::End end);

// Windows: the whole run with the options; returns the process exit code. Starts and cleans up Winsock itself.
int run_phone_stream(const PhoneOptions& options);

}  // namespace olvo::feeder
