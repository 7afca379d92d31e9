#include "shared/pc_name.h"

#include <gtest/gtest.h>

#include <string>

namespace olvo {
namespace {

TEST(PcName, TrimsCutsAtCharactersAndFallsBack) {
  const std::string forty(40, 'a');
  // 45 bytes: 39 letters, then a two-byte character at bytes 39 and 40: the cut keeps 39 bytes.
  const std::string split = std::string(39, 'b') + "\xC3\xA7" + "wxyz";
  // 45 bytes: a two-byte character at bytes 40 and 41 begins after the cut: exactly 40 bytes are kept.
  const std::string boundary = std::string(38, 'e') + "\xC3\xA7" + "\xC3\xA7" + "xyz";
  // 38 letters and a blank, then a two-byte character at byte 39: the cut keeps 39 bytes, the blank goes too.
  const std::string blank_before_cut = std::string(38, 'c') + " " + "\xC3\xA7" + std::string(4, 'd');
  struct Case {
    const char* what;
    std::string raw, name;
  };
  const Case cases[] = {
      {"plain", "Desk", "Desk"},
      {"blanks around", "  Desk PC  ", "Desk PC"},
      {"only blanks", "    ", "Windows PC"},
      {"empty", "", "Windows PC"},
      {"exactly 40 bytes", forty, forty},
      {"41 bytes cut to 40", forty + "z", forty},
      {"cut inside a character", split, std::string(39, 'b')},
      {"cut before a character", boundary, std::string(38, 'e') + "\xC3\xA7"},
      {"blank before the cut trimmed", blank_before_cut, std::string(38, 'c')},
      {"tab", "Desk\tPC", "Windows PC"},
      {"line feed", "Desk\n", "Windows PC"},
      {"ill-formed UTF-8", "Desk\xFF", "Windows PC"},
      {"accented", "Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc_name(c.raw), c.name) << c.what;
}

TEST(PcName, ANameOfContinuationBytesOnlyFallsBack) {
  // The backward search stops at 0: nothing is kept.
  EXPECT_EQ(pc_name(std::string(45, '\x80')), "Windows PC");
}

}  // namespace
}  // namespace olvo
