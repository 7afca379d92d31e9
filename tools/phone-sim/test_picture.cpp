/*
 * Paints one NV12 test frame whose content depends only on its size, frame number and source. Each
 * pixel starts as a colour bar or a grey ramp, the sliding white bar is laid over it, and the
 * frame stamp is written last so that nothing covers it.
 */
#include "test_picture.h"

#include "stamp/stamp.h"

#include <array>

namespace olvo::phone {

namespace {

struct Yuv {
  std::uint8_t y, u, v;
};

// Eight limited-range bars (white, yellow, cyan, green, magenta, red, blue, black); the front camera shows
// them in reverse order.
constexpr std::array<Yuv, 8> kBars = {{{235, 128, 128},
                                       {210, 16, 146},
                                       {170, 166, 16},
                                       {145, 54, 34},
                                       {106, 202, 222},
                                       {81, 90, 240},
                                       {41, 240, 110},
                                       {16, 128, 128}}};

}  // namespace

void draw_picture(Picture& picture, std::uint32_t width, std::uint32_t height, std::uint32_t frame,
                  Source source) {
  picture.width = width;
  picture.height = height;
  picture.y.resize(std::size_t{width} * height);
  // Chroma has half the rows, each holding U and V in turn: 1280 x 720 needs 921600 luma and
  // 460800 chroma bytes.
  picture.uv.resize(std::size_t{width} * height / 2);

  // Widths below 16 would give a bar of no width, so it is at least one pixel.
  const std::uint32_t bar_width = width / 16 > 0 ? width / 16 : 1;
  // The bar moves 8 pixels per frame and starts over at the left: at width 1280, after 160 frames.
  // The width must not be zero.
  const std::uint32_t bar_x = (frame * 8) % width;
  for (std::uint32_t row = 0; row < height; ++row) {
    std::uint8_t* line = picture.y.data() + std::size_t{row} * width;
    std::uint8_t* chroma = picture.uv.data() + std::size_t{row / 2} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Scales x to an index from 0 to 7: at width 1280, x = 639 gives 3 and x = 640 gives 4.
      std::size_t bar = std::size_t{x} * kBars.size() / width;
      if (source == Source::front) bar = kBars.size() - 1 - bar;
      Yuv c = kBars[bar];
      // A grey ramp within limited range: at width 1280 it runs from 16 to 234.
      if (source == Source::pattern) c = {static_cast<std::uint8_t>(16 + (x * 219) / width), 128, 128};
      if (x >= bar_x && x < bar_x + bar_width) c = {235, 128, 128};
      line[x] = c.y;
      // One U and V pair serves a 2 x 2 block and takes the colour of its top left pixel. Writing
      // x + 1 relies on an even width, and the buffer size on an even height.
      if ((row & 1) == 0 && (x & 1) == 0) {
        chroma[x] = c.u;
        chroma[x + 1] = c.v;
      }
    }
  }
  stamp::write_stamp({picture.y, width, picture.uv, width, width, height}, frame);
}

}  // namespace olvo::phone
