#include "shared/sections/exchange_layout.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace olvo {
namespace {

constexpr const slots::Geometry& kG = ExchangeLayout::kGeometry;
using L = ExchangeLayout;

}  // namespace

ExchangeSectionWriter ExchangeSectionWriter::attach(std::span<std::uint8_t> view) {
  ExchangeSectionWriter w;
  w.core_ = slots::Writer(kG, view);
  return w;
}

void ExchangeSectionWriter::initialize(std::span<std::uint8_t> view) {
  constexpr std::array<std::uint64_t, 1> kCleared{L::kPublishTimeOffset};
  slots::initialize(kG, view, kCleared);
}

void ExchangeSectionWriter::commit(const ExchangeFrameInfo& info) {
  const std::uint64_t base = core_.begun_slot_offset();
  const std::span<std::uint8_t> view = core_.view();
  slots::store_word(view, base + L::kFrameNumber, info.frame_number);
  slots::store_word(view, base + L::kCaptureTime, info.capture_time);
  slots::store_word(view, base + L::kSlotPublishTime, info.publish_time);
  slots::store_word(view, base + L::kPortrait, info.portrait ? 1 : 0);
  core_.publish();
  slots::store_word(view, L::kPublishTimeOffset, info.publish_time);
}

ExchangeSectionReader ExchangeSectionReader::attach(std::span<const std::uint8_t> view) {
  ExchangeSectionReader r;
  r.view_ = view;
  r.valid_ = slots::has_layout(kG, view);
  return r;
}

std::optional<ExchangeFrameInfo> ExchangeSectionReader::read_latest(std::span<std::uint8_t> destination,
                                                                    std::uint64_t now_us,
                                                                    std::uint64_t max_age_us) const {
  if (!valid_ || destination.size() != L::kPictureSize) return std::nullopt;
  const auto slot = slots::named_slot(slots::load_word(view_, L::kLatestOffset));
  if (!slot) return std::nullopt;
  const std::uint64_t published = slots::load_word(view_, L::kPublishTimeOffset);
  if (published > now_us || now_us - published > max_age_us) return std::nullopt;
  const auto sequence = slots::complete_sequence(kG, view_, *slot);
  if (!sequence) return std::nullopt;

  std::memcpy(destination.data(), slots::picture(kG, view_, *slot).data(), L::kPictureSize);
  const std::uint64_t base = L::slot_offset(*slot);
  ExchangeFrameInfo info;
  info.frame_number = slots::load_word(view_, base + L::kFrameNumber);
  info.capture_time = slots::load_word(view_, base + L::kCaptureTime);
  info.publish_time = slots::load_word(view_, base + L::kSlotPublishTime);
  const std::uint64_t portrait = slots::load_word(view_, base + L::kPortrait);
  if (!slots::unchanged(kG, view_, *slot, *sequence) || portrait > 1) return std::nullopt;
  info.portrait = portrait == 1;
  return info;
}

}  // namespace olvo
