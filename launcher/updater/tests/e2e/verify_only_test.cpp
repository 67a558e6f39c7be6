// Verification-only runs: signature, manifest contract and staged files, then the report.
#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

// No -install-dir is passed; the tests run the updater in the scratch directory and look for the
// log under updates/ there.
std::vector<std::string> verifyArguments(const releaseFixture& release) {
  return {"-verify-only", "-stage", release.stageDir, "-manifest", release.manifestPath, "-sig", release.signaturePath};
}

TEST(VerifyOnly, SignedReleasePrintsTheReportAndLogsNothing) {
  scratchDir dir;
  auto release = makeRelease(dir.at(""));
  const auto outcome = runChild(updaterPath(), verifyArguments(release), dir.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << outcome.standardError;
  EXPECT_EQ(outcome.standardOutput, std::string("[OK] launcher signed channel verified | updater=") + kIdentity +
                                        " | release=1.2.3 | sequence=7 | key=11a33412269c127f\n");
  EXPECT_EQ(readFile(layoutOf(dir.at()).Log), "");
}

TEST(VerifyOnly, ReleaseWithBlanksIsPrintedAsWritten) {
  scratchDir dir;
  releaseFixture release;
  release.release = " 1.2 ";
  for (const auto target : requiredTargets) release.files[std::string(target)] = "x";
  release.stageDir = dir.at("stage");
  release.manifestPath = dir.at("m.json");
  release.signaturePath = dir.at("m.sig");
  for (const auto& [name, content] : release.files) writeFile(release.stageDir + "/files/" + name, content);
  writeFile(release.manifestPath, manifestText(release));
  writeFile(release.signaturePath, signatureDocument(manifestText(release)));
  const auto outcome = runChild(updaterPath(), verifyArguments(release), dir.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess);
  EXPECT_NE(outcome.standardOutput.find("| release= 1.2  | sequence=7 |"), std::string::npos) << outcome.standardOutput;
}

TEST(VerifyOnly, EachFailureEndsWithItsLineAndStatus) {
  struct row {
    const char* what;
    void (*spoil)(releaseFixture&);
    int status;
    std::string message;
  };
  const row rows[] = {
      {"missing manifest", [](releaseFixture& r) { std::filesystem::remove(r.manifestPath); }, exit_status::kUnreadable,
       "[ERROR] manifest: "},
      {"empty signature", [](releaseFixture& r) { writeFile(r.signaturePath, ""); }, exit_status::kUnreadable,
       "[ERROR] signature: empty file: "},
      {"manifest with a line end added",
       [](releaseFixture& r) { writeFile(r.manifestPath, readFile(r.manifestPath) + "\n"); }, exit_status::kRejected,
       "[ERROR] signature rejected: launcher manifest signature verification FAILED"},
      {"bare base64 signature", [](releaseFixture& r) { writeFile(r.signaturePath, "AAAA"); }, exit_status::kRejected,
       "[ERROR] signature rejected: "},
      {"space inside the signature",
       [](releaseFixture& r) {
         std::string sig = readFile(r.signaturePath);
         sig.insert(sig.find("\"signature\":\"") + 20, " ");
         writeFile(r.signaturePath, sig);
       },
       exit_status::kRejected, "[ERROR] signature rejected: illegal base64 data at input byte 7"},
      {"signed manifest that breaks the contract",
       [](releaseFixture& r) {
         std::string text = readFile(r.manifestPath);
         text.replace(text.find("\"sequence\": 7"), 13, "\"sequence\": 0");
         writeFile(r.manifestPath, text);
         writeFile(r.signaturePath, signatureDocument(text));
       },
       exit_status::kRejected, "[ERROR] manifest contract: invalid release/sequence"},
      {"signed manifest that is not a manifest",
       [](releaseFixture& r) {
         const std::string text = "{\"manifest_version\": \"1\"}";
         writeFile(r.manifestPath, text);
         writeFile(r.signaturePath, signatureDocument(text));
       },
       exit_status::kRejected, "[ERROR] manifest parse: "},
      {"staged file with an extra byte",
       [](releaseFixture& r) { writeFile(r.stageDir + "/files/vyninjector.exe", "new vyninjector.exe!"); },
       exit_status::kStagedInvalid, "[ERROR] staged file invalid: vyninjector"},
      {"missing files folder", [](releaseFixture& r) { std::filesystem::remove_all(r.stageDir + "/files"); },
       exit_status::kStagedInvalid, "[ERROR] staged file invalid: qel_vyn_launcher"},
  };
  for (const auto& r : rows) {
    scratchDir dir;
    auto release = makeRelease(dir.at(""));
    r.spoil(release);
    const auto outcome = runChild(updaterPath(), verifyArguments(release), dir.at(""));
    EXPECT_EQ(outcome.exitCode, r.status) << r.what;
    EXPECT_EQ(outcome.standardOutput, "") << r.what;
    const auto messages = logMessages(layoutOf(dir.at()).Log);
    ASSERT_EQ(messages.size(), 1u) << r.what;
    EXPECT_EQ(messages[0].rfind(r.message, 0), 0u) << r.what << ": " << messages[0];
  }
}

// The key holder's own tools, run as programs: manifest, signature, then the updater.
TEST(VerifyOnly, ReleaseMadeWithTheSignerVerifiesAndAChangedFileDoesNot) {
  scratchDir dir;
  for (const auto target : requiredTargets)
    writeFile(dir.at("stage/files/" + std::string(target)), "content of " + std::string(target));
  const std::string key = binaryDirectory() + "/development_private_key.TESTS_AND_DEMO_ONLY.json";
  const std::string signer = programPath("update_signer");
  auto made = runChild(signer, {"manifest", "--key-file", key, "4.5.6", "12", dir.at("stage/files"), dir.at("m.json")});
  ASSERT_EQ(made.exitCode, 0) << made.standardError;
  made = runChild(signer, {"sign", key, dir.at("m.json"), dir.at("m.sig")});
  ASSERT_EQ(made.exitCode, 0) << made.standardError;

  const std::vector<std::string> arguments = {"-verify-only",   "-stage", dir.at("stage"), "-manifest",
                                              dir.at("m.json"), "-sig",   dir.at("m.sig")};
  auto outcome = runChild(updaterPath(), arguments, dir.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(layoutOf(dir.at()).Log);
  EXPECT_EQ(outcome.standardOutput, std::string("[OK] launcher signed channel verified | updater=") + kIdentity +
                                        " | release=4.5.6 | sequence=12 | key=11a33412269c127f\n");

  writeFile(dir.at("stage/files/qel_vyn_core.exe"), "content of qel_vyn_core.exf");
  outcome = runChild(updaterPath(), arguments, dir.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kStagedInvalid);
  EXPECT_EQ(outcome.standardOutput, "");
  EXPECT_EQ(logMessages(layoutOf(dir.at()).Log), std::vector<std::string>{"[ERROR] staged file invalid: qel_vyn_core"});
}

TEST(VerifyOnly, ReportIsWrittenEvenWhenTheLogCannotOpen) {
  scratchDir dir;
  auto release = makeRelease(dir.at(""));
  writeFile(dir.at("blocked"), "a file where the install directory should be");
  auto arguments = verifyArguments(release);
  arguments.insert(arguments.end(), {"-install-dir", dir.at("blocked")});
  const auto outcome = runChild(updaterPath(), arguments, dir.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess);
  EXPECT_NE(outcome.standardOutput.find("[OK] launcher signed channel verified"), std::string::npos);
}

}  // namespace
}  // namespace updater::testing
