#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "launcher_contract/time_stamps.h"
#include "log/updater_log.h"
#include "launcher_platform/clock.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

// Leaving out the offset means UTC, which the log format prints as Z instead of +00:00. The values
// are stored without a range check, so a row has to give a real calendar time itself.
platform::calendarTime at(int year, int month, int day, int hour, int minute, int second, std::int32_t nanoseconds,
                          int offsetMinutes = 0) {
  platform::calendarTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.nanoseconds = nanoseconds;
  t.offsetMinutes = offsetMinutes;
  return t;
}

// The path is put together here instead of being asked from the logger, so a changed folder or
// file name in openLog makes the reads below fail.
std::string logPathUnder(const std::string& installDir) {
  return (std::filesystem::path(installDir) / "updates" / "launcher_updater.log").string();
}

// Goes through the log's own formatter and the local zone, so the result can be compared as text
// with a stamp cut from a log line.
std::string localStampNow() { return formatLogTimestamp(platform::toLocal(platform::wallClockNow())); }

// Splits a log into its lines, each without its CR LF; fails the test on a bare line end.
std::vector<std::string> lines(const std::string& content) {
  // Empty content gives no lines and no failure. A tail without CR LF is reported but not
  // returned: "a\r\nb" yields one element, "a", so a later count check fails too. A lone LF before
  // the next CR LF stays inside its element.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < content.size()) {
    const auto end = content.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line does not end in CR LF: " << content.substr(start);
      break;
    }
    out.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// Group 1 is the zone and group 2 the message. The message uses [\s\S] because a dot in this regex
// grammar does not match line breaks, and one test logs text that spans lines. The zone must
// follow the seconds directly, so a stamp with a fraction does not match.
const std::regex kStampedLine(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}) ([\s\S]*)$)");

// The fraction is cut off, not rounded: 999999999 ns after second 10 still prints 10. The offset
// is split into hours and minutes, so 765 becomes +12:45. With -30 the hour part is 0 and has no
// sign of its own, so the minus must come from the whole offset. Year 999 is padded to four digits
// to keep the width fixed.
TEST(LogTimestamp, WritesLocalTimeWithItsOffsetAndNoFraction) {
  struct row {
    platform::calendarTime time;
    const char* text;
  };
  const row rows[] = {
      {at(2024, 5, 1, 11, 45, 10, 0, 0), "2024-05-01T11:45:10Z"},
      {at(2024, 5, 1, 13, 45, 10, 999999999, 120), "2024-05-01T13:45:10+02:00"},
      {at(2024, 12, 31, 23, 59, 59, 1, -300), "2024-12-31T23:59:59-05:00"},
      {at(2024, 1, 2, 3, 4, 5, 0, 330), "2024-01-02T03:04:05+05:30"},
      {at(2024, 1, 2, 3, 4, 5, 0, -30), "2024-01-02T03:04:05-00:30"},
      {at(2024, 1, 2, 3, 4, 5, 0, 765), "2024-01-02T03:04:05+12:45"},
      {at(999, 1, 1, 0, 0, 0, 0, 0), "0999-01-01T00:00:00Z"},
  };
  for (const auto& r : rows) EXPECT_EQ(formatLogTimestamp(r.time), r.text);
}

// The two formats treat the same nanoseconds differently. 120000000 stays .120000000 in the
// rollback stamp but shrinks to .12 in the update time, and with 0 the update time loses the point
// as well. Leading zeros carry value and must stay in both, as 1 ns shows.
TEST(LogTimestamp, RollbackStampKeepsAllNineDigitsAndUpdateTimeDropsTrailingZeros) {
  struct row {
    platform::calendarTime time;
    const char* rollback;
    const char* updatedAt;
  };
  const row rows[] = {
      {at(2024, 5, 1, 13, 45, 10, 0), "20240501T134510.000000000Z", "2024-05-01T13:45:10Z"},
      {at(2024, 5, 1, 13, 45, 10, 1), "20240501T134510.000000001Z", "2024-05-01T13:45:10.000000001Z"},
      {at(2024, 5, 1, 13, 45, 10, 1000), "20240501T134510.000001000Z", "2024-05-01T13:45:10.000001Z"},
      {at(2024, 5, 1, 13, 45, 10, 100000000), "20240501T134510.100000000Z", "2024-05-01T13:45:10.1Z"},
      {at(2024, 5, 1, 13, 45, 10, 120000000), "20240501T134510.120000000Z", "2024-05-01T13:45:10.12Z"},
      {at(2024, 5, 1, 13, 45, 10, 123456700), "20240501T134510.123456700Z", "2024-05-01T13:45:10.1234567Z"},
      {at(2024, 5, 1, 13, 45, 10, 999999999), "20240501T134510.999999999Z", "2024-05-01T13:45:10.999999999Z"},
      {at(2001, 2, 3, 4, 5, 6, 7), "20010203T040506.000000007Z", "2001-02-03T04:05:06.000000007Z"},
  };
  for (const auto& r : rows) {
    const std::string stamp = formatRollbackStamp(r.time);
    EXPECT_EQ(stamp, r.rollback);
    // Eight date digits, T, six time digits, a point, nine fraction digits and Z make 26
    // characters. With a fixed width, sorting stamps as text also sorts them by time.
    EXPECT_EQ(stamp.size(), 26u) << stamp;
    EXPECT_EQ(formatUpdatedAt(r.time), r.updatedAt);
  }
}

