// The launcher's side of the handshake, checked against the updater's own rules: the
// token it recognises, the marker it writes (read by the updater's own wait), and the
// tokens it makes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "launcher_contract/health_token.h"
#include "launcher_platform/files.h"
#include "launcher_client/handshake.h"
#include "launcher_client/install_paths.h"
#include "process/health.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

// Twenty seconds in nanoseconds. It bounds a wait that should end at once, because the marker is
// already on disk when the wait begins.
constexpr std::int64_t kHandshakeLimit = 20'000'000'000;

// Through the updater's own file layer, which takes UTF-8 paths on every system.
std::string content(const std::string& path) {
  // An unreadable file becomes a text that no expected content equals, so the comparison in the
  // test fails and shows why, instead of reading an empty value.
  auto read = updater::platform::readWholeFile(path);
  return read ? read.value : "<unreadable>";
}
// The query returns an error, which is true on failure, hence the negation. A path that cannot be
// queried for another reason also counts as absent.
bool present(const std::string& path) { return !updater::platform::queryStatus(path); }

TEST(Handshake, RecognisesTheTokenOnlyWhereAndAsTheUpdaterPassesIt) {
  struct row {
    const char* name;
    std::vector<std::string> arguments;
    // Empty where the arguments must not be taken for a start by the updater. An empty token is
    // expected to give this too, not an empty string.
    std::optional<std::string> token;
  };
  const std::vector<row> rows = {
      {"option and token", {"--update-health-token", "tok123"}, "tok123"},
      {"blanks inside and ahead", {"--update-health-token", " tok 1"}, " tok 1"},
      {"later arguments are the launcher's", {"--update-health-token", "t", "--fullscreen"}, "t"},
      {"no arguments", {}, std::nullopt},
      {"option without token", {"--update-health-token"}, std::nullopt},
      {"option not first", {"--fullscreen", "--update-health-token", "t"}, std::nullopt},
      {"written with =", {"--update-health-token=t"}, std::nullopt},
      {"one dash", {"-update-health-token", "t"}, std::nullopt},
      {"other case", {"--Update-Health-Token", "t"}, std::nullopt},
      {"empty token", {"--update-health-token", ""}, std::nullopt},
      {"separator", {"--update-health-token", "a/b"}, std::nullopt},
      {"backslash", {"--update-health-token", "a\\b"}, std::nullopt},
      {"parent", {"--update-health-token", ".."}, std::nullopt},
      {"device name", {"--update-health-token", "con.txt"}, std::nullopt},
      {"trailing blank", {"--update-health-token", "tok "}, std::nullopt},
      {"control character", {"--update-health-token", "a\nb"}, std::nullopt},
  };
  for (const auto& r : rows) {
    // Compares optionals, so both the decision and the exact text count: " tok 1" must keep its
    // leading blank, while "tok " with a trailing one must give no token at all.
    EXPECT_EQ(startedByUpdate(r.arguments), r.token) << r.name;
    // Whatever it recognises, the updater's rule accepts.
    if (r.token) {
      // Checked in one direction only, and only for rows that expect a token, as the others have
      // nothing to dereference.
      EXPECT_TRUE(updater::isValidHealthToken(*r.token)) << r.name;
    }
  }
}

TEST(Handshake, ConfirmationIsAMarkerTheUpdaterAccepts) {
  scratchDir root;
  // The last token holds a two-byte UTF-8 letter and a dot. Its marker has a non-ASCII file name,
  // which is why this test looks at files through content() and present().
  for (const std::string token : {"tok123", " tok 1", "caf\xC3\xA9.v2"}) {
    SCOPED_TRACE("[" + token + "]");
    const std::string install = root.at("install dir");  // a blank in the install path, too
    const std::string marker = updater::healthMarkerPath(install, token);
    // Shows that the marker found below comes from this confirmation; each token has a marker of
    // its own.
    EXPECT_FALSE(present(marker));

    const error confirmed = confirmHealth(install, token);
    // The error is true on failure. Stopping here keeps the checks below from reporting a missing
    // marker a second time.
    ASSERT_FALSE(confirmed) << confirmed.message;
    EXPECT_EQ(content(marker), "OK\n");
    // The temporary name must be gone after success, as the marker is meant to appear under its
    // final name only when complete.
    EXPECT_FALSE(present(marker + ".tmp"));
    // Runs in the same thread after the write, so it judges a finished marker and does not test a
    // race between writer and reader.
    EXPECT_TRUE(updater::waitHealth(marker, kHandshakeLimit));
  }
}

TEST(Handshake, ConfirmationReplacesAWrongMarkerWhole) {
  scratchDir root;
  const std::string marker = updater::healthMarkerPath(root.at(""), "tok");
  // Longer than the three bytes of "OK\n" on purpose: writing over it in place without cutting it
  // would leave "OK\n" followed by the old tail, and the comparison below would fail.
  writeFile(marker, "not yet ok, a longer earlier content\n");
  // A leftover under the temporary name must neither block the new write nor survive it.
  writeFile(marker + ".tmp", "left by a launcher that was ended while writing");
  ASSERT_FALSE(confirmHealth(root.at(""), "tok"));
  EXPECT_EQ(readFile(marker), "OK\n");
  EXPECT_FALSE(exists(marker + ".tmp"));
}

TEST(Handshake, ConfirmationRefusesATokenTheUpdaterRefusesAndWritesNothing) {
  scratchDir root;
  for (const std::string token : {"", ".", "..", "../escape", "a\\b", "c:x", "nul", "tok.", "a\"b"}) {
    // The install folder is not created beforehand, so that its absence after the loop shows the
    // token was refused before any folder was made.
    const error refused = confirmHealth(root.at("install"), token);
    EXPECT_TRUE(refused) << "[" << token << "]";
  }
  EXPECT_FALSE(exists(root.at("install")));
  // This path lies beside the install folder, so the check above would not notice a file written
  // there.
  EXPECT_FALSE(exists(root.at("escape.ok")));
}

TEST(Handshake, ConfirmationReportsAMarkerThatCannotBeWritten) {
  scratchDir root;
  writeFile(updatesDirectory(root.at("install")), "a file where the folder should be");
  const error failed = confirmHealth(root.at("install"), "tok");
  EXPECT_TRUE(failed);
  EXPECT_FALSE(failed.message.empty());
}

TEST(Handshake, MadeTokensAreFreshAndPassTheUpdatersRule) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto token = makeHealthToken();
    ASSERT_TRUE(token) << token.err.message;
    // The length and alphabet together fix the form: 32 lowercase hexadecimal digits, room for 128
    // bits.
    EXPECT_EQ(token.value.size(), 32u);
    EXPECT_EQ(token.value.find_first_not_of("0123456789abcdef"), std::string::npos) << token.value;
    EXPECT_TRUE(updater::isValidHealthToken(token.value));
    // Closes the circle: a made token, passed back as the first two arguments, must come out
    // unchanged.
    EXPECT_EQ(startedByUpdate({"--update-health-token", token.value}), token.value);
    seen.insert(token.value);
  }
  // The set drops duplicates, so a single repeated token would leave 199 entries.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace launcher_client
