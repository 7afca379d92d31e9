#include "shared/rotating_log.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace olvo {
namespace {

TEST(LogTimePrefix, FormatsLocalTimeWithMilliseconds) {
  struct Case {
    const char* what;
    LocalTime time;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"padded fields", {2026, 1, 2, 3, 4, 5, 6}, L"2026-01-02 03:04:05.006 "},
      {"widest fields", {2026, 12, 31, 23, 59, 59, 999}, L"2026-12-31 23:59:59.999 "},
      {"zero time", {0, 0, 0, 0, 0, 0, 0}, L"0000-00-00 00:00:00.000 "},
  };
  for (const Case& c : cases) {
    const std::wstring prefix = log_time_prefix(c.time);
    EXPECT_EQ(prefix, c.expected) << c.what;
    EXPECT_EQ(prefix.size(), 24u) << c.what;
  }
}

TEST(RotatedLogPath, ReplacesTheLastFourCharacters) {
  EXPECT_EQ(rotated_log_path(L"C:\\Users\\u\\AppData\\Local\\Olvo\\logs\\helper.log"),
            L"C:\\Users\\u\\AppData\\Local\\Olvo\\logs\\helper.1.log");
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
  int closes = 0;
};

class FakeLogFile final : public LogFile {
 public:
  explicit FakeLogFile(FakeDisk& disk) : disk_(disk) {}
  std::optional<std::uint64_t> open(const std::wstring& path) override {
    EXPECT_TRUE(open_.empty()) << "opened twice";
    ++disk_.opens;
    if (disk_.refuse_open) return std::nullopt;
    open_ = path;
    return disk_.files[path].size();
  }
  bool move_aside(const std::wstring& to) override {
    EXPECT_FALSE(open_.empty()) << "nothing open to move";
    const std::wstring from = open_;
    close();
    if (disk_.refuse_move) return false;
    disk_.files[to] = std::move(disk_.files[from]);
    disk_.files.erase(from);
    return true;
  }
  void append(std::string_view bytes) override {
    ASSERT_FALSE(open_.empty()) << "append without an open file";
    disk_.files[open_] += bytes;
  }
  void close() override {
    if (!open_.empty()) ++disk_.closes;
    open_.clear();
  }

 private:
  FakeDisk& disk_;
  std::wstring open_;
};

struct FixedClock final : LocalClock {
  LocalTime now{2026, 12, 21, 18, 30, 1, 250};
  LocalTime local_time() override { return now; }
};

const std::wstring kPath = L"C:\\data\\Olvo\\logs\\helper.log";
const std::wstring kRotated = L"C:\\data\\Olvo\\logs\\helper.1.log";
const std::string kPrefix = "2026-12-21 18:30:01.250 ";
constexpr std::uint64_t kLimit = 0x500000;

// The two ways the programs use the log: the helper's, kept open and rotated once it is beyond 5 MiB, with
// line feeds; the camera's, opened per line and rotated at 5 MiB, with CR LF.
LogSettings kept_open() {
  return {kPath, kRotated, kLimit + 1, L"\n", LogWriters::this_process};
}
LogSettings per_line() {
  return {kPath, kRotated, kLimit, L"\r\n", LogWriters::many_processes};
}

// A log over files in memory; `existing` is the log file's contents before the log starts.
struct Rig {
  explicit Rig(LogSettings settings, std::optional<std::string> existing = std::nullopt)
      : disk(disk_with(std::move(existing))),
        log(std::move(settings), std::make_unique<FakeLogFile>(disk), &clock) {}
  static FakeDisk disk_with(std::optional<std::string> existing) {
    FakeDisk disk;
    if (existing) disk.files[kPath] = std::move(*existing);
    return disk;
  }
  FakeDisk disk;
  FixedClock clock;
  RotatingLog log;
};

TEST(RotatingLog, WritesOneTimestampedUtf8LinePerEntry) {
  Rig rig(kept_open(), "older line\n");
  ASSERT_TRUE(rig.log.is_open());
  EXPECT_EQ(rig.log.size(), 11u);
  rig.log.write(L"-- feeder started (--tls)");
  rig.log.write(L"");
  // The camera emoji as its UTF-16 surrogate pair, written out so that the host build (32-bit wchar_t) holds
  // it alike.
  rig.log.write(L"caf\u00e9 \u2192 \xd83d\xdcf7");
  EXPECT_EQ(rig.disk.files[kPath], "older line\n" + kPrefix + "-- feeder started (--tls)\n" + kPrefix + "\n" +
                                       kPrefix + "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\xb7\n");
  EXPECT_EQ(rig.log.size(), rig.disk.files[kPath].size());
  EXPECT_EQ(rig.disk.opens, 1) << "the file stays open";
}

TEST(RotatingLog, KeptOpenRotatesAtTheFirstWriteAfterTheFileGrowsBeyondTheLimit) {
  // A file of exactly the limit is not rotated yet; the line that takes it beyond is still written to it.
  Rig rig(kept_open(), std::string(kLimit, 'x'));
  rig.disk.files[kRotated] = "an older rotated copy\n";
  rig.log.write(L"over the limit");
  EXPECT_EQ(rig.disk.files[kRotated], "an older rotated copy\n");
  rig.log.write(L"first of the new file");
  EXPECT_EQ(rig.disk.files[kRotated].size(), kLimit + kPrefix.size() + 15);
  EXPECT_EQ(rig.disk.files[kPath], kPrefix + "first of the new file\n");
  EXPECT_EQ(rig.log.size(), rig.disk.files[kPath].size());
  EXPECT_EQ(rig.disk.files.size(), 2u);
}

