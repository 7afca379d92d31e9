#include "feeder/decode/decoder_choice.h"

#include "feeder/decode/decode_worker.h"

namespace olvo::feeder {

std::shared_ptr<VideoDecoder> DecoderChoice::make(bool software) {
  auto made = software ? factory_->create(DecoderKind::software, {}) : factory_->create(kind_, gpu_name_);
  if (made) console_.out->write("Decoder: " + printable(made->description()) + "\n");
  return made;
}

bool DecoderChoice::create() {
  on_battery = factory_->on_battery();
  decoder = make(false);
  fallback = false;
  return decoder != nullptr;
}

bool DecoderChoice::ensure() {
  const bool power_changed =
      kind_ != DecoderKind::software && gpu_name_.empty() && factory_->on_battery() != on_battery;
  if (decoder && !fallback && !power_changed) return true;
  // While a given-up thread is still inside a decoder call, no new hardware decoder is made next to it.
  if (abandoned_decoders() == 0) {
    on_battery = factory_->on_battery();
    if (auto made = make(false)) {
      decoder = std::move(made);
      fallback = false;
      return true;
    }
  }
  if (decoder) return true;
  auto software = make(true);
  if (!software) return false;
  decoder = std::move(software);
  fallback = true;
  return true;
}

}  // namespace olvo::feeder
