#include "feeder/connection_manager.h"

namespace olvo::feeder {

AfterSession after_session(Session::End end) {
  AfterSession next;
  switch (end) {
    case Session::End::stopped:
      next.exit_code = kExitStopped;
      break;
    case Session::End::protocol_violation:
      next.exit_code = kExitProtocolViolation;
      break;
    case Session::End::decoder_failed:
      next.exit_code = kExitDecoderFailed;
      break;
    case Session::End::no_common_version:
      // The session has said why; an older app is not updated within a second.
      next.wait_ms = kVersionWaitMs;
      break;
    case Session::End::reconnect:
      next.wait_ms = kRetryWaitMs;
      next.searching = true;
      break;
    case Session::End::not_paired:
      next.wait_ms = kRetryWaitMs;
      next.not_scanned_hint = true;
      break;
  }
  return next;
}

}  // namespace olvo::feeder