TEST(UpdaterLog, CreatesMissingDirectoriesAndWritesStampedCrLfLines) {
  scratchDir scratch;
  const std::string installDir = scratch.at("not/yet/there");
  updaterLog log = openLog(installDir);
  ASSERT_TRUE(log.held);
  EXPECT_TRUE(std::filesystem::is_directory(scratch.at("not/yet/there/updates")));

  const std::string before = localStampNow();
  logf(log, "[ERROR] missing required verification arguments updater=%s", {"0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1"});
  logf(log, "[OK] launcher self-update applied release=%s sequence=%d", {"1.2.3", "7"});
  const std::string after = localStampNow();
  closeLog(log);
  EXPECT_FALSE(log.held);

  const auto written = lines(readFile(logPathUnder(installDir)));
  ASSERT_EQ(written.size(), 2u);
  const char* messages[] = {
      "[ERROR] missing required verification arguments updater=0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1",
      "[OK] launcher self-update applied release=1.2.3 sequence=7"};
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(written[i], parts, kStampedLine)) << written[i];
    EXPECT_EQ(parts[2].str(), messages[i]);
    // The stamp is the local time when the line was made (same width and zone, so text order is time order).
    const std::string stamp = written[i].substr(0, written[i].find(' '));
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
  }
}

// Arguments are never read as format text, and none of them can start a line of its own:
// a path or a journal's text with a line break would otherwise write a line of someone
// else's choosing.
TEST(UpdaterLog, CopiesArgumentsExactlyButEscapesTheirControlCharacters) {
  scratchDir scratch;
  updaterLog log = openLog(scratch.at());
  ASSERT_TRUE(log.held);
  const std::string argument = "open C:\\100%\\%s%d%v%x: gone\nsecond line\r\nthird\t\x1b[2J\x7f\u0085\u2028end";
  logf(log, "[ERROR] manifest: %v", {argument});
  logf(log, "[ERROR] %v", {"%"});
  logf(log, "[OK] release=%s", {"2.0 \xc3\xa9 \xff"});  // other text, invalid bytes included, stays as it is
  closeLog(log);

  const std::string content = readFile(logPathUnder(scratch.at()));
  const std::vector<std::string> written = lines(content);
  ASSERT_EQ(written.size(), 3u) << content;
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(written[0], parts, kStampedLine)) << content;
  EXPECT_EQ(parts[2].str(),
            "[ERROR] manifest: open C:\\100%\\%s%d%v%x: gone\\nsecond line\\r\\nthird\\t\\u001b[2J\\u007f"
            "\\u0085\\u2028end");
  ASSERT_TRUE(std::regex_match(written[1], parts, kStampedLine)) << content;
  EXPECT_EQ(parts[2].str(), "[ERROR] %");
  ASSERT_TRUE(std::regex_match(written[2], parts, kStampedLine)) << content;
  EXPECT_EQ(parts[2].str(), "[OK] release=2.0 \xc3\xa9 \xff");
  // The run's own record of its lines holds them as written.
  EXPECT_EQ(log.Lines.back(), "[OK] release=2.0 \xc3\xa9 \xff");
}

