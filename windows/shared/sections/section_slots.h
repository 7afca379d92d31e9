#pragma once

// The lock-free slot protocol that the camera exchange and the preview section share: one writing process,
// any number of readers, three slots whose sequence word is odd while the slot is written, and a header word
// naming the newest complete slot. Other processes read the words while they are written, so every word
// access is an atomic 64-bit access (release stores, acquire loads); on x86-64 both are plain moves, with the
// compiler kept from reordering them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace olvo::slots {

inline constexpr std::uint64_t kHeaderPage = 0x1000;
inline constexpr std::uint64_t kSlotCount = 3;
inline constexpr std::uint64_t kSlotHeader = 64;
inline constexpr std::uint64_t kMagicWord = 0x0000;
inline constexpr std::uint64_t kLatestWord = 0x0008;
inline constexpr std::uint64_t kSequenceInSlot = 0;

// The geometry of one section layout.
struct Geometry {
  std::uint64_t section_size;
  std::uint64_t slot_stride;
  std::uint64_t picture_size;
  std::uint64_t magic;
};

// Size exactly the layout's, base 8-aligned.
bool view_fits(const Geometry& g, const std::uint8_t* base, std::size_t size);

// Checked word access: the offset must be a multiple of 8 and leave 8 bytes in the view, otherwise the
// process ends at once (every offset derives from constants and a slot index below 3, so section contents
// cannot get here).
std::uint64_t load_word(std::span<const std::uint8_t> view, std::uint64_t offset);
void store_word(std::span<std::uint8_t> view, std::uint64_t offset, std::uint64_t value);

constexpr std::uint64_t slot_offset(const Geometry& g, std::uint64_t k) {
  return kHeaderPage + k * g.slot_stride;
}

// A geometry the protocol can use: slots begin on page boundaries (so every picture begins 64-byte aligned),
// each slot holds its header and one picture, and the header page and the three slots fill the section
// exactly. Each layout asserts it of its own geometry.
constexpr bool is_sound(const Geometry& g) {
  return g.slot_stride % kHeaderPage == 0 && kSlotHeader + g.picture_size <= g.slot_stride &&
         slot_offset(g, kSlotCount) == g.section_size;
}

// True when the view fits and carries the layout's magic word.
bool has_layout(const Geometry& g, std::span<const std::uint8_t> view);

// Clears the latest word, each extra header word, the three sequences, then writes the magic word last. Ends
// the process when the view does not fit.
void initialize(const Geometry& g, std::span<std::uint8_t> view,
                std::span<const std::uint64_t> cleared_header);

struct Begun {
  std::uint64_t slot;
  std::uint64_t sequence;  // odd
};

// Picks the slot after the newest one and marks it as being written.
Begun begin_write(const Geometry& g, std::span<std::uint8_t> view);

// Marks the slot complete and names it the newest: sequence + 1, then (++counter << 8) | slot into the latest
// word.
void publish(const Geometry& g, std::span<std::uint8_t> view, const Begun& begun, std::uint64_t& counter);

std::span<std::uint8_t> picture(const Geometry& g, std::span<std::uint8_t> view, std::uint64_t slot);
std::span<const std::uint8_t> picture(const Geometry& g, std::span<const std::uint8_t> view,
                                      std::uint64_t slot);

// The slot that a latest word names: none for 0 (nothing published) or a slot number of 3 or more (never
// reduced).
std::optional<std::uint64_t> named_slot(std::uint64_t latest);

// The slot's sequence when it is complete (even), else none.
std::optional<std::uint64_t> complete_sequence(const Geometry& g, std::span<const std::uint8_t> view,
                                               std::uint64_t slot);

// After the copy and the metadata loads: no load above may move below the re-check, and the slot's sequence
// must be unchanged.
bool unchanged(const Geometry& g, std::span<const std::uint8_t> view, std::uint64_t slot,
               std::uint64_t sequence);

// The words and helpers every section layout has; Layout supplies kGeometry.
template <class Layout>
struct LayoutWords {
  static constexpr std::uint64_t kHeaderPage = slots::kHeaderPage;
  static constexpr std::uint64_t kSlotCount = slots::kSlotCount;
  static constexpr std::uint64_t kSlotHeader = slots::kSlotHeader;
  static constexpr std::uint64_t kMagicOffset = kMagicWord;
  static constexpr std::uint64_t kLatestOffset = kLatestWord;
  static constexpr std::uint64_t kSequence = kSequenceInSlot;

  static bool view_fits(const std::uint8_t* base, std::size_t size) {
    return slots::view_fits(Layout::kGeometry, base, size);
  }
  static constexpr std::uint64_t slot_offset(std::uint64_t k) {
    return slots::slot_offset(Layout::kGeometry, k);
  }
  static std::span<std::uint8_t> slot_picture(std::span<std::uint8_t> view, std::uint64_t k) {
    return slots::picture(Layout::kGeometry, view, k);
  }
  // Checked 64-bit load: ends the process for an unaligned offset or one without 8 bytes left in the view.
  static std::uint64_t word(std::span<const std::uint8_t> view, std::uint64_t offset) {
    return load_word(view, offset);
  }
};

// The writing side of one mapped view, for the section writers to build on: does not own the mapping and is
// not thread-safe (its owner serialises begin_write, the slot's words and publish).
class Writer {
 public:
  Writer() = default;
  // Valid when the view fits the layout and carries its magic word.
  Writer(const Geometry& g, std::span<std::uint8_t> view)
      : g_(&g), view_(view), valid_(has_layout(g, view)) {}

  bool valid() const { return valid_; }
  std::span<std::uint8_t> view() const { return view_; }

  // The picture of the slot after the newest one, marked as being written. Calling it again before publish
  // restarts with the same slot. Ends the process on a writer that is not valid.
  std::span<std::uint8_t> begin_write();
  // Where the slot begun last starts, for its metadata words. Ends the process without a preceding
  // begin_write.
  std::uint64_t begun_slot_offset() const;
  // Publishes the slot begun last. Ends the process without a preceding begin_write.
  void publish();

 private:
  const Geometry* g_ = nullptr;
  std::span<std::uint8_t> view_;
  bool valid_ = false;
  Begun begun_{0, 0};
  std::uint64_t counter_ = 0;
  bool writing_ = false;
};

}  // namespace olvo::slots
