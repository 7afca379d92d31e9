/*
 * Tests the command line, the line splitter and the output queue on one thread, without starting a
 * feeder. The splitter gets the same bytes whole, cut in two and, when they are few, one at a
 * time, and must give the same lines each way. The queue tests cover its bound, the signal that
 * push_line returns, the exit state that outlasts a take, and the conversion from UTF-8.
 */
#include "helper/supervisor/feeder_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvo::helper {
namespace {

TEST(FeederCommandLine, QuotesTheProgramAndAsksForEvents) {
  EXPECT_EQ(feeder_command_line(L"C:\\Program Files\\Olvo\\olvo-feeder.exe", L"--pair"),
            L"\"C:\\Program Files\\Olvo\\olvo-feeder.exe\" --pair --events");
  EXPECT_EQ(feeder_command_line(L"C:\\Olvo\\olvo-feeder.exe", L"--tls"),
            L"\"C:\\Olvo\\olvo-feeder.exe\" --tls --events");
}

std::vector<std::string> split(const std::vector<std::string_view>& chunks) {
  std::vector<std::string> lines;
  FeederLineSplitter splitter;
  // Copies the line, because the view points into the splitter's buffer, which is cleared once the
  // callback returns.
  const auto keep = [&lines](std::string_view line) { lines.emplace_back(line); };
  for (const std::string_view chunk : chunks) splitter.feed(chunk, keep);
  splitter.finish(keep);
  return lines;
}

TEST(FeederLineSplitter, GivesTheSameLinesHoweverTheBytesAreSplit) {
  const std::string longest(kFeederLineBytes, 'a');
  // The 7 extra bytes must be dropped without spilling into the next line.
  const std::string too_long = std::string(kFeederLineBytes, 'b') + "cut off";
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> lines;
  };
  // For "two\r\r\n" only the last carriage return goes, leaving "two\r". A lone \r at the end
  // still fills the buffer, so finish gives a line, which is empty once the \r is stripped. The
  // last case passes lengths because its zero byte would end a plain literal.
  const Case cases[] = {
      {"plain lines", "one\ntwo\n", {"one", "two"}},
      {"one carriage return dropped", "one\r\ntwo\r\r\n", {"one", "two\r"}},
      {"a carriage return inside stays", "a\rb\n", {"a\rb"}},
      {"empty lines count", "\n\r\n\n", {"", "", ""}},
      {"last line without line feed", "one\ntail", {"one", "tail"}},
      {"last line a lone carriage return", "one\n\r", {"one", ""}},
      {"nothing", "", {}},
      {"longest line whole", longest + "\nnext\n", {longest, "next"}},
      {"longer line cut, next intact", too_long + "\nnext\n", {std::string(kFeederLineBytes, 'b'), "next"}},
      {"cut line without line feed", too_long, {std::string(kFeederLineBytes, 'b')}},
      {"bytes pass unchanged", std::string("\xff\x00\xc3\n", 4), {std::string("\xff\x00\xc3", 3)}},
  };
  for (const Case& c : cases) {
    const std::string_view all(c.output);
    EXPECT_EQ(split({all}), c.lines) << c.what << ", in one read";
    // Every place a read can end, including inside a CR LF pair; byte by byte for the short ones.
    for (std::size_t at = 0; at <= all.size(); at += all.size() > 64 ? 61u : 1u) {
      // A cut at 0 gives an empty first chunk, which must add no line.
      EXPECT_EQ(split({all.substr(0, at), all.substr(at)}), c.lines) << c.what << ", split at " << at;
    }
    if (all.size() <= 64) {
      std::vector<std::string_view> bytes;
      for (std::size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
      EXPECT_EQ(split(bytes), c.lines) << c.what << ", byte by byte";
    }
  }
}

TEST(FeederOutputQueue, KeepsTheNewestLinesAndTheEnd) {
  FeederOutputQueue queue;
  for (int i = 1; i <= 1001; ++i) queue.push_line("line " + std::to_string(i));
  queue.set_exited(6);
  FeederOutput output = queue.take();
  ASSERT_EQ(output.lines.size(), kFeederQueuedLines);
  EXPECT_EQ(output.lines.front(), L"line 2");
  EXPECT_EQ(output.lines.back(), L"line 1001");
  EXPECT_TRUE(output.exited);
  EXPECT_EQ(output.exit_code, 6u);

  output = queue.take();
  EXPECT_TRUE(output.lines.empty()) << "taking empties the queue";
  EXPECT_TRUE(output.exited) << "the end stays known";
}

TEST(FeederOutputQueue, OnlyALineIntoAnEmptyQueueAsksForASignal) {
  FeederOutputQueue queue;
  EXPECT_TRUE(queue.push_line("first"));
  EXPECT_FALSE(queue.push_line("second")) << "the UI thread has not taken the first yet";
  EXPECT_FALSE(queue.push_line("third"));
  EXPECT_EQ(queue.take().lines.size(), 3u);
  EXPECT_TRUE(queue.push_line("after taking")) << "an emptied queue signals again";
  queue.set_exited(0);
  // The end is not a line, but the line pushed before it is still waiting, so no new signal is
  // due.
  EXPECT_FALSE(queue.push_line("with the end"));
}

TEST(FeederOutputQueue, ConvertsUtf8AndReplacesIllFormedBytes) {
  FeederOutputQueue queue;
  EXPECT_FALSE(queue.take().exited);
  queue.push_line("Kamera \xc3\xa7\x61l\xc4\xb1\xc5\x9f\xc4\xb1yor");
  queue.push_line("bad \xff byte");
  queue.push_line("");
  const FeederOutput output = queue.take();
  EXPECT_EQ(output.lines,
            (std::vector<std::wstring>{L"Kamera \u00e7al\u0131\u015f\u0131yor", L"bad \ufffd byte", L""}));
  EXPECT_FALSE(output.exited);
  EXPECT_EQ(output.exit_code, 0u);
}

}  // namespace
}  // namespace olvo::helper
