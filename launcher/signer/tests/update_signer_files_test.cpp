// The signer and the files it is given or makes: a key file that is another file is named
// as such, a private key that others could read or swap draws a warning, and an output
// into a folder that is not there yet gets its folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_contract/install_layout.h"
#include "scratch.h"
#include "signer_run.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace updater::tools_test {
namespace {

// A key, a release folder and a manifest for that key, in a folder of the owner's only.
struct keyHolder {
  scratchDir dir;
  std::string keyFile = dir / "key.json";
  std::string files = dir / "files";
  std::string manifestFile = dir / "manifest.json";
  std::string signatureFile = dir / "manifest.sig";

  keyHolder() {
    EXPECT_EQ(signerRun({"keygen", keyFile}).status, signer::kExitOk);
    EXPECT_FALSE(platform::makeDirectories(files, 0755));
    for (const auto name : kReleaseFileNames)
      writeText(platform::joinPath({files, name}), "contents of " + std::string(name));
    const run made = signerRun({"manifest", "--key-file", keyFile, "1.0", "1", files, manifestFile});
    EXPECT_EQ(made.status, signer::kExitOk) << made.err;
  }
};

TEST(SignerFiles, AKeyFileThatIsAnotherOfTheSignersFilesIsNamedAsSuch) {
  keyHolder h;
  ASSERT_EQ(signerRun({"sign", h.keyFile, h.manifestFile, h.signatureFile}).status, signer::kExitOk);
  const std::string out = h.dir / "out";
  struct row {
    std::vector<std::string> arguments;
    int status;
    std::string says;
  };
  const std::vector<row> rows = {
      {{"sign", h.manifestFile, h.keyFile, out},
       signer::kExitUsage,
       "update_signer: the key file and the manifest are swapped: " + h.manifestFile + " is a manifest and " +
           h.keyFile + " a private key file\n"},
      {{"sign", h.manifestFile, h.manifestFile, out},
       signer::kExitFailed,
       "update_signer: key file " + h.manifestFile + " is a manifest, not a private key file\n"},
      {{"sign", h.signatureFile, h.manifestFile, out},
       signer::kExitFailed,
       "update_signer: key file " + h.signatureFile + " is a signature document, not a private key file\n"},
      {{"manifest", "--key-file", h.manifestFile, "2.0", "2", h.files, out},
       signer::kExitFailed,
       "update_signer: key file " + h.manifestFile + " is a manifest, not a private key file\n"},
  };
  for (const auto& r : rows) {
    const run done = signerRun(r.arguments);
    EXPECT_EQ(done.status, r.status) << r.says;
    // A usage refusal goes on with the synopsis.
    EXPECT_EQ(done.err.substr(0, r.says.size()), r.says);
    EXPECT_EQ(done.out, "");
    EXPECT_FALSE(fileExists(out));
  }
}

TEST(SignerFiles, AnOutputIntoAMissingFolderGetsItsFolder) {
  keyHolder h;
  const std::string manifest = platform::joinPath({h.dir.at(), "release 2", "signed", "manifest.json"});
  const std::string signature = platform::joinPath({h.dir.at(), "release 2", "signatures", "deeper", "manifest.sig"});
  const run made = signerRun({"manifest", "--key-file", h.keyFile, "2.0", "2", h.files, manifest});
  ASSERT_EQ(made.status, signer::kExitOk) << made.err;
  const run signedRun = signerRun({"sign", h.keyFile, manifest, signature});
  ASSERT_EQ(signedRun.status, signer::kExitOk) << signedRun.err;
  const run verified = signerRun({"verify", h.keyFile, manifest, signature});
  EXPECT_EQ(verified.status, signer::kExitOk) << verified.err;
  EXPECT_EQ(verified.err, "");
}

#ifndef _WIN32
// POSIX permission bits: Windows files have none, and the signer judges none there.
TEST(SignerFiles, APrivateKeyThatOthersCouldReadOrSwapDrawsAWarning) {
  struct row {
    const char* name;
    mode_t file;
    mode_t folder;
    bool readable;   // a warning that others can read the key
    bool swappable;  // a warning that others can write its folder
  };
  const std::vector<row> rows = {
      {"owner only", 0600, 0700, false, false},
      {"others may only enter the folder", 0600, 0711, false, false},
      {"readable by its group", 0640, 0700, true, false},
      {"readable by everyone", 0644, 0755, true, false},
      {"folder writable by its group", 0600, 0770, false, true},
      {"folder writable by everyone", 0600, 0777, false, true},
      {"both", 0666, 01777, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    keyHolder h;
    const std::string folder = h.dir / "keys";
    const std::string keyFile = platform::joinPath({folder, "key.json"});
    ASSERT_EQ(signerRun({"keygen", keyFile}).status, signer::kExitOk);
    ASSERT_EQ(::chmod(keyFile.c_str(), r.file), 0);
    ASSERT_EQ(::chmod(folder.c_str(), r.folder), 0);
    const std::string readable = "update_signer: warning: private key file " + keyFile + " can be read by other users";
    const std::string swappable = "update_signer: warning: private key file " + keyFile +
                                  " lies in a folder that other users can write: " + folder;
    // Every command that reads a private key says so, and goes on.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"manifest", "--key-file", keyFile, "2.0", "2", h.files, h.dir / "m2.json"},
          std::vector<std::string>{"sign", keyFile, h.dir / "m2.json", h.dir / "m2.sig"},
          std::vector<std::string>{"verify", keyFile, h.dir / "m2.json", h.dir / "m2.sig"},
          std::vector<std::string>{"publish", keyFile, h.dir / "m2.json", h.dir / "m2.sig", h.files, h.dir / "site",
                                   "stable"},
          std::vector<std::string>{"refresh", keyFile, h.dir / "site", "stable"}}) {
      const run done = signerRun(arguments);
      EXPECT_EQ(done.status, signer::kExitOk) << arguments[0] << ": " << done.err;
      EXPECT_EQ(done.err.find(readable) != std::string::npos, r.readable) << arguments[0] << ": " << done.err;
      EXPECT_EQ(done.err.find(swappable) != std::string::npos, r.swappable) << arguments[0] << ": " << done.err;
      if (!r.readable && !r.swappable) {
        EXPECT_EQ(done.err, "") << arguments[0];
      }
    }
    // A new key is made owner-only, but the folder it goes into may be anyone's.
    const run keygen = signerRun({"keygen", platform::joinPath({folder, "second.json"})});
    EXPECT_EQ(keygen.status, signer::kExitOk);
    EXPECT_EQ(keygen.err.find("lies in a folder that other users can write") != std::string::npos, r.swappable)
        << keygen.err;
    EXPECT_EQ(keygen.err.find("can be read by other users"), std::string::npos) << keygen.err;
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
}
#endif

}  // namespace
}  // namespace updater::tools_test
