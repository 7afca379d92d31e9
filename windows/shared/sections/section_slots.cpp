/*
 * Implements the slot protocol on raw 64-bit words in a shared view. A writer makes a slot's
 * sequence odd, fills the picture, makes the sequence even and then names the slot in the latest
 * word. A reader goes the other way: latest word, even sequence, copy, and the same sequence
 * again. Writer wraps the writing half and ends the process when its calls come out of order.
 */
#include "shared/sections/section_slots.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace olvo::slots {
namespace {

// atomic_ref needs a non-const object; a load never writes, so a read-only view is safe to pass here.
std::uint64_t& word_at(const std::uint8_t* base, std::size_t size, std::uint64_t offset) {
  // The size test comes before the subtraction, which would wrap below 8; comparing with size - 8
  // also avoids an overflow in offset + 8.
  if (offset % 8 != 0 || size < 8 || offset > size - 8) std::abort();
  auto* p = const_cast<std::uint8_t*>(base) + offset;
  return *reinterpret_cast<std::uint64_t*>(p);
}

// A lock-based atomic would keep its lock in one process's memory and give no atomicity towards
// the other processes.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

}  // namespace

bool view_fits(const Geometry& g, const std::uint8_t* base, std::size_t size) {
  return base != nullptr && size == g.section_size && reinterpret_cast<std::uintptr_t>(base) % 8 == 0;
}

std::uint64_t load_word(std::span<const std::uint8_t> view, std::uint64_t offset) {
  return std::atomic_ref<std::uint64_t>(word_at(view.data(), view.size(), offset))
      .load(std::memory_order_acquire);
}

void store_word(std::span<std::uint8_t> view, std::uint64_t offset, std::uint64_t value) {
  std::atomic_ref<std::uint64_t>(word_at(view.data(), view.size(), offset))
      .store(value, std::memory_order_release);
}

bool has_layout(const Geometry& g, std::span<const std::uint8_t> view) {
  // The fit is tested first because load_word ends the process on a view that is too short or
  // null.
  return view_fits(g, view.data(), view.size()) && load_word(view, kMagicWord) == g.magic;
}

void initialize(const Geometry& g, std::span<std::uint8_t> view,
                std::span<const std::uint64_t> cleared_header) {
  if (!view_fits(g, view.data(), view.size())) std::abort();
  store_word(view, kLatestWord, 0);
  for (std::uint64_t offset : cleared_header) store_word(view, offset, 0);
  // Zero is even and so counts as complete, but the zero latest word names no slot, so readers do
  // not get to these empty pictures.
  for (std::uint64_t k = 0; k < kSlotCount; ++k) store_word(view, slot_offset(g, k) + kSequenceInSlot, 0);
  // Last, so that anyone attaching earlier sees no magic and refuses the view.
  store_word(view, kMagicWord, g.magic);
}

Begun begin_write(const Geometry& g, std::span<std::uint8_t> view) {
  const std::uint64_t latest = load_word(view, kLatestWord);
  // An empty section yields 2, so writing starts at slot 0. The modulo keeps a damaged low byte in
  // range: 255 gives 0, and slot 1 is written next.
  const std::uint64_t last = latest != 0 ? (latest & 0xFF) % kSlotCount : kSlotCount - 1;
  Begun b{(last + 1) % kSlotCount, 0};
  const std::uint64_t seq_offset = slot_offset(g, b.slot) + kSequenceInSlot;
  // Gives the next odd number whatever the state: 2 becomes 3, and 3, left by a write that was
  // never published, becomes 5. A restarted write therefore changes the sequence too.
  b.sequence = (load_word(view, seq_offset) + 1) | 1;
  store_word(view, seq_offset, b.sequence);
  // The caller's picture stores follow; they must not be seen before the odd sequence.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return b;
}

void publish(const Geometry& g, std::span<std::uint8_t> view, const Begun& begun, std::uint64_t& counter) {
  // The sequence turns even before the latest word names the slot; in the other order, readers
  // would be sent to a slot still marked as being written. The release store also keeps the
  // picture stores ahead of it.
  store_word(view, slot_offset(g, begun.slot) + kSequenceInSlot, begun.sequence + 1);
  ++counter;
  store_word(view, kLatestWord, (counter << 8) | begun.slot);
}

std::span<std::uint8_t> picture(const Geometry& g, std::span<std::uint8_t> view, std::uint64_t slot) {
  return view.subspan(slot_offset(g, slot) + kSlotHeader, g.picture_size);
}

std::span<const std::uint8_t> picture(const Geometry& g, std::span<const std::uint8_t> view,
                                      std::uint64_t slot) {
  return view.subspan(slot_offset(g, slot) + kSlotHeader, g.picture_size);
}

std::optional<std::uint64_t> named_slot(std::uint64_t latest) {
  // Unlike begin_write, this refuses a low byte of 3 or more instead of reducing it, since a
  // reader would otherwise return a slot that was not named.
  if (latest == 0 || (latest & 0xFF) >= kSlotCount) return std::nullopt;
  return latest & 0xFF;
}

std::optional<std::uint64_t> complete_sequence(const Geometry& g, std::span<const std::uint8_t> view,
                                               std::uint64_t slot) {
  const std::uint64_t s = load_word(view, slot_offset(g, slot) + kSequenceInSlot);
  if (s % 2 != 0) return std::nullopt;
  return s;
}

bool unchanged(const Geometry& g, std::span<const std::uint8_t> view, std::uint64_t slot,
               std::uint64_t sequence) {
  std::atomic_thread_fence(std::memory_order_acquire);
  // A write begun during the copy turns 2 into 3, and its publish makes that 4; neither equals the
  // 2 seen before.
  return load_word(view, slot_offset(g, slot) + kSequenceInSlot) == sequence;
}

std::span<std::uint8_t> Writer::begin_write() {
  if (!valid_) std::abort();
  begun_ = slots::begin_write(*g_, view_);
  writing_ = true;
  return picture(*g_, view_, begun_.slot);
}

std::uint64_t Writer::begun_slot_offset() const {
  if (!writing_) std::abort();
  return slot_offset(*g_, begun_.slot);
}

void Writer::publish() {
  if (!writing_) std::abort();
  // Cleared so that a second publish without a new begin_write ends the process rather than
  // publishing the same slot again.
  writing_ = false;
  slots::publish(*g_, view_, begun_, counter_);
}

}  // namespace olvo::slots
