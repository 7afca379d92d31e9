#pragma once
// Stand-in for the shared picture view until the shared core provides it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace olvo::nv12 {

struct Planes {
  std::span<const std::uint8_t> y;
  std::size_t y_pitch = 0;
  std::span<const std::uint8_t> uv;
  std::size_t uv_pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace olvo::nv12
