/*
 * Fits the shared slot protocol to one preview picture per slot plus a word for its orientation. A
 * write runs from begin_write through the caller's picture stores to commit; a read picks the slot
 * from the latest word, copies it without a lock and returns a value only if the slot's sequence
 * did not move meanwhile.
 */
#include "shared/sections/preview_layout.h"

#include <cstdlib>
#include <cstring>

namespace olvo {
namespace {

constexpr const slots::Geometry& kG = PreviewLayout::kGeometry;
using L = PreviewLayout;

}  // namespace

PreviewSectionWriter PreviewSectionWriter::attach(std::span<std::uint8_t> view) {
  PreviewSectionWriter w;
  w.core_ = slots::Writer(kG, view);
  return w;
}

void PreviewSectionWriter::initialize(std::span<std::uint8_t> view) {
  slots::initialize(kG, view, {});
}

void PreviewSectionWriter::commit(bool portrait) {
  // Stored while the slot's sequence is still odd, so a reader cannot pair this orientation with
  // another picture.
  slots::store_word(core_.view(), core_.begun_slot_offset() + L::kPortrait, portrait ? 1 : 0);
  core_.publish();
}

PreviewSectionReader PreviewSectionReader::attach(std::span<const std::uint8_t> view) {
  PreviewSectionReader r;
  r.view_ = view;
  r.valid_ = slots::has_layout(kG, view);
  return r;
}

std::optional<PreviewFrameInfo> PreviewSectionReader::read_latest(std::span<std::uint8_t> destination,
                                                                  std::uint64_t last) const {
  if (!valid_ || destination.size() != L::kPictureSize) return std::nullopt;
  const std::uint64_t latest = slots::load_word(view_, L::kLatestOffset);
  // Compared for equality, not order: a writer that starts over counts from 1 again and may
  // publish a word below last.
  if (latest == last) return std::nullopt;
  const auto slot = slots::named_slot(latest);
  if (!slot) return std::nullopt;
  const auto sequence = slots::complete_sequence(kG, view_, *slot);
  if (!sequence) return std::nullopt;

  std::memcpy(destination.data(), slots::picture(kG, view_, *slot).data(), L::kPictureSize);
  const std::uint64_t portrait = slots::load_word(view_, L::slot_offset(*slot) + L::kPortrait);
  // Both the pixels and the portrait word are loaded before this re-check, so one sequence covers
  // the two.
  if (!slots::unchanged(kG, view_, *slot, *sequence) || portrait > 1) return std::nullopt;
  return PreviewFrameInfo{latest, portrait == 1};
}

}  // namespace olvo
