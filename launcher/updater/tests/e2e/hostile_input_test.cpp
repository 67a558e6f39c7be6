// Hostile input and a hostile environment, through the real updater: files far larger
// than any release needs, a cryptographic library told by the environment to change its
// mode, DLLs planted beside a program, and arguments that are not valid UTF-16.
#include <filesystem>

#include "e2e/e2e_support.h"
#include "run/options.h"

#ifdef _WIN32
#include "launcher_platform/command_line_quoting.h"
#include "launcher_platform/wide_text_windows.h"
#endif

namespace updater::testing {
namespace {

std::string verifiedReport() {
  return std::string("[OK] launcher signed channel verified | updater=") + kIdentity +
         " | release=1.2.3 | sequence=7 | key=11a33412269c127f\n";
}

// JSON allows white space after the document: `text` padded with blanks to `size` bytes.
std::string paddedTo(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

// The release's manifest padded to `size` bytes, its signature left for the unpadded
// text (the library cannot sign a message this long).
void padManifestTo(const releaseFixture& release, std::size_t size) {
  writeFile(release.manifestPath, paddedTo(readFile(release.manifestPath), size));
}

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kKiB = 1024;

TEST(HostileInput, EachFaultEndsWithItsStatusAndLineAndChangesNothing) {
  struct row {
    const char* what;
    void (*prepare)(const releaseFixture&);
    std::vector<std::string> environment;
    bool verifyOnly;
    int status;
    // The one log line expected, from the release's paths; empty when none.
    std::string (*line)(const releaseFixture&);
  };
  const row rows[] = {
      {"manifest one byte over 1 MiB",
       [](const releaseFixture& r) { padManifestTo(r, kMiB + 1); },
       {},
       false,
       exit_status::kUnreadable,
       [](const releaseFixture& r) {
         return "[ERROR] manifest: file too large: " + r.manifestPath + " is over the 1 MiB limit";
       }},
      // Read whole and judged: the padding is not what was signed.
      {"manifest of exactly 1 MiB",
       [](const releaseFixture& r) { padManifestTo(r, kMiB); },
       {},
       false,
       exit_status::kRejected,
       [](const releaseFixture&) {
         return std::string("[ERROR] signature rejected: launcher manifest signature verification FAILED");
       }},
      {"signature document one byte over 64 KiB",
       [](const releaseFixture& r) { writeFile(r.signaturePath, paddedTo(readFile(r.signaturePath), 64 * kKiB + 1)); },
       {},
       false,
       exit_status::kUnreadable,
       [](const releaseFixture& r) {
         return "[ERROR] signature: file too large: " + r.signaturePath + " is over the 64 KiB limit";
       }},
      {"signature document of exactly 64 KiB",
       [](const releaseFixture& r) { writeFile(r.signaturePath, paddedTo(readFile(r.signaturePath), 64 * kKiB)); },
       {},
       true,
       exit_status::kSuccess,
       nullptr},
      // Sparse: the file system holds only its first bytes, the updater sees 300 MB.
      {"signature value of 300 MB",
       [](const releaseFixture& r) {
         writeFile(r.signaturePath, "{\"algorithm\":\"Ed25519\",\"key_id\":\"11a33412269c127f\",\"signature\":\"AAAA");
         std::filesystem::resize_file(r.signaturePath, 300 * kMiB);
       },
       {},
       false,
       exit_status::kUnreadable,
       [](const releaseFixture& r) {
         return "[ERROR] signature: file too large: " + r.signaturePath + " is over the 64 KiB limit";
       }},
      {"FIPS mode requested by the environment",
       [](const releaseFixture&) {},
       {"LIBGCRYPT_FORCE_FIPS_MODE=1"},
       true,
       exit_status::kSuccess,
       nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    launcherInstall f;
    f.stageRelease();
    r.prepare(f.release);
    const auto arguments = r.verifyOnly ? f.verifyArguments() : f.applyArguments();
    const auto outcome = runChildWithEnvironment(updaterPath(), arguments, f.root.at(""), r.environment);

    EXPECT_EQ(outcome.exitCode, r.status) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, r.status == exit_status::kSuccess ? verifiedReport() : "");
    EXPECT_EQ(outcome.standardError, "");
    const std::vector<std::string> expected =
        r.line == nullptr ? std::vector<std::string>{} : std::vector<std::string>{r.line(f.release)};
    EXPECT_EQ(logMessages(f.logPath()), expected);
    EXPECT_TRUE(f.holdsOldFiles());
    EXPECT_TRUE(f.rollbackDirs().empty());
    EXPECT_TRUE(exists(f.release.stageDir + "/files/qel_vyn_core.exe"));
    EXPECT_FALSE(exists(f.install + "/test_launcher_runs.txt"));
  }
}

// The library's switch into FIPS mode also reaches the signing tool; a release made
// there still verifies, with both programs told to change mode.
TEST(HostileInput, FipsModeRequestChangesNothingForTheSignerEither) {
  scratchDir dir;
  for (const auto target : requiredTargets) writeFile(dir.at("stage/files/" + std::string(target)), "content");
  const std::vector<std::string> fips = {"LIBGCRYPT_FORCE_FIPS_MODE=1"};
  const std::string key = binaryDirectory() + "/development_private_key.TESTS_AND_DEMO_ONLY.json";
  const std::string signer = programPath("update_signer");
  auto made = runChildWithEnvironment(
      signer, {"manifest", "--key-file", key, "1.2.3", "7", dir.at("stage/files"), dir.at("m.json")}, "", fips);
  ASSERT_EQ(made.exitCode, 0) << made.standardError;
  made = runChildWithEnvironment(signer, {"sign", key, dir.at("m.json"), dir.at("m.sig")}, "", fips);
  ASSERT_EQ(made.exitCode, 0) << made.standardError;

  const auto outcome = runChildWithEnvironment(
      updaterPath(),
      {"-verify-only", "-stage", dir.at("stage"), "-manifest", dir.at("m.json"), "-sig", dir.at("m.sig")}, dir.at(""),
      fips);
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(layoutOf(dir.at()).Log);
  EXPECT_EQ(outcome.standardOutput, verifiedReport());
}

#ifdef _WIN32

// The command line exactly as the system would hand it over: `arguments` quoted as usual,
// then the placeholder "@" in them replaced by `raw`, which need not be valid UTF-16.
std::wstring rawCommandLine(const std::vector<std::string>& arguments, const std::wstring& raw) {
  std::wstring line = platform::widenUtf8(composeCommandLine(updaterPath(), arguments));
  line.replace(line.find(L'@'), 1, raw);
  return line;
}

TEST(HostileInput, ArgumentThatIsNotUtf16EndsTheRunBeforeAnyLog) {
  struct row {
    const char* what;
    std::wstring raw;    // replaces the "@" in the install directory's name
    bool inManifestToo;  // the manifest path holds a lone surrogate as well
    int status;
    std::string firstLine;  // of standard error; empty when the run goes on
  };
  const row rows[] = {
      {"lone high surrogate at the end", L"\xD800", false, exit_status::kArguments, "argument 9 is not valid UTF-16"},
      {"lone low surrogate inside", L"a\xDC00z", false, exit_status::kArguments, "argument 9 is not valid UTF-16"},
      {"surrogates in the wrong order", L"\xDE00\xD83D", false, exit_status::kArguments,
       "argument 9 is not valid UTF-16"},
      {"the first of two bad arguments is named", L"\xD800", true, exit_status::kArguments,
       "argument 3 is not valid UTF-16"},
      // U+1F600 as a pair: valid, and the log goes to the folder of exactly that name.
      {"surrogate pair", L"\xD83D\xDE00", false, exit_status::kSuccess, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    launcherInstall f;
    f.stageRelease();
    const std::vector<std::string> arguments = {"-verify-only",
                                                "-manifest",
                                                r.inManifestToo ? f.release.manifestPath + "@" : f.release.manifestPath,
                                                "-sig",
                                                f.release.signaturePath,
                                                "-stage",
                                                f.release.stageDir,
                                                "-install-dir",
                                                f.install + "@"};
    std::wstring line = rawCommandLine(arguments, r.raw);
    if (r.inManifestToo) line.replace(line.find(L'@'), 1, r.raw);
    const auto outcome = runChildWithCommandLine(updaterPath(), line, f.root.at(""));

    EXPECT_EQ(outcome.exitCode, r.status) << outcome.standardError;
    const std::string installAsNamed = f.install + platform::narrowToUtf8(r.raw);
    if (r.status == exit_status::kArguments) {
      EXPECT_EQ(outcome.standardError, r.firstLine + "\n" + usageText(updaterPath()));
      EXPECT_EQ(outcome.standardOutput, "");
      // Neither the folder that a loose conversion would name (U+FFFD in place of the
      // surrogate) nor the working directory got a log.
      EXPECT_FALSE(exists(installAsNamed));
      EXPECT_FALSE(exists(layoutOf(f.root.at()).Updates));
    } else {
      EXPECT_EQ(outcome.standardError, "");
      EXPECT_EQ(outcome.standardOutput, verifiedReport());
      EXPECT_TRUE(exists(layoutOf(installAsNamed).Log));
    }
    EXPECT_FALSE(exists(f.layout().Updates));
    EXPECT_TRUE(f.holdsOldFiles());
  }
}

// A DLL planted beside a program, under a name that the program loads without a path:
// found by the default search, never after the restriction that every entry point
// applies first, while the system's own DLLs are still found. (Wine prefers its built-in
// copy of a system DLL over one beside the program, which Windows does not, so the plant
// carries a name the system lacks.)
TEST(HostileInput, PlantedDllIsNotLoadedOnceTheSearchIsRestricted) {
  scratchDir dir;
  const std::string probe = dir.at("probe.exe");
  std::filesystem::copy_file(programPath("dll_search_probe"), probe);
  std::filesystem::copy_file(binaryDirectory() + "/planted_library.dll", dir.at("qel_vyn_helper.dll"));

  EXPECT_EQ(runChild(probe, {"default", "qel_vyn_helper.dll"}, dir.at("")).standardOutput, "planted\n");
  EXPECT_EQ(runChild(probe, {"restricted", "qel_vyn_helper.dll"}, dir.at("")).standardOutput, "none\n");
  EXPECT_EQ(runChild(probe, {"restricted", "NETAPI32.DLL"}, dir.at("")).standardOutput, "system\n");
}

#endif

}  // namespace
}  // namespace updater::testing