TEST(RotatingLog, KeptOpenAppendsToAnExistingFileAndCountsItsSize) {
  Rig rig(kept_open(), std::string(3 << 20, 'x'));
  // Lines of 100 bytes each: the file passes 5 MiB after 20972 of them, and rotates at the next one.
  const std::wstring text(100 - kPrefix.size() - 1, L'a');
  int written = 0;
  while (!rig.disk.files.contains(kRotated)) {
    rig.log.write(text);
    ++written;
    ASSERT_LT(written, 30000);
  }
  const std::uint64_t needed = (kLimit - (3 << 20)) / 100 + 1;
  EXPECT_EQ(static_cast<std::uint64_t>(written), needed + 1);
  EXPECT_EQ(rig.disk.files[kPath].size(), 100u);
}

TEST(RotatingLog, FailedRenameKeepsAppendingAndTriesAgainAtTheNextLine) {
  for (const LogSettings& settings : {kept_open(), per_line()}) {
    Rig rig(settings, std::string(kLimit + 1, 'x'));
    rig.disk.refuse_move = true;
    rig.log.write(L"kept");
    EXPECT_FALSE(rig.disk.files.contains(kRotated));
    const std::string& big = rig.disk.files[kPath];
    EXPECT_EQ(big.substr(big.size() - 4 - settings.line_end.size(), 4), "kept");
    rig.disk.refuse_move = false;
    rig.log.write(L"rotated now");
    EXPECT_EQ(rig.disk.files[kPath],
              kPrefix + "rotated now" + (settings.line_end.size() == 2 ? "\r\n" : "\n"));
    EXPECT_TRUE(rig.disk.files.contains(kRotated));
  }
}

TEST(RotatingLog, PerLineOpensEachLineAndRotatesAtTheLimit) {
  Rig rig(per_line());
  EXPECT_EQ(rig.disk.opens, 0) << "nothing is opened before the first line";
  rig.log.write(L"Stream stopped after 3 samples");
  rig.log.write(L"second");
  EXPECT_EQ(rig.disk.files[kPath], kPrefix + "Stream stopped after 3 samples\r\n" + kPrefix + "second\r\n");
  EXPECT_EQ(rig.disk.opens, 2);
  EXPECT_EQ(rig.disk.closes, 2) << "no file stays open between lines";

  // Another process's lines count: just below the limit the line still goes into the same file.
  rig.disk.files[kPath] = std::string(kLimit - 1, 'a');
  rig.log.write(L"below");
  EXPECT_EQ(rig.disk.files[kPath].size(), kLimit - 1 + kPrefix.size() + 7);
  EXPECT_FALSE(rig.disk.files.contains(kRotated));

  // At 5 MiB the file moves aside, replacing an older rotated file, and the line begins a new one.
  rig.disk.files[kPath] = std::string(kLimit, 'b');
  rig.disk.files[kRotated] = "older";
  rig.log.write(L"hello");
  EXPECT_EQ(rig.disk.files[kPath], kPrefix + "hello\r\n");
  EXPECT_EQ(rig.disk.files[kRotated], std::string(kLimit, 'b'));

  // A file that cannot be opened loses the line, and the next line tries again.
  rig.disk.refuse_open = true;
  rig.log.write(L"lost");
  rig.disk.refuse_open = false;
  rig.log.write(L"back");
  EXPECT_EQ(rig.disk.files[kPath], kPrefix + "hello\r\n" + kPrefix + "back\r\n");
}

TEST(RotatingLog, WithoutAFileEveryWriteDoesNothing) {
  {
    FakeDisk disk;
    disk.refuse_open = true;
    FixedClock clock;
    RotatingLog log(kept_open(), std::make_unique<FakeLogFile>(disk), &clock);
    EXPECT_FALSE(log.is_open());
    log.write(L"lost");
    EXPECT_EQ(disk.opens, 1) << "nothing retries the open";
    EXPECT_TRUE(disk.files.empty());
  }
  {
    // The new file after a rotation cannot be opened: the entry and every later one are lost.
    Rig rig(kept_open(), std::string(kLimit + 1, 'x'));
    rig.disk.refuse_open = true;
    rig.log.write(L"lost");
    rig.log.write(L"lost too");
    EXPECT_FALSE(rig.log.is_open());
    EXPECT_EQ(rig.disk.opens, 2);
    EXPECT_FALSE(rig.disk.files.contains(kPath));
  }
  // An empty path, an empty rotated path, no file adapter or no clock: no log.
  for (const LogWriters writers : {LogWriters::this_process, LogWriters::many_processes}) {
    FakeDisk disk;
    FixedClock clock;
    RotatingLog no_path({L"", kRotated, kLimit, L"\n", writers}, std::make_unique<FakeLogFile>(disk), &clock);
    RotatingLog no_rotated({kPath, L"", kLimit, L"\n", writers}, std::make_unique<FakeLogFile>(disk), &clock);
    RotatingLog no_clock({kPath, kRotated, kLimit, L"\n", writers}, std::make_unique<FakeLogFile>(disk),
                         nullptr);
    RotatingLog no_file({kPath, kRotated, kLimit, L"\n", writers}, nullptr, &clock);
    for (RotatingLog* log : {&no_path, &no_rotated, &no_clock, &no_file}) {
      log->write(L"lost");
      EXPECT_FALSE(log->is_open());
    }
    EXPECT_EQ(disk.opens, 0);
    EXPECT_TRUE(disk.files.empty());
  }
}

TEST(RotatingLog, LineCarriesTheClocksTime) {
  Rig rig(per_line());
  rig.clock.now = {2026, 3, 7, 9, 5, 4, 42};
  EXPECT_EQ(rig.log.line(L"[4711 svchost.exe] Stream stopped"),
            L"2026-03-07 09:05:04.042 [4711 svchost.exe] Stream stopped\r\n");
}

}  // namespace
}  // namespace olvo
