// The manifest contract: every refusal with its message, the order in which the tests run,
// and the near misses that must still be accepted.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "trust/manifest.h"
#include "trust/trusted_key.h"

namespace updater {
namespace {

using testing::sha256Hex;

// Entry order in validManifest(): the order of requiredTargets.
enum { launcherEntry, coreEntry, injectorEntry, updaterEntry };

// The baseline that the contract cases start from; a case changes it and expects one verdict.
// Entries are pushed in the order of requiredTargets, and the entry constants index Files by that
// order, so the list and the constants must change together.
manifest validManifest() {
  manifest m;
  m.ManifestVersion = 1;
  m.Sequence = 7;
  m.Release = "1.2.3";
  // The key id comes from the built-in key, so replacing that key does not break these tests.
  m.Security = {"SHA-256", "Ed25519", builtInKey().KeyID};
  for (const auto target : requiredTargets) {
    const std::string name(target);
    // The digest is that of the name, not of a real file: validation sees the manifest alone, so
    // 64 hex digits and a size above zero are enough. The id differs from the target, which shows
    // which of the two a message quotes.
    m.Files.push_back({"id-" + name, true, "files/" + name, name, sha256Hex(name), 10});
  }
  return m;
}

// Changes ASCII letters alone, whatever the locale, and leaves the bytes of multi-byte UTF-8
// characters as they are.
std::string upper(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Source and digest stay unset, so an enabled entry like this would be refused. Acceptance
// therefore shows that disabled entries are passed over before those tests.
updateFile disabledEntry(std::string target) {
  updateFile f;
  f.ID = "off";
  f.Enabled = false;
  f.Target = std::move(target);
  return f;
}

// Turns both outcomes into text, so one comparison covers acceptance, refusal and the exact
// message.
std::string verdict(const manifest& m) {
  const error e = validateManifest(m);
  return e ? e.message : "accepted";
}

// One row of a contract table: change is applied to a fresh valid manifest, and expected is
// compared in full with the verdict.
struct contractCase {
  const char* name;
  std::function<void(manifest&)> change;
  std::string expected;  // the error message, or "accepted"
};

// Builds a new manifest for each case, so changes do not add up. EXPECT lets the table run on
// after a mismatch, and the name tells which row failed.
void checkAll(const std::vector<contractCase>& cases) {
  for (const auto& c : cases) {
    manifest m = validManifest();
    c.change(m);
    EXPECT_EQ(verdict(m), c.expected) << c.name;
  }
}

// Guards the baseline itself. If this fails, failures in the tables below say little about their
// own cases.
TEST(ManifestContract, AcceptsTheValidManifest) { EXPECT_EQ(verdict(validManifest()), "accepted"); }

TEST(ManifestContract, VersionSequenceAndRelease) {
  checkAll({
      {"version absent", [](manifest& m) { m.ManifestVersion = 0; }, "unsupported manifest_version=0"},
      {"version 2", [](manifest& m) { m.ManifestVersion = 2; }, "unsupported manifest_version=2"},
      {"version -1", [](manifest& m) { m.ManifestVersion = -1; }, "unsupported manifest_version=-1"},
      {"version before sequence",
       [](manifest& m) {
         m.ManifestVersion = 3;
         m.Sequence = 0;
       },
       "unsupported manifest_version=3"},
      {"sequence 0", [](manifest& m) { m.Sequence = 0; }, "invalid release/sequence"},
      {"sequence -1", [](manifest& m) { m.Sequence = -1; }, "invalid release/sequence"},
      {"sequence 1", [](manifest& m) { m.Sequence = 1; }, "accepted"},
      {"release empty", [](manifest& m) { m.Release = ""; }, "invalid release/sequence"},
      {"release of three spaces", [](manifest& m) { m.Release = "   "; }, "invalid release/sequence"},
      {"release of Unicode white space", [](manifest& m) { m.Release = "\t\xC2\xA0\xE3\x80\x80\n"; },
       "invalid release/sequence"},
      {"release with blanks around it", [](manifest& m) { m.Release = " 1.2 "; }, "accepted"},
      {"release of a zero-width space", [](manifest& m) { m.Release = "\xE2\x80\x8B"; }, "accepted"},
      {"sequence before security",
       [](manifest& m) {
         m.Sequence = 0;
         m.Security.KeyID = "x";
       },
       "invalid release/sequence"},
  });
}

TEST(ManifestContract, SecurityIsComparedWithoutCaseAndUntrimmed) {
  const std::string keyId = builtInKey().KeyID;
  const std::string mismatch = "manifest security contract mismatch";
  const auto keyMismatch = [&](const std::string& named) {
    return mismatch + ": the manifest names key " + named + ", signed by key " + keyId;
  };
  checkAll({
      {"sha-256 lower case", [](manifest& m) { m.Security.HashAlgorithm = "sha-256"; }, "accepted"},
      {"long s in SHA-256", [](manifest& m) { m.Security.HashAlgorithm = "\xC5\xBFHA-256"; }, "accepted"},
      {"leading blank", [](manifest& m) { m.Security.HashAlgorithm = " SHA-256"; }, mismatch},
      {"trailing blank", [](manifest& m) { m.Security.HashAlgorithm = "SHA-256 "; }, mismatch},
      {"SHA256", [](manifest& m) { m.Security.HashAlgorithm = "SHA256"; }, mismatch},
      {"hash absent", [](manifest& m) { m.Security.HashAlgorithm = ""; }, mismatch},
      {"ED25519", [](manifest& m) { m.Security.SignatureAlgorithm = "ED25519"; }, "accepted"},
      {"Ed25519 with a blank", [](manifest& m) { m.Security.SignatureAlgorithm = "Ed25519 "; }, mismatch},
      {"EdDSA", [](manifest& m) { m.Security.SignatureAlgorithm = "EdDSA"; }, mismatch},
      {"key id upper case", [&](manifest& m) { m.Security.KeyID = upper(keyId); }, "accepted"},
      // Another key's manifest names both keys.
      {"key id with a blank", [&](manifest& m) { m.Security.KeyID = keyId + " "; }, keyMismatch(keyId + " ")},
      {"key id shortened", [&](manifest& m) { m.Security.KeyID = keyId.substr(1); }, keyMismatch(keyId.substr(1))},
      {"key id absent", [](manifest& m) { m.Security.KeyID = ""; }, keyMismatch("")},
      {"security before entries",
       [](manifest& m) {
         m.Security.KeyID = "";
         m.Files[0].Target = "x.exe";
       },
       keyMismatch("")},
      {"hash before key id",
       [](manifest& m) {
         m.Security.KeyID = "";
         m.Security.HashAlgorithm = "MD5";
       },
       mismatch},
  });
}

TEST(ManifestContract, TargetsAreMatchedAfterTrimmingAndLowerCasing) {
  checkAll({
      {"folder part", [](manifest& m) { m.Files[coreEntry].Target = "sub\\qel_vyn_core.exe"; },
       "target not allowed: sub\\qel_vyn_core.exe"},
      {"folder part with a slash", [](manifest& m) { m.Files[coreEntry].Target = "sub/qel_vyn_core.exe"; },
       "target not allowed: sub/qel_vyn_core.exe"},
      {"trailing backslash", [](manifest& m) { m.Files[coreEntry].Target = "qel_vyn_core.exe\\"; },
       "target not allowed: qel_vyn_core.exe\\"},
      {"leading dot folder", [](manifest& m) { m.Files[coreEntry].Target = "./qel_vyn_core.exe"; },
       "target not allowed: ./qel_vyn_core.exe"},
      {"unknown name", [](manifest& m) { m.Files[coreEntry].Target = "other.exe"; }, "target not allowed: other.exe"},
      {"enabled entry without a target", [](manifest& m) { m.Files[coreEntry].Target = ""; }, "target not allowed: "},
      {"blanks and capitals", [](manifest& m) { m.Files[coreEntry].Target = " QEL_VYN_Core.exe "; }, "accepted"},
      {"Unicode white space around", [](manifest& m) { m.Files[coreEntry].Target = "\xC2\xA0qel_vyn_core.exe\t\n"; },
       "accepted"},
      {"zero-width space is not white space",
       [](manifest& m) { m.Files[coreEntry].Target = "qel_vyn_core.exe\xE2\x80\x8B"; },
       "target not allowed: qel_vyn_core.exe\xE2\x80\x8B"},
      // U+0130 (capital I with dot) lower-cases to i; U+0131 (dotless i) stays as it is.
      {"capital I with dot", [](manifest& m) { m.Files[injectorEntry].Target = "VYN\xC4\xB0NJECTOR.EXE"; }, "accepted"},
      {"dotless i", [](manifest& m) { m.Files[injectorEntry].Target = "vyn\xC4\xB1njector.exe"; },
       "target not allowed: vyn\xC4\xB1njector.exe"},
      // U+212A lower-cases to k, but no allowed name holds a k.
      {"Kelvin sign", [](manifest& m) { m.Files[coreEntry].Target = "qel_vyn_core.ex\xE2\x84\xAA"; },
       "target not allowed: qel_vyn_core.ex\xE2\x84\xAA"},
      {"long s does not lower-case",
       [](manifest& m) {
         m.Files[coreEntry].Target =
             "\xC5\xBF"
             "qel_vyn_core.exe";
       },
       "target not allowed: \xC5\xBF"
       "qel_vyn_core.exe"},
  });
}

TEST(ManifestContract, DuplicateAndDisabledEntries) {
  checkAll({
      {"same name in capitals",
       [](manifest& m) {
         auto second = m.Files[coreEntry];
         second.Target = "QEL_VYN_CORE.EXE";
         m.Files.push_back(second);
       },
       "duplicate target: QEL_VYN_CORE.EXE"},
      {"same name through U+0130, before the original in document order",
       [](manifest& m) {
         auto first = m.Files[injectorEntry];
         first.Target = " VYN\xC4\xB0NJECTOR.exe";
         m.Files.insert(m.Files.begin(), first);
       },
       "duplicate target: vyninjector.exe"},
      {"duplicate tested before the digest",
       [](manifest& m) {
         auto second = m.Files[coreEntry];
         second.Target = "qel_vyn_core.exe ";
         second.SHA256 = "bad";
         second.Size = 0;
         m.Files.push_back(second);
       },
       "duplicate target: qel_vyn_core.exe "},
      {"disabled entry for another name without a digest",
       [](manifest& m) { m.Files.insert(m.Files.begin() + 1, disabledEntry("other.exe")); }, "accepted"},
      {"disabled entry without any member", [](manifest& m) { m.Files.push_back(updateFile{}); }, "accepted"},
      {"disabled duplicate of an enabled target",
       [](manifest& m) { m.Files.insert(m.Files.begin(), disabledEntry("qel_vyn_core.exe")); }, "accepted"},
      {"disabled updater entry", [](manifest& m) { m.Files[updaterEntry].Enabled = false; },
       "required target missing: qel_vyn_updater.exe"},
  });
}

TEST(ManifestContract, DigestSizeAndSource) {
  const std::string digits64 = sha256Hex("x");
  checkAll({
      {"63 digits", [&](manifest& m) { m.Files[coreEntry].SHA256 = digits64.substr(1); },
       "sha invalid: id-qel_vyn_core.exe"},
      {"65 digits", [&](manifest& m) { m.Files[coreEntry].SHA256 = digits64 + "0"; },
       "sha invalid: id-qel_vyn_core.exe"},
      {"64 digits and a trailing space", [&](manifest& m) { m.Files[coreEntry].SHA256 = digits64 + " "; },
       "sha invalid: id-qel_vyn_core.exe"},
      {"64 digits and a leading tab", [&](manifest& m) { m.Files[coreEntry].SHA256 = "\t" + digits64; },
       "sha invalid: id-qel_vyn_core.exe"},
      {"64 digits and two blanks", [&](manifest& m) { m.Files[coreEntry].SHA256 = " " + digits64 + " "; },
       "sha invalid: id-qel_vyn_core.exe"},
      {"a g among 64", [&](manifest& m) { m.Files[coreEntry].SHA256 = "g" + digits64.substr(1); },
       "sha invalid: id-qel_vyn_core.exe"},
      {"absent digest", [](manifest& m) { m.Files[coreEntry].SHA256 = ""; }, "sha invalid: id-qel_vyn_core.exe"},
      {"empty id in the message",
       [](manifest& m) {
         m.Files[coreEntry].SHA256 = "";
         m.Files[coreEntry].ID = "";
       },
       "sha invalid: "},
      {"64 upper-case digits", [&](manifest& m) { m.Files[coreEntry].SHA256 = upper(digits64); }, "accepted"},
      {"size 0", [](manifest& m) { m.Files[coreEntry].Size = 0; }, "size invalid: id-qel_vyn_core.exe"},
      {"size -5", [](manifest& m) { m.Files[coreEntry].Size = -5; }, "size invalid: id-qel_vyn_core.exe"},
      {"size 1", [](manifest& m) { m.Files[coreEntry].Size = 1; }, "accepted"},
      {"source ../x.bin", [](manifest& m) { m.Files[coreEntry].Source = "../x.bin"; }, "source rejected: ../x.bin"},
      {"source ..\\x.bin", [](manifest& m) { m.Files[coreEntry].Source = "..\\x.bin"; }, "source rejected: ..\\x.bin"},
      {"source a..b.bin", [](manifest& m) { m.Files[coreEntry].Source = "a..b.bin"; }, "source rejected: a..b.bin"},
      {"source C:/x.bin", [](manifest& m) { m.Files[coreEntry].Source = "C:/x.bin"; }, "source rejected: C:/x.bin"},
      {"source with a stream name", [](manifest& m) { m.Files[coreEntry].Source = "x.bin:s"; },
       "source rejected: x.bin:s"},
      {"source empty", [](manifest& m) { m.Files[coreEntry].Source = ""; }, "source rejected: "},
      {"source blank", [](manifest& m) { m.Files[coreEntry].Source = " \t "; }, "source rejected:  \t "},
      {"source /abs/dir/x.bin", [](manifest& m) { m.Files[coreEntry].Source = "/abs/dir/x.bin"; }, "accepted"},
      {"source dir\\x.bin", [](manifest& m) { m.Files[coreEntry].Source = "dir\\x.bin"; }, "accepted"},
      {"source with blanks", [](manifest& m) { m.Files[coreEntry].Source = " x.bin "; }, "accepted"},
      {"source of a single dot", [](manifest& m) { m.Files[coreEntry].Source = "."; }, "accepted"},
  });
}

TEST(ManifestContract, RequiredTargetsAreReportedInTheirFixedOrder) {
  checkAll({
      {"files empty", [](manifest& m) { m.Files.clear(); }, "required target missing: qel_vyn_launcher.exe"},
      {"all disabled",
       [](manifest& m) {
         for (auto& f : m.Files) f.Enabled = false;
       },
       "required target missing: qel_vyn_launcher.exe"},
      {"core and injector missing",
       [](manifest& m) { m.Files.erase(m.Files.begin() + coreEntry, m.Files.begin() + injectorEntry + 1); },
       "required target missing: qel_vyn_core.exe"},
      {"only the injector disabled", [](manifest& m) { m.Files[injectorEntry].Enabled = false; },
       "required target missing: vyninjector.exe"},
      {"entries in another order", [](manifest& m) { std::swap(m.Files.front(), m.Files.back()); }, "accepted"},
  });
}

TEST(ManifestContract, TestsRunInOrderWithinAnEntryAndTheFirstEntryDecides) {
  checkAll({
      {"target before digest",
       [](manifest& m) {
         m.Files[coreEntry].Target = "x.exe";
         m.Files[coreEntry].SHA256 = "bad";
       },
       "target not allowed: x.exe"},
      {"digest before size",
       [](manifest& m) {
         m.Files[coreEntry].SHA256 = "bad";
         m.Files[coreEntry].Size = 0;
       },
       "sha invalid: id-qel_vyn_core.exe"},
      {"size before source",
       [](manifest& m) {
         m.Files[coreEntry].Size = 0;
         m.Files[coreEntry].Source = "../x";
       },
       "size invalid: id-qel_vyn_core.exe"},
      {"earlier entry's source before later entry's target",
       [](manifest& m) {
         m.Files[launcherEntry].Source = "C:x";
         m.Files[coreEntry].Target = "x.exe";
       },
       "source rejected: C:x"},
      {"entry tests before the required targets",
       [](manifest& m) {
         m.Files[launcherEntry].Enabled = false;
         m.Files[updaterEntry].Size = -1;
       },
       "size invalid: id-qel_vyn_updater.exe"},
  });
}

TEST(ManifestContract, ParsedDocumentsMeetOrFailTheContract) {
  testing::scratchDir dir;
  const auto release = testing::makeRelease(dir.at());
  const std::string text = testing::readFile(release.manifestPath);
  const auto parsed = parseManifest(text);
  ASSERT_TRUE(parsed) << parsed.err.message;
  EXPECT_EQ(verdict(parsed.value), "accepted");

  // A whole document of null, and documents whose version or files are absent.
  const std::string security = R"("security":{"hash_algorithm":"SHA-256","signature_algorithm":"Ed25519","key_id":")" +
                               builtInKey().KeyID + "\"}";
  struct row {
    std::string text, expected;
  };
  const row rows[] = {
      {"null", "unsupported manifest_version=0"},
      {"{}", "unsupported manifest_version=0"},
      {R"({"manifest_version":1,"sequence":1,"release":"r",)" + security + "}",
       "required target missing: qel_vyn_launcher.exe"},
      {R"({"manifest_version":1,"sequence":1,"release":"r",)" + security + R"(,"files":[]})",
       "required target missing: qel_vyn_launcher.exe"},
      {R"({"manifest_version":1,"sequence":1,"release":"r",)" + security + R"(,"files":[null,null]})",
       "required target missing: qel_vyn_launcher.exe"},
  };
  for (const auto& r : rows) {
    const auto doc = parseManifest(r.text);
    ASSERT_TRUE(doc) << r.text << ": " << doc.err.message;
    EXPECT_EQ(verdict(doc.value), r.expected) << r.text;
  }

  // The fixture's manifest without its version: every entry is valid, the version decides.
  std::string withoutVersion = text;
  const auto at = withoutVersion.find("\"manifest_version\": 1,");
  ASSERT_NE(at, std::string::npos);
  withoutVersion.erase(at, std::string("\"manifest_version\": 1,").size());
  const auto noVersion = parseManifest(withoutVersion);
  ASSERT_TRUE(noVersion) << noVersion.err.message;
  EXPECT_EQ(verdict(noVersion.value), "unsupported manifest_version=0");
}

}  // namespace
}  // namespace updater
