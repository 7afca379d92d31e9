#include "feeder/waiting/path_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace olvo::feeder {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Blanks with at most one comma among them.
  void skip_separators() {
    skip_spaces();
    if (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      skip_spaces();
    }
  }
  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }
  bool number_follows() {
    skip_separators();
    if (at_end()) return false;
    const char c = peek();
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  }
  // One number in the path grammar: sign, digits, fraction, exponent; "1.5.5" reads as 1.5 then .5.
  std::optional<double> number() {
    skip_separators();
    const std::size_t begin = pos_;
    std::size_t p = pos_;
    if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) ++p;
    const std::size_t digits_begin = p;
    while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') ++p;
    std::size_t digits = p - digits_begin;
    if (p < text_.size() && text_[p] == '.') {
      ++p;
      const std::size_t fraction_begin = p;
      while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') ++p;
      digits += p - fraction_begin;
    }
    if (digits == 0) return std::nullopt;
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      std::size_t e = p + 1;
      if (e < text_.size() && (text_[e] == '-' || text_[e] == '+')) ++e;
      const std::size_t exponent_begin = e;
      while (e < text_.size() && text_[e] >= '0' && text_[e] <= '9') ++e;
      if (e > exponent_begin) p = e;
    }
    std::string_view token = text_.substr(begin, p - begin);
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value) ||
        std::fabs(value) > 1e9) {
      return std::nullopt;
    }
    pos_ = p;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

PathPoint reflect(PathPoint control, PathPoint about) {
  return {2 * about.x - control.x, 2 * about.y - control.y};
}

}  // namespace

std::optional<std::vector<PathFigure>> parse_path_data(std::string_view data, std::size_t max_segments) {
  Scanner in(data);
  std::vector<PathFigure> figures;
  std::size_t segments = 0;
  PathPoint current;
  PathPoint last_cubic_control, last_quad_control;
  char previous = 0;
  char command = 0;
  bool open_figure = false;

  const auto add = [&](PathSegment segment) {
    if (!open_figure) {
      // Drawing after Z starts a new figure at the closed one's start.
      figures.push_back({current, {}, false});
      open_figure = true;
    }
    figures.back().segments.push_back(segment);
    current = segment.to;
    return ++segments <= max_segments;
  };

  in.skip_spaces();
  if (in.at_end()) return std::nullopt;
  for (;;) {
    in.skip_separators();
    if (in.at_end()) break;
    const char c = in.peek();
    if (std::string_view("MmLlHhVvCcSsQqTtZz").find(c) != std::string_view::npos) {
      command = c;
      in.advance();
    } else if (command == 0 || command == 'Z' || command == 'z' || !in.number_follows()) {
      return std::nullopt;  // data must begin with a command; numbers after Z need one; unknown letters
    } else if (command == 'M') {
      command = 'L';  // coordinates after a move are lines
    } else if (command == 'm') {
      command = 'l';
    }
    if (figures.empty() && command != 'M' && command != 'm') return std::nullopt;

    const bool relative = command >= 'a';
    const PathPoint origin = relative ? current : PathPoint{};
    const auto point = [&]() -> std::optional<PathPoint> {
      auto x = in.number();
      if (!x) return std::nullopt;
      auto y = in.number();
      if (!y) return std::nullopt;
      return PathPoint{origin.x + *x, origin.y + *y};
    };
    const char upper = static_cast<char>(relative ? command - ('a' - 'A') : command);
    switch (upper) {
      case 'M': {
        auto p = point();
        if (!p) return std::nullopt;
        current = *p;
        figures.push_back({current, {}, false});
        open_figure = true;
        break;
      }
      case 'L': {
        auto p = point();
        if (!p || !add({false, {}, {}, *p})) return std::nullopt;
        break;
      }
      case 'H':
      case 'V': {
        auto v = in.number();
        if (!v) return std::nullopt;
        PathPoint p = current;
        if (upper == 'H') {
          p.x = origin.x + *v;
        } else {
          p.y = origin.y + *v;
        }
        if (!add({false, {}, {}, p})) return std::nullopt;
        break;
      }
      case 'C':
      case 'S': {
        PathPoint c1 = current;
        if (upper == 'C') {
          auto p = point();
          if (!p) return std::nullopt;
          c1 = *p;
        } else if (std::string_view("CcSs").find(previous) != std::string_view::npos) {
          c1 = reflect(last_cubic_control, current);
        }
        auto c2 = point();
        if (!c2) return std::nullopt;
        auto to = point();
        if (!to) return std::nullopt;
        last_cubic_control = *c2;
        if (!add({true, c1, *c2, *to})) return std::nullopt;
        break;
      }
      case 'Q':
      case 'T': {
        PathPoint q = current;
        if (upper == 'Q') {
          auto p = point();
          if (!p) return std::nullopt;
          q = *p;
        } else if (std::string_view("QqTt").find(previous) != std::string_view::npos) {
          q = reflect(last_quad_control, current);
        }
        auto to = point();
        if (!to) return std::nullopt;
        last_quad_control = q;
        // A quadratic curve is the cubic with controls two thirds of the way to its control point.
        const PathPoint from = current;
        const PathPoint c1{from.x + 2.0 / 3.0 * (q.x - from.x), from.y + 2.0 / 3.0 * (q.y - from.y)};
        const PathPoint c2{to->x + 2.0 / 3.0 * (q.x - to->x), to->y + 2.0 / 3.0 * (q.y - to->y)};
        if (!add({true, c1, c2, *to})) return std::nullopt;
        break;
      }
      case 'Z':
        if (open_figure) {
          figures.back().closed = true;
          current = figures.back().start;
          open_figure = false;
        }
        break;
      default:
        return std::nullopt;
    }
    previous = command;
  }
  return figures;
}

