// The key holder's signer as a program: its exit statuses, what reaches standard output
// and standard error, and that a mistaken command line leaves every file as it was.
#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

// Runs the signer's executable as a child process through a list of steps that share one release
// folder. What an early step writes is the input of later ones: the manifest must exist before it
// can be signed, and both files before they can be verified. After each step the test records the
// bytes of the two files, and a step that is meant to fail must leave them as the step before did.
TEST(SignerProgram, MistakesLeaveTheFilesAsTheyWere) {
  scratchDir dir;
  const std::string folder = dir.at("release");
  for (const auto target : requiredTargets)
    writeFile(folder + "/files/" + std::string(target), "content of " + std::string(target));
  const std::string key = binaryDirectory() + "/development_private_key.TESTS_AND_DEMO_ONLY.json";
  const std::string manifest = folder + "/m.json";
  const std::string signature = folder + "/m.sig";
  const std::string signer = programPath("update_signer");

  struct step {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string outputStart;  // standard output begins with it
    std::string errorPart;    // standard error holds it; empty: standard error is empty
  };
  // The second manifest command asks for sequence 6 instead of 5, so an overwrite would show in
  // the bytes.
  const std::vector<step> steps = {
      {"help", {"--help"}, 0, "usage:\n", ""},
      {"manifest",
       {"manifest", "--key-file", key, "5.0", "5", folder + "/files", manifest},
       0,
       "wrote " + manifest,
       ""},
      {"sign", {"sign", key, manifest, signature}, 0, "wrote " + signature, ""},
      {"sign with the files swapped",
       {"sign", key, signature, manifest},
       2,
       "",
       "is a signature document, not a manifest"},
      {"sign again", {"sign", key, manifest, signature}, 1, "", signature + " (give --force to replace it)"},
      {"manifest again", {"manifest", "--key-file", key, "5.0", "6", folder + "/files", manifest}, 1, "", "--force"},
      {"verify with the files swapped",
       {"verify", key, signature, manifest},
       2,
       "",
       "the manifest and the signature are swapped"},
      {"verify", {"verify", key, manifest, signature}, 0, "signature OK\n", ""},
  };
  std::string manifestBytes;
  std::string signatureBytes;
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    const auto outcome = runChild(signer, s.arguments, folder);
    EXPECT_EQ(outcome.exitCode, s.status) << outcome.standardError;
    // Searching backwards from position 0 can match there alone, so this tests for a prefix.
    EXPECT_EQ(outcome.standardOutput.rfind(s.outputStart, 0), 0u) << outcome.standardOutput;
    if (s.errorPart.empty()) {
      EXPECT_EQ(outcome.standardError, "");
    } else {
      EXPECT_NE(outcome.standardError.find(s.errorPart), std::string::npos) << outcome.standardError;
    }
    if (s.status != 0) {
      EXPECT_EQ(readFile(manifest), manifestBytes);
      EXPECT_EQ(readFile(signature), signatureBytes);
    }
    // Recorded after the comparison, not before it; otherwise a failed step would be compared with
    // its own result.
    if (exists(manifest)) manifestBytes = readFile(manifest);
    if (exists(signature)) signatureBytes = readFile(signature);
  }
}

}  // namespace
}  // namespace updater::testing
