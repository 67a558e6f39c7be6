// The last path element of a manifest text, by Windows path syntax on every build, and the
// staged and installed file names derived from it.
#include <gtest/gtest.h>

#include <string>

#include "trust/manifest.h"

namespace updater {
namespace {

TEST(LastPathElement, FollowsWindowsPathSyntax) {
  struct row {
    std::string path, element;
  };
  // Slash and backslash both separate, and trailing separators are dropped first, so "dir/\/"
  // gives "dir". Empty text gives ".", but a path with nothing after its root or volume gives a
  // single backslash. In \\server\share\x.bin the server and share form the volume, which leaves
  // x.bin; \\server\share alone leaves nothing. Spaces belong to the name.
  const row rows[] = {
      {"", "."},
      {"x.bin", "x.bin"},
      {"dir/x.bin", "x.bin"},
      {"dir\\x.bin", "x.bin"},
      {"/abs/dir/x.bin", "x.bin"},
      {"sub/dir\\x.bin", "x.bin"},
      {"dir/", "dir"},
      {"dir\\\\", "dir"},
      {"dir/\\/", "dir"},
      {"\\", "\\"},
      {"///", "\\"},
      {"\\\\", "\\"},
      {" name ", " name "},
      {"dir/ name ", " name "},
      {".", "."},
      {"..", ".."},
      {"dir/..", ".."},
      {"a/./b", "b"},
      // Drive letters.
      {"C:", "\\"},
      {"C:\\", "\\"},
      {"C:/", "\\"},
      {"C:x.bin", "x.bin"},
      {"c:dir/", "dir"},
      {"C:\\dir\\x.bin", "x.bin"},
      {"C:..", ".."},
      // Server and share.
      {"\\\\server", "\\"},
      {"\\\\server\\share", "\\"},
      {"\\\\server\\share\\", "\\"},
      {"//server/share", "\\"},
      {"\\\\server\\share\\x.bin", "x.bin"},
      {"//server/share/dir/x.bin", "x.bin"},
      // Device paths.
      {"\\\\?\\C:\\x.bin", "x.bin"},
      {"\\\\?\\C:", "\\"},
      {"\\\\?\\C:\\", "\\"},
      {"\\??\\C:\\x.bin", "x.bin"},
      {"\\\\.\\device", "\\"},
      {"\\\\.\\device\\x.bin", "x.bin"},
      {"\\\\.", "\\"},
      {"\\\\.\\UNC\\server\\share", "\\"},
      {"\\\\.\\unc\\server\\share\\x.bin", "x.bin"},
  };
  for (const auto& r : rows) EXPECT_EQ(lastPathElement(r.path), r.element) << "path: " << r.path;
}

TEST(DerivedFileNames, StagedNameFromSourceAndInstalledNameFromTargetAsWritten) {
  struct row {
    std::string source, staged;
  };
  const row rows[] = {
      {"/abs/dir/x.bin", "x.bin"},
      {"dir\\x.bin", "x.bin"},
      {"sub/dir/x.bin", "x.bin"},
      {" x.bin ", " x.bin "},
  };
  for (const auto& r : rows) {
    updateFile entry;
    // The source alone is set, since the staged name is derived from it.
    entry.Source = r.source;
    EXPECT_EQ(stagedFileName(entry), r.staged) << r.source;
  }
  // The installed name is taken as written: spaces at both ends stay, and the next line shows that
  // lower case stays too. A caller that needs a trimmed name has to trim it beforehand.
  EXPECT_EQ(installFileName(" QEL_VYN_Core.exe "), " QEL_VYN_Core.exe ");
  EXPECT_EQ(installFileName("qel_vyn_core.exe"), "qel_vyn_core.exe");
}

}  // namespace
}  // namespace updater
