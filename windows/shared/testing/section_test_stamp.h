#pragma once

// Test fixture: a picture stamped with its frame number in one 64-bit word of every 4 KiB and in its last
// word, so that a writer can publish frames far faster than a reader copies them, and a reader can check a
// returned picture from end to end and see a torn copy (words of two frames) at once.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>

namespace olvo::testing {

inline constexpr std::size_t kStampStride = 4096;

inline void stamp_picture(std::span<std::uint8_t> picture, std::uint64_t frame) {
  for (std::size_t i = 0; i + 8 <= picture.size(); i += kStampStride)
    std::memcpy(picture.data() + i, &frame, 8);
  std::memcpy(picture.data() + picture.size() - 8, &frame, 8);
}

// True when every stamped word of the picture carries the frame number.
inline bool picture_has_stamp(std::span<const std::uint8_t> picture, std::uint64_t frame) {
  auto at = [&](std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, picture.data() + i, 8);
    return w == frame;
  };
  for (std::size_t i = 0; i + 8 <= picture.size(); i += kStampStride) {
    if (!at(i)) return false;
  }
  return at(picture.size() - 8);
}

// Mixes overwritten and clean copies in a writer/reader stress run: the writer publishes bursts of 8 frames,
// each far shorter than one copy, then waits for the reader to end a read attempt; every eighth burst it
// waits for two, so that whole reads without any overwriting happen too.
class ReaderPacing {
 public:
  void reader_attempted() { attempts_.fetch_add(1); }
  void writer_published(std::uint64_t n) {
    if (n % 8 != 0) return;
    const std::uint64_t target = attempts_.load() + (n % 64 == 0 ? 2 : 1);
    while (attempts_.load() < target) std::this_thread::yield();
  }

 private:
  std::atomic<std::uint64_t> attempts_{0};
};

}  // namespace olvo::testing
