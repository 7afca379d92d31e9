/*
 * Checks the log against files held in memory. FakeDisk keeps the contents, the clock and the
 * switches for failures, while FakeLogSystem applies the log's calls to it and fails a test that
 * appends without an open file or renames an open one. Each test prepares the disk, builds a Log
 * on it, writes, and then compares the bytes on the disk with the size the log counted.
 */
#include "helper/log.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace olvo::helper {
namespace {

TEST(LogLinePrefix, FormatsLocalTimeWithMilliseconds) {
  struct Case {
    const char* what;
    LocalTime time;
    const char* expected;
  };
  const Case cases[] = {
      {"padded fields", {2026, 1, 2, 3, 4, 5, 6}, "2026-01-02 03:04:05.006 "},
      {"widest fields", {2026, 12, 31, 23, 59, 59, 999}, "2026-12-31 23:59:59.999 "},
      {"zero time", {0, 0, 0, 0, 0, 0, 0}, "0000-00-00 00:00:00.000 "},
  };
  for (const Case& c : cases) {
    const std::string prefix = log_line_prefix(c.time);
    EXPECT_EQ(prefix, c.expected) << c.what;
    EXPECT_EQ(prefix.size(), 24u) << c.what;
  }
}

TEST(RotatedLogPath, ReplacesTheLastFourCharacters) {
  EXPECT_EQ(rotated_log_path(L"C:\\Users\\u\\AppData\\Local\\Olvo\\logs\\helper.log"),
            L"C:\\Users\\u\\AppData\\Local\\Olvo\\logs\\helper.1.log");
  // Four characters are removed whatever they are, so "logs" vanishes whole, while the shorter
  // "log" is kept.
  EXPECT_EQ(rotated_log_path(L"logs"), L".1.log");
  EXPECT_EQ(rotated_log_path(L"log"), L"log.1.log");
  EXPECT_EQ(rotated_log_path(L""), L".1.log");
}

// Files in memory, with failures to order.
struct FakeDisk {
  std::map<std::wstring, std::string> files;
  bool refuse_open = false;
  bool refuse_move = false;
  int opens = 0;
  LocalTime now{2026, 12, 21, 18, 30, 1, 250};
};

class FakeLogSystem final : public LogSystem {
 public:
  explicit FakeLogSystem(FakeDisk& disk) : disk_(disk) {}
  std::optional<std::int64_t> open(const std::wstring& path) override {
    ++disk_.opens;
    if (disk_.refuse_open) return std::nullopt;
    open_ = path;
    // Indexing the map creates a missing file as empty, as opening for append does; a refused open
    // returns earlier and creates nothing.
    return static_cast<std::int64_t>(disk_.files[path].size());
  }
  void close() override { open_.clear(); }
  void append(std::string_view bytes) override {
    ASSERT_FALSE(open_.empty()) << "append without an open file";
    disk_.files[open_] += bytes;
  }
  bool move_replacing(const std::wstring& from, const std::wstring& to) override {
    // Catches a rotation that renames before closing, which an in-memory map would otherwise let
    // through.
    EXPECT_TRUE(open_.empty()) << "the file is renamed while open";
    if (disk_.refuse_move || !disk_.files.contains(from)) return false;
    // Replaces any older target; the old name is then gone until the next successful open creates
    // it again.
    disk_.files[to] = std::move(disk_.files[from]);
    disk_.files.erase(from);
    return true;
  }
  LocalTime local_time() override { return disk_.now; }

