#include "feeder/waiting/path_data.h"

#include <gtest/gtest.h>

namespace olvo::feeder {
namespace {

PathSegment line(double x, double y) {
  return {false, {}, {}, {x, y}};
}
PathSegment cubic(PathPoint c1, PathPoint c2, PathPoint to) {
  return {true, c1, c2, to};
}

TEST(PathData, CommandsBecomeAbsoluteLinesAndCubics) {
  struct Row {
    std::string_view data;
    std::vector<PathFigure> expected;
  };
  const std::vector<Row> rows = {
      {"M10 20 L30 40 H50 V60 Z", {{{10, 20}, {line(30, 40), line(50, 40), line(50, 60)}, true}}},
      // Relative forms, implicit lines after a move, separators and compact numbers.
      {"m10,20 20,20h20v20z", {{{10, 20}, {line(30, 40), line(50, 40), line(50, 60)}, true}}},
      {"M0 0L1-2.5l.5e1-1", {{{0, 0}, {line(1, -2.5), line(6, -3.5)}, false}}},
      {"M1.5.5 1 1", {{{1.5, 0.5}, {line(1, 1)}, false}}},
      // Drawing after Z starts at the closed figure's start; a second move starts its own figure.
      {"M1 1 L2 2 Z l1 0 M5 5 L6 6",
       {{{1, 1}, {line(2, 2)}, true}, {{1, 1}, {line(2, 1)}, false}, {{5, 5}, {line(6, 6)}, false}}},
      // S reflects the previous cubic's second control point; after a non-curve it starts at the pen.
      {"M0 0 C0 10 10 10 10 0 S20 -10 20 0",
       {{{0, 0}, {cubic({0, 10}, {10, 10}, {10, 0}), cubic({10, -10}, {20, -10}, {20, 0})}, false}}},
      {"M0 0 s5 5 10 0", {{{0, 0}, {cubic({0, 0}, {5, 5}, {10, 0})}, false}}},
      // Quadratic curves become cubics at two thirds; T reflects the control point.
      {"M0 0 Q3 3 6 0 T12 0",
       {{{0, 0}, {cubic({2, 2}, {4, 2}, {6, 0}), cubic({8, -2}, {10, -2}, {12, 0})}, false}}},
  };
  for (const auto& row : rows) {
    const auto figures = parse_path_data(row.data);
    ASSERT_TRUE(figures) << row.data;
    ASSERT_EQ(figures->size(), row.expected.size()) << row.data;
    for (std::size_t i = 0; i < figures->size(); ++i) {
      const auto& got = (*figures)[i];
      const auto& want = row.expected[i];
      EXPECT_EQ(got.start, want.start) << row.data << " figure " << i;
      EXPECT_EQ(got.closed, want.closed) << row.data << " figure " << i;
      ASSERT_EQ(got.segments.size(), want.segments.size()) << row.data << " figure " << i;
      for (std::size_t k = 0; k < got.segments.size(); ++k) {
        const auto& g = got.segments[k];
        const auto& w = want.segments[k];
        EXPECT_EQ(g.cubic, w.cubic) << row.data;
        for (auto [a, b] : {std::pair{g.c1, w.c1}, {g.c2, w.c2}, {g.to, w.to}}) {
          EXPECT_NEAR(a.x, b.x, 1e-9) << row.data << " segment " << k;
          EXPECT_NEAR(a.y, b.y, 1e-9) << row.data << " segment " << k;
        }
      }
    }
  }
}

TEST(PathData, BadDataGivesNothing) {
  for (std::string_view data :
       {"", "   ", "L1 1", "10 10", "M1", "M1 1 L2", "M1 1 X2 2", "M1 1 A1 1 0 0 1 2 2", "M1 1 Z 2 2",
        "M1e999 0", "M1 1 L- 2", "M1 1 L. 2", "M1,,1", "M1 1e40"}) {
    EXPECT_FALSE(parse_path_data(data)) << data;
  }
  // The segment limit bounds what a long input can cost.
  EXPECT_TRUE(parse_path_data("M0 0 L1 1 2 2 3 3", 3));
  EXPECT_FALSE(parse_path_data("M0 0 L1 1 2 2 3 3 4 4", 3));
}

TEST(PathData, FindsTheAttributeOfTheElementById) {
  const std::string_view svg =
      "<?xml version=\"1.0\"?>\n<!-- <path id=\"mark\" d=\"M9 9\"/> -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">\n"
      "  <path id='other' d='M1 1'/>\n"
      "  <path fill-rule=\"evenodd\" d=\"M0 0 L1 1 &amp; Z\" id=\"mark\" />\n</svg>\n";
  EXPECT_EQ(find_path_data(svg, "mark"), "M0 0 L1 1 & Z");
  EXPECT_EQ(find_path_data(svg, "other"), "M1 1");
  EXPECT_FALSE(find_path_data(svg, "none"));
  for (std::string_view bad :
       {"<path id=\"mark\" d=\"M0 0", "<path id=mark d=\"M0 0\"/>", "<path id=\"mark\"",
        "<path id=\"mark\" d=\"&bogus;\"/>", "<!-- <path id=\"mark\" d=\"M0 0\"/>"}) {
    EXPECT_FALSE(find_path_data(bad, "mark")) << bad;
  }
  EXPECT_FALSE(find_path_data("<path id=\"mark\"/>", "mark"));  // no d attribute
}

}  // namespace
}  // namespace olvo::feeder