TEST(UpdaterLog, LaterRunsAndOtherWritersAppendAfterExistingLines) {
  scratchDir scratch;
  const std::string installDir = scratch.at("install");
  // The log exists before the first openLog, so opening it in a way that truncates would lose this
  // line.
  writeFile(logPathUnder(installDir), "line from an older run\r\n");

  updaterLog first = openLog(installDir);
  ASSERT_TRUE(first.held);
  logf(first, "run one");
  closeLog(first);

  // Two writers at once, as when another process appends meanwhile: nothing is overwritten.
  updaterLog second = openLog(installDir);
  updaterLog other = openLog(installDir);
  ASSERT_TRUE(second.held);
  ASSERT_TRUE(other.held);
  // The two handles take turns, and the expected order below is the order of these calls. A handle
  // that kept its lines back until closeLog, or wrote at a position remembered from opening, would
  // break it.
  logf(second, "run two, line %d", {"1"});
  logf(other, "other writer");
  logf(second, "run two, line %d", {"2"});
  closeLog(second);
  closeLog(other);

  const auto written = lines(readFile(logPathUnder(installDir)));
  const std::vector<std::string> expected = {"run one", "run two, line 1", "other writer", "run two, line 2"};
  ASSERT_EQ(written.size(), 1 + expected.size());
  EXPECT_EQ(written[0], "line from an older run");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::smatch parts;
    // Index i + 1 skips the older line, which has no stamp and so would not match the pattern.
    ASSERT_TRUE(std::regex_match(written[i + 1], parts, kStampedLine)) << written[i + 1];
    EXPECT_EQ(parts[2].str(), expected[i]);
  }
}

TEST(UpdaterLog, InstallDirectoryValueIsUsedUntrimmed) {
  scratchDir scratch;
  const std::string installDir = scratch.at(" spaced install ");
  updaterLog log = openLog(installDir);
  ASSERT_TRUE(log.held);
  logf(log, "x");
  closeLog(log);
  EXPECT_TRUE(testing::exists(logPathUnder(installDir)));
  // Rules out a trimmed sibling directory, which the check of the spaced path alone would not
  // notice.
  EXPECT_FALSE(testing::exists(scratch.at("spaced install")));
}

// A log that cannot be opened must not stop the updater: openLog reports it through held, and logf
// and closeLog then have to do nothing.
TEST(UpdaterLog, StaysAbsentWhenTheLogCannotBeOpenedAndThenDropsEveryLine) {
  struct row {
    const char* name;
    const char* fileInTheWay;  // a file where a directory of the log path belongs
    const char* installDir;
  };
  const row rows[] = {
      {"install dir is a file", "install", "install"},
      {"updates is a file", "install/updates", "install"},
      {"a parent of the install dir is a file", "parent", "parent/install"},
  };
  for (const auto& r : rows) {
    scratchDir scratch;
    // A plain file stands where a directory is needed, so creating the log's directories has to
    // fail.
    writeFile(scratch.at(r.fileInTheWay), "not a directory");
    updaterLog log = openLog(scratch.at(r.installDir));
    EXPECT_FALSE(log.held) << r.name;
    logf(log, "[ERROR] %v", {"dropped"});
    closeLog(log);
    EXPECT_FALSE(log.held) << r.name;
    EXPECT_EQ(readFile(scratch.at(r.fileInTheWay)), "not a directory") << r.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path)) ++entries;
    // Counts what is in the scratch directory to show that the failed open left nothing behind.
    // For "install" that is the blocking file alone, 1; for "install/updates" it is the directory
    // and the file in it, 2.
    EXPECT_EQ(entries, std::string(r.fileInTheWay).find('/') == std::string::npos ? 1u : 2u) << r.name;
  }
}

TEST(UpdaterLog, EmptyInstallDirectoryPutsTheLogUnderTheWorkingDirectory) {
  scratchDir scratch;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path);
  updaterLog log = openLog("");
  const bool held = log.held;
  logf(log, "relative");
  closeLog(log);
  std::filesystem::current_path(previous);

  ASSERT_TRUE(held);
  const auto written = lines(readFile(logPathUnder(scratch.at())));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(std::regex_match(written[0], kStampedLine));
}

#if !defined(_WIN32)
// The line's zone follows the machine's local zone, set here through TZ.
TEST(UpdaterLog, StampCarriesTheLocalZoneOffset) {
  struct row {
    const char* zone;
    const char* suffix;
  };
  const row rows[] = {
      {"UTC0", "Z"},
      {"EST5", "-05:00"},          // five hours west of UTC, no daylight saving
      {"<+0530>-5:30", "+05:30"},  // POSIX signs are inverted: east of UTC
      {"<-0330>3:30", "-03:30"},
  };
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& r : rows) {
    scratchDir scratch;
    ::setenv("TZ", r.zone, 1);
    updaterLog log = openLog(scratch.at());
    ASSERT_TRUE(log.held);
    logf(log, "zone");
    closeLog(log);
    const auto written = lines(readFile(logPathUnder(scratch.at())));
    ASSERT_EQ(written.size(), 1u);
    const std::string expectedEnd = std::string(r.suffix) + " zone";
    EXPECT_TRUE(written[0].ends_with(expectedEnd)) << r.zone << ": " << written[0];
    EXPECT_TRUE(std::regex_match(written[0], kStampedLine)) << written[0];
  }
  if (previous) {
    ::setenv("TZ", previous->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}
#endif

}  // namespace
}  // namespace updater
