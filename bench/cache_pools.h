#pragma once

// Buffers for measuring a picture operation with a warm or a cold cache. Warm: the same source and the same
// target every iteration, so both stay in the cache after the first. Cold: each iteration takes the next of
// many sources and the next of many targets, each set together more than twice the last-level cache, so the
// buffers of an iteration were evicted since their last use, as a frame's buffers are in a busy process.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace olvo::bench {

enum class Cache { warm, cold };

inline const char* cache_name(Cache c) {
  return c == Cache::warm ? "warm" : "cold";
}

// The largest data or unified cache that Linux reports for CPU 0 (32 MiB when it reports none).
inline std::size_t last_level_cache_bytes() {
  std::size_t largest = 0;
  for (int i = 0; i < 8; ++i) {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size");
    std::size_t n = 0;
    std::string unit;
    if (!(in >> n)) continue;
    in >> unit;
    if (unit.starts_with('K')) n <<= 10;
    if (unit.starts_with('M')) n <<= 20;
    largest = std::max(largest, n);
  }
  return largest != 0 ? largest : std::size_t{32} << 20;
}

// Bytes that each set of cold buffers spans at least.
inline std::size_t cold_pool_bytes() {
  static const std::size_t bytes = 2 * last_level_cache_bytes();
  return bytes;
}

enum class Role { source, target };

// Two blocks of memory, one for sources and one for targets, each the cold pool and a largest buffer more;
// allocated and written once, so that every page is mapped before any benchmark times it.
inline std::uint8_t* pool_block(Role role) {
  static std::vector<std::uint8_t> blocks[2];
  auto& block = blocks[role == Role::source ? 0 : 1];
  if (block.empty()) block.assign(cold_pool_bytes() + (std::size_t{9} << 20), 0);
  return reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(block.data()) + 4095) &
                                         ~std::uintptr_t{4095});
}

// The buffers of one benchmark, of a given size (up to 8 MiB, rounded up to whole pages), cut from the block
// of their role: one buffer when warm, enough to span the cold pool when cold.
class Rotation {
 public:
  Rotation(std::size_t bytes, Cache cache, Role role)
      : slot_((bytes + 4095) & ~std::size_t{4095}), first_(pool_block(role)) {
    count_ = cache == Cache::warm ? 1 : std::max<std::size_t>(2, (cold_pool_bytes() + slot_ - 1) / slot_);
  }
  std::size_t count() const { return count_; }
  std::uint8_t* at(std::size_t i) { return first_ + (i % count_) * slot_; }
  // Every buffer a copy of bytes.
  void fill_with(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < count_; ++i) std::copy(bytes.begin(), bytes.end(), at(i));
  }

 private:
  std::size_t slot_;
  std::size_t count_ = 1;
  std::uint8_t* first_;
};

}  // namespace olvo::bench
