#include "feeder/base/output_sink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace olvo::feeder {
namespace {

TEST(Printable, ControlCharactersCannotBreakOrForgeALine) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain and non-ASCII pass",
       "Ay\xC5\x9F"
       "e's phone",
       "Ay\xC5\x9F"
       "e's phone"},
      {"line feed then a forged event", "x\n@olvo {}", "x" + r + "@olvo {}"},
      {"carriage return, tab, NUL", std::string("a\rb\tc\0d", 7), "a" + r + "b" + r + "c" + r + "d"},
      {"DEL", "a\x7F", "a" + r},
      {"C1 next line U+0085", "a\xC2\x85z", "a" + r + "z"},
      {"U+00A0 is no control", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"lone C2 at the end is kept", "a\xC2", "a\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.name;
}

TEST(FileSink, WritesBytesUnchanged) {
  // A name outside the ANSI code page: the file must be opened by its own characters.
  const auto path = std::filesystem::temp_directory_path() / u8"olvo_file_sink_test_şü.csv";
  {
    auto sink = open_file_sink(path);
    ASSERT_NE(sink, nullptr);
    sink->write("a,b\r\n");
    sink->write("1,2\r\n");
  }
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "a,b\r\n1,2\r\n");
  in.close();
  std::filesystem::remove(path);
}

TEST(FileSink, UnopenableFileGivesNull) {
  EXPECT_EQ(open_file_sink(std::filesystem::temp_directory_path() / "no-such-dir-olvo" / "x.csv"), nullptr);
}

}  // namespace
}  // namespace olvo::feeder
