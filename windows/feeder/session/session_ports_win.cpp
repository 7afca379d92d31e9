#include "feeder/session/session_ports.h"
#include "shared/pairing/paired_phones.h"

namespace olvo::feeder {

namespace {

class RegistryPhoneStore final : public PhoneStore {
 public:
  bool store(const KeyPin& pin, std::wstring_view name) override {
    return olvo::pairing::store_paired_phone(pin, name);
  }
  void update_name(const KeyPin& pin, std::wstring_view name) override {
    olvo::pairing::update_phone_name(pin, name);
  }
  bool forget(const KeyPin& pin) override { return olvo::pairing::forget_paired_phone(pin); }
};

}  // namespace

PhoneStore& registry_phone_store() {
  static RegistryPhoneStore store;
  return store;
}

}  // namespace olvo::feeder
