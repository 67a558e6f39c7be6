/*
 * Checks that words joined into one Windows command line can be split back into the same words. A
 * table fixes the exact quoted form of single words and of one whole line, on each platform. On
 * Windows, lists of awkward words also go through composeCommandLine and then the system's own
 * CommandLineToArgvW, and must come back unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_platform/command_line_quoting.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "launcher_platform/wide_text_windows.h"
#endif

namespace updater {
namespace {

TEST(CommandLineQuoting, KnownEncodings) {
  struct row {
    std::string word, quoted;
  };
  // The literals carry C++ escapes on top of the quoting. The last row is the word a\"b: its one
  // backslash becomes two, and a third escapes the quote, giving "a\\\"b" with the outer quotes.
  const row rows[] = {
      {"plain", "plain"},           {"", "\"\""},           {"two words", "\"two words\""},
      {"tab\tx", "\"tab\tx\""},     {"a\"b", "\"a\\\"b\""}, {"a\\b", "a\\b"},  // backslashes alone are literal
      {"a b\\", "\"a b\\\\\""},                                                // doubled before the closing quote
      {"a\\\"b", "\"a\\\\\\\"b\""},  // 2n+1 backslashes before a literal quote
  };
  for (const auto& r : rows) EXPECT_EQ(quoteArgument(r.word), r.quoted) << r.word;
  // The program path is quoted for its space, -a stays bare, and the empty word becomes a pair of
  // quotes; otherwise it would vanish from the line.
  EXPECT_EQ(composeCommandLine("C:\\Program Files\\x.exe", {"-a", ""}), "\"C:\\Program Files\\x.exe\" -a \"\"");
}

#ifdef _WIN32
const std::vector<std::vector<std::string>> kWordLists = {
    {"--update-health-token", "tok123"},
    {"--update-health-token", " tok 1 "},
    {""},
    {"", "", "x"},
    {"tab\there", "line\nbreak", "vt\vx"},
    {"say \"hi\"", "\"", "\"\""},
    {"a\\b", "trailing\\", "trailing\\\\", "with space\\"},
    {"back\\\"quote", "\\\\\"", "\\"},
    {"caf\xC3\xA9", "%PATH%", "a&b|c<d>e^f"},
};

// The system's own splitter must give back exactly the words we quoted.
TEST(CommandLineQuoting, SystemSplitterGivesBackEveryWord) {
  for (const auto& words : kWordLists) {
    const std::string line = composeCommandLine("C:\\dir with space\\launcher.exe", words);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(platform::widenUtf8(line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    // Starts at 1 because word 0 is the program path, which is checked separately below.
    for (int i = 1; i < count; ++i) back.push_back(platform::narrowToUtf8(split[i]));
    EXPECT_EQ(platform::narrowToUtf8(split[0]), "C:\\dir with space\\launcher.exe");
    // The array and its strings are one allocation, so a single LocalFree ends both, and it must
    // come after the last read of `split`.
    LocalFree(split);
    EXPECT_EQ(back, words) << line;
  }
}
#endif

}  // namespace
}  // namespace updater
