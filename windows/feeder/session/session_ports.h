#pragma once
// What a phone session reaches outside itself besides the channel, the camera and its pipeline
// (session_pipeline.h): the waiting picture and the paired-phone store. The windows build puts the waiting
// screen and the registry store behind them; tests record and script what the session does with them.
#include <string_view>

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

}  // namespace olvo::feeder
