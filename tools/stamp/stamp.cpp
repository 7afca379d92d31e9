#include "stamp.h"

#include <array>
#include <cmath>

#include "shared/pictures/nv12_pictures.h"

namespace olvo::stamp {
namespace {

constexpr int kCells = 36;
constexpr int kNumberBits = 24;
constexpr int kCheckBits = 8;
constexpr std::uint8_t kBlack = 16;
constexpr std::uint8_t kWhite = 235;
constexpr std::uint8_t kGrey = 128;
// Luma values inside this range count as the grey quiet zone. Black and white stay well outside it even after
// a decoder shifts levels (limited against full range) and compression rings at the cell edges.
constexpr int kGreyLow = 80;
constexpr int kGreyHigh = 176;
// Rows that must agree before a value counts.
constexpr int kVotes = 3;

std::uint8_t crc8(std::uint32_t value) {
  std::uint8_t crc = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    crc = static_cast<std::uint8_t>(crc ^ ((value >> shift) & 0xFF));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  // Frame 0 would otherwise be a strip of black cells between the guards.
  return static_cast<std::uint8_t>(crc ^ 0xA5);
}

std::array<bool, kCells> cells_of(std::uint32_t value) {
  std::array<bool, kCells> cells{};
  cells[0] = true;
  cells[1] = false;
  for (int i = 0; i < kNumberBits; ++i)
    cells[static_cast<std::size_t>(2 + i)] = (value >> (kNumberBits - 1 - i)) & 1;
  const std::uint8_t check = crc8(value);
  for (int i = 0; i < kCheckBits; ++i) {
    cells[static_cast<std::size_t>(2 + kNumberBits + i)] = (check >> (kCheckBits - 1 - i)) & 1;
  }
  cells[kCells - 2] = false;
  cells[kCells - 1] = true;
  return cells;
}

struct Band {
  std::uint32_t top;     // first grey row
  std::uint32_t bottom;  // one past the last grey row
  std::uint32_t strip_top;
  std::uint32_t strip_bottom;
};

Band band_of(std::uint32_t height) {
  std::uint32_t strip = (height / 12) & ~1u;
  if (strip < 4) strip = 4;
  const std::uint32_t strip_top = (height / 2 - strip / 2) & ~1u;
  const std::uint32_t margin = (strip / 2) & ~1u;
  return {strip_top - margin, strip_top + strip + margin, strip_top, strip_top + strip};
}

class Plane {
 public:
  Plane(const std::uint8_t* first, std::size_t pitch, std::size_t step, std::uint32_t width)
      : first_(first), pitch_(pitch), step_(step), width_(width) {}
  int at(std::uint32_t row, std::uint32_t x) const { return first_[row * pitch_ + x * step_]; }
  std::uint32_t width() const { return width_; }

