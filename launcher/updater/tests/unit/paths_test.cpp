#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "launcher_platform/paths.h"

namespace updater {
namespace {

// Expectations are written with '/' and turned into the build's own separator.
std::string native(std::string text) {
  for (auto& c : text) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return text;
}

struct joinCase {
  std::initializer_list<std::string_view> elements;
  std::string expected;  // with '/'
};

TEST(JoinPath, CleansTheJoinedPathLexically) {
  const joinCase cases[] = {
      {{"install", "updates", "launcher_health"}, "install/updates/launcher_health"},
      {{"a", "", "b", ""}, "a/b"},          // empty elements are skipped
      {{"", "a"}, "a"},                     // ...also in front: still relative
      {{"a", ".", "./b", "."}, "a/b"},      // "." drops out
      {{"a/b", "..", "c"}, "a/c"},          // ".." removes the element before it
      {{"a", "b", "..", ".."}, "."},        // nothing left of a relative path
      {{"a//b", "c///", "d/"}, "a/b/c/d"},  // separators collapse, none trails
      {{"..", "a"}, "../a"},                // a leading ".." of a relative path stays
      {{"../..", "a", "..", ".."}, "../../.."},
      {{"a", "../../b"}, "../b"},
      {{"/"}, "/"},        // a root keeps its separator
      {{"/", ".."}, "/"},  // nothing lies above a root
      {{"/a", "..", "..", "b"}, "/b"},
      {{"/", "/a", "//b"}, "/a/b"},              // joining never makes a network path
      {{" a ", "b c", " .ok"}, " a /b c/ .ok"},  // blanks belong to the element
      {{"", ""}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto e : c.elements) shown.append("[").append(e).append("]");
    EXPECT_EQ(platform::joinPath(c.elements), native(c.expected)) << shown;
  }
}

TEST(JoinPath, NeverMakesARelativePathAbsolute) {
  const std::string joined = platform::joinPath({"", "updates", "launcher_last_update.json"});
  EXPECT_EQ(joined, native("updates/launcher_last_update.json"));
  EXPECT_NE(joined.front(), platform::kPathSeparator);
}

#ifdef _WIN32
TEST(JoinPath, KeepsWindowsVolumesAndTurnsSlashesIntoBackslashes) {
  const joinCase cases[] = {
      {{"C:/x/y", "z"}, "C:\\x\\y\\z"},
      {{"C:\\a", "..", ".."}, "C:\\"},
      {{"\\\\server\\share", "dir", "f.txt"}, "\\\\server\\share\\dir\\f.txt"},
      {{"\\", "server", "share"}, "\\server\\share"},  // a root and names stay a local path
      {{"a\\b/c", "..\\d"}, "a\\b\\d"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::joinPath(c.elements), c.expected) << c.expected;
}
#else
TEST(JoinPath, TreatsABackslashAsAnOrdinaryCharacterOnPosix) {
  EXPECT_EQ(platform::joinPath({"a\\b", "c"}), "a\\b/c");
  EXPECT_EQ(platform::joinPath({"//a//", "b"}), "/a/b");
}
#endif

}  // namespace
}  // namespace updater
