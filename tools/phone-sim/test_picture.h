#pragma once

#include <cstdint>
#include <vector>

namespace olvo::phone {

// One NV12 picture in a packed buffer (pitch = width), as the phone's camera would deliver it.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> uv;
};

// Which camera the picture comes from: the two draw in different colours, so a switch shows.
enum class Source : std::uint8_t { back = 0, front = 1, pattern = 2 };

// Draws frame `frame` of a moving scene (colour bars with a sliding bar, so the encoder sees motion) and
// stamps the frame number in the middle band.
void draw_picture(Picture& picture, std::uint32_t width, std::uint32_t height, std::uint32_t frame,
                  Source source);

}  // namespace olvo::phone
