#pragma once
// A reader of SVG path data (the "d" attribute) for the waiting picture's mark, and the lookup of that
// attribute in the mark's SVG document. Everything becomes figures of absolute lines and cubic curves, which
// is what a Direct2D geometry sink takes. Bad input of any kind gives no result; arcs are not supported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::feeder {

struct PathPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

// A line to `to` when `cubic` is false, else a cubic curve through c1 and c2 to `to`.
struct PathSegment {
  bool cubic = false;
  PathPoint c1, c2, to;
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct PathFigure {
  PathPoint start;
  std::vector<PathSegment> segments;
  bool closed = false;
  friend bool operator==(const PathFigure&, const PathFigure&) = default;
};

// Parses path data (commands M L H V C S Q T Z, absolute and relative). Empty or malformed data, a number out
// of range or more than `max_segments` segments give nothing.
std::optional<std::vector<PathFigure>> parse_path_data(std::string_view data,
                                                       std::size_t max_segments = 100000);

// The "d" attribute of the first element whose id attribute is `id`, from an SVG (XML) text; nothing when
// there is none. Entities other than the five predefined ones are not expanded.
std::optional<std::string> find_path_data(std::string_view svg, std::string_view id);

}  // namespace olvo::feeder
