#pragma once
// What a phone session reaches outside itself besides the channel and the camera: the waiting picture, the
// paired-phone store and the decoding of the connection. The windows build puts the waiting screen, the
// registry store and the decode pipeline behind them; tests record and script what the session does with
// them.
#include <cstdint>
#include <string_view>
#include <vector>

#include "feeder/decode/encoded_frame.h"
#include "feeder/session/stats.h"
#include "feeder/waiting/waiting_screen.h"
#include "shared/pairing/key_pin.h"

namespace olvo::feeder {

class WaitingScreenPort {
 public:
  virtual ~WaitingScreenPort() = default;
  // Takes its own lock; the text is shown under the state's message (empty: none).
  virtual void set_state(WaitingState state, std::wstring_view text) = 0;
};

// The paired phones of this Windows user.
class PhoneStore {
 public:
  virtual ~PhoneStore() = default;
  // Adds or replaces the phone; false when the store cannot be written.
  virtual bool store(const KeyPin& pin, std::wstring_view name) = 0;
  // The stored name follows the phone's current one; a phone that is not stored is not added. Failures are
  // silent.
  virtual void update_name(const KeyPin& pin, std::wstring_view name) = 0;
  // True when the phone is not in the store afterwards.
  virtual bool forget(const KeyPin& pin) = 0;
};

// The store in this Windows user's registry hive (windows build); lives for the whole process.
PhoneStore& registry_phone_store();

// The decoding of one connection as its session drives it: the bounded frame queue in front of the decode
// thread, the watchdog and the decode side's statistics. Every call is made on the session's thread.
class SessionPipeline {
 public:
  enum class Check : std::uint8_t { nothing = 0, want_keyframe = 1, decoder_failed = 2 };

  virtual ~SessionPipeline() = default;
  // The watchdog, once per pass of the session loop.
  virtual Check check(std::uint64_t now_us) = 0;
  // Queues one access unit; frames the queue drops (this one included) are appended to `dropped`, oldest
  // first. True when a keyframe is needed.
  virtual bool push(EncodedFrame frame, bool keyframe, std::uint64_t bytes, std::uint64_t now_us,
                    std::vector<EncodedFrame>& dropped) = 0;
  // The decode side's counters since the previous snapshot.
  virtual StatBlock stats_snapshot() = 0;
  // End of the connection: the decode thread is stopped, or left behind when it does not stop in time.
  virtual void finish() = 0;
};

}  // namespace olvo::feeder
