// What a launcher asks about its own process, seen from a real child program that asks it
// (test_child): its own path wherever it lies, and its arguments as they were given.
// Every word that the library's starts pass through is checked in updater_start_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_client/install_paths.h"
#include "launcher_client/this_process.h"
#include "launcher_platform/process.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::childOutcome;
using updater::testing::programPath;
using updater::testing::runChild;
using updater::testing::scratchDir;
namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(ThisProcess, AProgramKnowsItsOwnPathWhereverItLies) {
  scratchDir root;
  const std::string original = programPath("test_child");
  const std::string extension = pathOf(original).extension().string();  // ".exe" on Windows
  for (const std::string folder : {"plain", "with blank", "caf\xC3\xA9 \xE6\x9B\xB4\xE6\x96\xB0"}) {
    SCOPED_TRACE(folder);
    const std::string copy = joinPath({root.at(folder), "child copy" + extension});
    fs::create_directories(pathOf(root.at(folder)));
    fs::copy_file(pathOf(original), pathOf(copy));
    const childOutcome said = runChild(copy, {"--self"});
    ASSERT_EQ(said.exitCode, 0) << said.standardError;
    const auto lines = linesOf(said.standardOutput);
    ASSERT_EQ(lines.size(), 2u) << said.standardOutput;
    EXPECT_TRUE(fs::equivalent(pathOf(lines[0]), pathOf(copy))) << lines[0] << " is not " << copy;
    EXPECT_GT(std::stoi(lines[1]), 0);
    EXPECT_NE(std::stoi(lines[1]), ownProcessId());
  }
  EXPECT_EQ(ownProcessId(), updater::platform::currentProcessId());
}

#ifdef _WIN32
// Windows hands a program UTF-16, which may hold what no UTF-8 text can: the library
// refuses such an argument rather than pass on a name that means another file.
TEST(ThisProcess, AnArgumentThatIsNotValidUtf16IsRefused) {
  scratchDir root;
  const std::string child = programPath("test_child");
  const std::wstring quoted = L"\"" + pathOf(child).wstring() + L"\"";
  struct row {
    std::wstring words;
    const char* says;
  };
  const std::vector<row> rows = {
      {L" first \xD800 third", "argument 2 is not valid UTF-16"},
      {L" \xDC00", "argument 1 is not valid UTF-16"},
      {L" a b c \xD83D", "argument 4 is not valid UTF-16"},
  };
  for (const auto& r : rows) {
    const childOutcome said = updater::testing::runChildWithCommandLine(child, quoted + r.words, root.at(""));
    EXPECT_EQ(said.exitCode, 2) << r.says;
    EXPECT_EQ(said.standardOutput, "") << r.says;
    EXPECT_NE(said.standardError.find(r.says), std::string::npos) << said.standardError;
  }
  // A valid pair of surrogates is one character, passed on as UTF-8.
  const childOutcome said = updater::testing::runChildWithCommandLine(child, quoted + L" \xD83D\xDE00", root.at(""));
  EXPECT_EQ(said.exitCode, 0);
  EXPECT_EQ(said.standardOutput, "f09f9880\n");
}
#else
// POSIX hands a program bytes: they arrive as they were given, whatever text they are.
TEST(ThisProcess, ArgumentsArriveAsTheBytesGiven) {
  const childOutcome said = runChild(programPath("test_child"), {"\xFF\xFE", "caf\xC3\xA9", ""});
  EXPECT_EQ(said.exitCode, 0) << said.standardError;
  EXPECT_EQ(said.standardOutput, "fffe\n636166c3a9\n\n");
}
#endif

}  // namespace
}  // namespace launcher_client