 private:
  const std::uint8_t* first_;
  std::size_t pitch_;
  std::size_t step_;
  std::uint32_t width_;
};

bool is_grey(int v) {
  return v >= kGreyLow && v <= kGreyHigh;
}

// Reads one row: walks out from the centre to the quiet zones, then samples the middle half of every cell.
std::optional<std::uint32_t> read_row(const Plane& plane, std::uint32_t row) {
  const std::uint32_t width = plane.width();
  const std::uint32_t quiet = width / 128 > 3 ? width / 128 : 3;
  const std::uint32_t centre = width / 2;

  std::optional<std::uint32_t> left;
  std::uint32_t run = 0;
  for (std::uint32_t x = centre + 1; x-- > 0;) {
    run = is_grey(plane.at(row, x)) ? run + 1 : 0;
    if (run == quiet) {
      left = x + quiet;
      break;
    }
  }
  std::optional<std::uint32_t> right;
  run = 0;
  for (std::uint32_t x = centre; x < width; ++x) {
    run = is_grey(plane.at(row, x)) ? run + 1 : 0;
    if (run == quiet) {
      right = x - quiet;
      break;
    }
  }
  if (!left || !right || *right <= *left) return std::nullopt;
  const double span = static_cast<double>(*right - *left + 1);
  if (span < 2.0 * kCells) return std::nullopt;
  const double cell = span / kCells;

  std::array<double, kCells> level{};
  for (int i = 0; i < kCells; ++i) {
    const auto from = static_cast<std::uint32_t>(std::lround(*left + (i + 0.25) * cell));
    auto to = static_cast<std::uint32_t>(std::lround(*left + (i + 0.75) * cell));
    if (to <= from) to = from + 1;
    double sum = 0;
    for (std::uint32_t x = from; x < to; ++x) sum += plane.at(row, x);
    level[static_cast<std::size_t>(i)] = sum / (to - from);
  }
  const double white = (level[0] + level[kCells - 1]) / 2;
  const double black = (level[1] + level[kCells - 2]) / 2;
  if (white - black < 60) return std::nullopt;
  const double threshold = (white + black) / 2;
  const double margin = (white - black) / 4;

  std::uint32_t value = 0;
  std::uint32_t check = 0;
  for (int i = 0; i < kCells; ++i) {
    const double v = level[static_cast<std::size_t>(i)];
    if (std::fabs(v - threshold) < margin) return std::nullopt;  // neither clearly black nor clearly white
    const bool bit = v > threshold;
    if (i == 0 || i == kCells - 1) {
      if (!bit) return std::nullopt;
    } else if (i == 1 || i == kCells - 2) {
      if (bit) return std::nullopt;
    } else if (i < 2 + kNumberBits) {
      value = (value << 1) | (bit ? 1u : 0u);
    } else {
      check = (check << 1) | (bit ? 1u : 0u);
    }
  }
  if (check != crc8(value)) return std::nullopt;
  return value;
}

}  // namespace

bool write_stamp(const nv12::WritablePlanes& picture, std::uint32_t frame) {
  if (picture.width < kMinWidth || picture.height < kMinHeight ||
      !nv12::plane_fits(picture.luma.size(), picture.luma_pitch, picture.width, picture.height) ||
      !nv12::plane_fits(picture.chroma.size(), picture.chroma_pitch, picture.width, picture.height / 2)) {
    return false;
  }
  const std::uint32_t width = picture.width & ~1u;
  const Band band = band_of(picture.height);
  const std::array<bool, kCells> cells = cells_of(frame & kValueMask);

  const std::uint32_t strip_left = width / 6;
  const std::uint32_t strip_width = width - 2 * strip_left;
  for (std::uint32_t row = band.top; row < band.bottom; ++row) {
    std::uint8_t* line = picture.luma.data() + row * picture.luma_pitch;
    const bool in_strip = row >= band.strip_top && row < band.strip_bottom;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t v = kGrey;
      if (in_strip && x >= strip_left && x < strip_left + strip_width) {
        const std::uint32_t cell = (x - strip_left) * kCells / strip_width;
        v = cells[cell] ? kWhite : kBlack;
      }
      line[x] = v;
    }
  }
  for (std::uint32_t row = band.top / 2; row < band.bottom / 2; ++row) {
    std::uint8_t* line = picture.chroma.data() + row * picture.chroma_pitch;
    for (std::uint32_t x = 0; x < width; ++x) line[x] = kGrey;
  }
  return true;
}

std::optional<std::uint32_t> read_stamp_plane(const std::uint8_t* first, std::size_t row_pitch,
                                              std::size_t pixel_step, std::uint32_t width,
                                              std::uint32_t height) {
  if (!first || pixel_step == 0 || width < 2 * kCells || height == 0) return std::nullopt;
  const Plane plane(first, row_pitch, pixel_step, width);

  // Rows from the centre outwards: the band sits at the centre unless the picture was letterboxed unevenly.
  struct Count {
    std::uint32_t value;
    int votes;
  };
  std::array<Count, 8> counts{};
  std::size_t used = 0;
  const std::uint32_t centre = height / 2;
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::uint32_t offset = (i + 1) / 2;
    if ((i & 1) ? offset > centre : centre + offset >= height) continue;
    const std::uint32_t row = (i & 1) ? centre - offset : centre + offset;
    const std::optional<std::uint32_t> value = read_row(plane, row);
    if (!value) continue;
    std::size_t k = 0;
    while (k < used && counts[k].value != *value) ++k;
    if (k == used) {
      if (used == counts.size()) continue;
      counts[used++] = {*value, 0};
    }
    if (++counts[k].votes >= kVotes) return counts[k].value;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_stamp(const nv12::Planes& picture) {
  if (!nv12::plane_fits(picture.luma.size(), picture.luma_pitch, picture.width, picture.height))
    return std::nullopt;
  return read_stamp_plane(picture.luma.data(), picture.luma_pitch, 1, picture.width, picture.height);
}

std::uint64_t unwrap(std::uint64_t previous, std::uint32_t value) {
  constexpr std::uint64_t kPeriod = std::uint64_t{kValueMask} + 1;
  const std::uint64_t base = previous & ~std::uint64_t{kValueMask};
  std::uint64_t best = base | (value & kValueMask);
  // The candidates one period below and above; take the nearest to `previous`.
  const auto distance = [previous](std::uint64_t n) { return n > previous ? n - previous : previous - n; };
  if (best >= kPeriod && distance(best - kPeriod) < distance(best)) best -= kPeriod;
  if (distance(best + kPeriod) < distance(best)) best += kPeriod;
  return best;
}

}  // namespace olvo::stamp