namespace {

// Replaces the predefined entities; any other '&' makes the value unusable.
std::optional<std::string> unescape(std::string_view value) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '&') {
      out += value[i++];
      continue;
    }
    bool known = false;
    for (const auto& [name, c] : kEntities) {
      if (value.substr(i, name.size()) == name) {
        out += c;
        i += name.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':' || c == '.';
}

}  // namespace

std::optional<std::string> find_path_data(std::string_view svg, std::string_view id) {
  std::size_t pos = 0;
  while ((pos = svg.find('<', pos)) != std::string_view::npos) {
    ++pos;
    if (svg.substr(pos, 3) == "!--") {
      const std::size_t end = svg.find("-->", pos);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 3;
      continue;
    }
    if (pos < svg.size() && (svg[pos] == '/' || svg[pos] == '?' || svg[pos] == '!')) continue;
    // The element's name, then its attributes up to '>'.
    while (pos < svg.size() && is_name_char(svg[pos])) ++pos;
    std::optional<std::string> element_id, d;
    for (;;) {
      while (pos < svg.size() && is_space(svg[pos])) ++pos;
      if (pos >= svg.size()) return std::nullopt;
      if (svg[pos] == '>' || svg[pos] == '/') break;
      const std::size_t name_begin = pos;
      while (pos < svg.size() && is_name_char(svg[pos])) ++pos;
      const std::string_view name = svg.substr(name_begin, pos - name_begin);
      while (pos < svg.size() && is_space(svg[pos])) ++pos;
      if (name.empty() || pos >= svg.size() || svg[pos] != '=') return std::nullopt;
      ++pos;
      while (pos < svg.size() && is_space(svg[pos])) ++pos;
      if (pos >= svg.size() || (svg[pos] != '"' && svg[pos] != '\'')) return std::nullopt;
      const char quote = svg[pos++];
      const std::size_t end = svg.find(quote, pos);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view value = svg.substr(pos, end - pos);
      pos = end + 1;
      if (name == "id") element_id = unescape(value);
      if (name == "d") d = unescape(value);
    }
    if (element_id && *element_id == id) return d;
  }
  return std::nullopt;
}

}  // namespace olvo::feeder