 private:
  // Borrowed, so the disk must outlive the log that owns this system; tests read it after the log
  // has written.
  FakeDisk& disk_;
  // The path of the open file; empty means that none is open.
  std::wstring open_;
};

const std::wstring kPath = L"C:\\data\\Olvo\\logs\\helper.log";
const std::wstring kRotated = L"C:\\data\\Olvo\\logs\\helper.1.log";
// Must match FakeDisk's default time, since the clock stands still and every line gets this same
// prefix.
const std::string kPrefix = "2026-12-21 18:30:01.250 ";

// Log cannot be copied or moved; returning it unnamed builds it directly in the caller's variable.
Log open_log(FakeDisk& disk) {
  return Log(kPath, std::make_unique<FakeLogSystem>(disk));
}

TEST(Log, WritesOneTimestampedUtf8LinePerEntry) {
  FakeDisk disk;
  disk.files[kPath] = "older line\n";
  Log log = open_log(disk);
  ASSERT_TRUE(log.is_open());
  EXPECT_EQ(log.size(), 11);
  log.write(L"-- feeder started (--tls)");
  log.write(L"");
  // The camera emoji as its UTF-16 surrogate pair, written out so that the host build (32-bit wchar_t) holds
  // it alike.
  log.write(L"caf\u00e9 \u2192 \xd83d\xdcf7");
  // An empty text still makes a line of prefix and line feed. The accented letter takes two bytes,
  // the arrow three and the emoji four.
  EXPECT_EQ(disk.files[kPath], "older line\n" + kPrefix + "-- feeder started (--tls)\n" + kPrefix + "\n" +
                                   kPrefix + "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\xb7\n");
  EXPECT_EQ(log.size(), static_cast<std::int64_t>(disk.files[kPath].size()));
}

TEST(Log, RotatesAtTheFirstWriteAfterTheFileGrowsBeyondTheLimit) {
  FakeDisk disk;
  // A file of exactly the limit is not rotated yet; the line that takes it beyond is still written to it.
  disk.files[kPath] = std::string(static_cast<std::size_t>(kLogRotateAbove), 'x');
  disk.files[kRotated] = "an older rotated copy\n";
  Log log = open_log(disk);
  log.write(L"over the limit");
  EXPECT_EQ(disk.files[kRotated], "an older rotated copy\n");
  log.write(L"first of the new file");
  // 15 is the 14 characters of "over the limit" and its line feed.
  EXPECT_EQ(disk.files[kRotated].size(), static_cast<std::size_t>(kLogRotateAbove) + kPrefix.size() + 15);
  EXPECT_EQ(disk.files[kPath], kPrefix + "first of the new file\n");
  EXPECT_EQ(log.size(), static_cast<std::int64_t>(disk.files[kPath].size()));
  EXPECT_EQ(disk.files.size(), 2u);
}

TEST(Log, AppendsToAnExistingFileAndCountsItsSize) {
  FakeDisk disk;
  disk.files[kPath] = std::string(3 << 20, 'x');
  Log log = open_log(disk);
  // Lines of 100 bytes each: the file passes 5 MiB after 20972 of them, and rotates at the next one.
  const std::wstring text(100 - kPrefix.size() - 1, L'a');
  int written = 0;
  while (!disk.files.contains(kRotated)) {
    log.write(text);
    ++written;
    // Ends the loop with a failure if rotation never happens.
    ASSERT_LT(written, 30000);
  }
  // The gap is 5242880 - 3145728 = 2097152 bytes. 20971 lines leave the file at 5242828, still
  // below the limit, and one more takes it to 5242928.
  const std::int64_t needed = (kLogRotateAbove - (3 << 20)) / 100 + 1;
  EXPECT_EQ(written, needed + 1);
  // The entry that triggers the rotation goes into the new file, so that file holds exactly one
  // line.
  EXPECT_EQ(disk.files[kPath].size(), 100u);
}

TEST(Log, FailedRenameKeepsAppendingAndTriesAgainAtTheNextLine) {
  FakeDisk disk;
  disk.files[kPath] = std::string(static_cast<std::size_t>(kLogRotateAbove) + 1, 'x');
  Log log = open_log(disk);
  // Refused only after the log has opened, so the first write closes the file, fails to rename it
  // and reopens the same one.
  disk.refuse_move = true;
  log.write(L"kept");
  EXPECT_FALSE(disk.files.contains(kRotated));
  EXPECT_EQ(disk.files[kPath].substr(disk.files[kPath].size() - 5), "kept\n");
  disk.refuse_move = false;
  log.write(L"rotated now");
  EXPECT_EQ(disk.files[kPath], kPrefix + "rotated now\n");
  EXPECT_TRUE(disk.files.contains(kRotated));
}

TEST(Log, WithoutAFileEveryWriteDoesNothing) {
  {
    FakeDisk disk;
    disk.refuse_open = true;
    Log log = open_log(disk);
    EXPECT_FALSE(log.is_open());
    log.write(L"lost");
    EXPECT_EQ(disk.opens, 1) << "nothing retries the open";
    EXPECT_TRUE(disk.files.empty());
  }
  {
    // The new file after a rotation cannot be opened: the entry and every later one are lost.
    FakeDisk disk;
    disk.files[kPath] = std::string(static_cast<std::size_t>(kLogRotateAbove) + 1, 'x');
    Log log = open_log(disk);
    // The first open succeeded; only the reopen inside the rotation is refused.
    disk.refuse_open = true;
    log.write(L"lost");
    log.write(L"lost too");
    EXPECT_FALSE(log.is_open());
    // One open by the constructor and one by the rotation; the second write returns before it
    // reaches the disk.
    EXPECT_EQ(disk.opens, 2);
    EXPECT_FALSE(disk.files.contains(kPath));
  }
  {
    FakeDisk disk;
    // An empty path stops reopen() before it asks the platform for anything.
    Log log(L"", std::make_unique<FakeLogSystem>(disk));
    log.write(L"lost");
    EXPECT_EQ(disk.opens, 0);
  }
  // Without a platform the log never counts as open, so neither write() nor the destructor touches
  // the null pointer.
  Log no_platform(kPath, nullptr);
  no_platform.write(L"lost");
  EXPECT_FALSE(no_platform.is_open());
}

}  // namespace
}  // namespace olvo::helper
