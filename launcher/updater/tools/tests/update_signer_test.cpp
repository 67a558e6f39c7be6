// The signer end to end through its command dispatch, on real files: keys made,
// manifests written and signed, signatures checked by the updater's own verifier.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "trust/base64.h"
#include "trust/crypto.h"
#include "trust/manifest.h"
#include "trust/signature.h"
#include "trust/trusted_key.h"
#include "update_signer/commands.h"
#include "update_signer/key_file.h"
#include "update_signer/key_material.h"
#include "update_signer/manifest_writer.h"
#include "update_signer/signature_writer.h"
#include "scratch.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace updater::tools_test {
namespace {

using signer::runSigner;

// Holds everything one command gives back: its exit status and the two texts. The starting -1
// matches none of the statuses 0, 1 and 2 that these tests expect.
struct run {
  int status = -1;
  std::string out;
  std::string err;
};

// Calls the dispatcher in this process, so `arguments` starts at the command word and holds no
// program name. Each call gets fresh, empty output strings, which lets the tests compare whole
// texts.
run signerRun(const std::vector<std::string>& arguments) {
  run result;
  result.status = runSigner(arguments, result.out, result.err);
  return result;
}

// A final newline does not yield an extra empty entry, so three terminated lines count as three.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) found.push_back(line);
  return found;
}

// An empty text fails on purpose: without that test, a missing id or fingerprint would pass as all
// hexadecimal.
bool allOf(std::string_view text, std::string_view alphabet) {
  return !text.empty() && text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view kLowerHex = "0123456789abcdef";

// The four launcher files, each with contents of its own and a size of its own.
void makeLauncherFiles(const std::string& directory) {
  // ASSERT_ macros need a function returning void, and a failure leaves only this helper, not the
  // test that called it.
  error made = platform::makeDirectories(directory, 0755);
  ASSERT_FALSE(made) << made.message;
  for (std::size_t i = 0; i < requiredTargets.size(); ++i) {
    const std::string name(requiredTargets[i]);
    // The padding grows by 1000 bytes per file: index 0 gets none, index 3 gets 3000. A manifest
    // that mixed up two files would therefore show a wrong size as well as a wrong hash.
    writeText(platform::joinPath({directory, name}), "contents of " + name + std::string(i * 1000, 'x'));
  }
}

// The public key printed by keygen, after checking all three lines' form.
std::string publicKeyFromKeygen(const run& keygen) {
  const std::vector<std::string> printed = lines(keygen.out);
  EXPECT_EQ(printed.size(), 3u) << keygen.out;
  // This function returns a value, so it cannot use ASSERT_; the explicit return keeps the
  // indexing below within the three lines.
  if (printed.size() != 3) return {};
  const std::string idPrefix = "-DUPDATER_TRUSTED_KEY_ID=";
  const std::string keyPrefix = "-DUPDATER_TRUSTED_PUBLIC_KEY=";
  const std::string fingerprintPrefix = "-DUPDATER_TRUSTED_KEY_FINGERPRINT=";
  // `rfind(prefix, 0)` can match only at position 0, which makes it a starts-with test. The prefix
  // lengths are then cut off to leave the bare values.
  EXPECT_EQ(printed[0].rfind(idPrefix, 0), 0u);
  EXPECT_EQ(printed[1].rfind(keyPrefix, 0), 0u);
  EXPECT_EQ(printed[2].rfind(fingerprintPrefix, 0), 0u);
  const std::string id = printed[0].substr(idPrefix.size());
  const std::string key = printed[1].substr(keyPrefix.size());
  const std::string fingerprint = printed[2].substr(fingerprintPrefix.size());
  EXPECT_EQ(id.size(), 16u);
  EXPECT_TRUE(allOf(id, kLowerHex));
  // 32 key bytes in padded base64 take 11 groups of 4 characters, which is 44. The fingerprint is
  // a 32-byte SHA-256 in hexadecimal, so 64 digits.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_TRUE(allOf(fingerprint, kLowerHex));
  auto bytes = decodeBase64(key);
  EXPECT_TRUE(bytes && bytes.value.size() == 32);
  // The hash is taken over the decoded key bytes, not over the base64 text. The key id is the
  // first 16 digits of that same hash, so all three printed values hang on one key.
  EXPECT_EQ(fingerprint, crypto::lowerHexDigits(crypto::sha256(bytes.value)));
  EXPECT_EQ(id, fingerprint.substr(0, 16));
  return key;
}

// Flips the lowest bit of byte 10 in the decoded signature and encodes it again. The result is
// still well-formed base64 of the same length, so the rejection has to come from the signature
// check and not from parsing.
std::string flipSignatureBit(const std::string& document) {
  const std::string field = "\"signature\":\"";
  const std::size_t start = document.find(field) + field.size();
  const std::size_t end = document.find('"', start);
  auto raw = decodeBase64(document.substr(start, end - start));
  EXPECT_TRUE(raw);
  raw.value[10] = static_cast<char>(raw.value[10] ^ 0x01);
  return document.substr(0, start) + encodeBase64(raw.value) + document.substr(end);
}

TEST(UpdateSigner, SignedManifestVerifiesAndAnyChangeIsRejected) {
  // One way of altering the signed pair, with the status `verify` must then return. `change` works
  // on the bytes in memory after signing and may touch either document.
  struct tamperCase {
    const char* name;
    // Changes the manifest or the signature document; `otherKey` is a second key file.
    std::function<void(std::string& manifest, std::string& signature, const std::string& otherKey)> change;
    int verifyStatus;
  };
  // The changes are kept small so that little besides the signature can catch them. `"sequence":
  // 7` is 13 characters long and is swapped for a text of equal length, and the CRLF and trailing
  // blank cases leave the JSON meaning as it was. They show that the exact bytes are signed, not
  // the parsed content.
  const std::vector<tamperCase> cases = {
      {"untouched", [](std::string&, std::string&, const std::string&) {}, 0},
      {"manifest byte changed",
       [](std::string& m, std::string&, const std::string&) { m[m.size() / 2] = static_cast<char>(m[m.size() / 2] ^ 0x20); }, 1},
      {"manifest line end made CRLF",
       [](std::string& m, std::string&, const std::string&) { m.replace(m.find('\n'), 1, "\r\n"); }, 1},
      {"manifest trailing blank added", [](std::string& m, std::string&, const std::string&) { m += " "; }, 1},
      {"manifest sequence raised",
       [](std::string& m, std::string&, const std::string&) { m.replace(m.find("\"sequence\": 7"), 13, "\"sequence\": 8"); }, 1},
      {"signature bit flipped", [](std::string&, std::string& s, const std::string&) { s = flipSignatureBit(s); }, 1},
      {"signature key_id changed",
       [](std::string&, std::string& s, const std::string&) {
         // The searched text `"key_id":"` is 10 characters long, so `at` lands on the first digit
         // of the id and the 16 digits are replaced without moving anything else.
         const std::size_t at = s.find("\"key_id\":\"") + 10;
         s.replace(at, 16, "0123456789abcdef");
       },
       1},
      {"signed with another key",
       [](std::string& m, std::string& s, const std::string& otherKey) {
         // This signature is valid for the manifest, but under the second key. It must be refused
         // because `verify` is given the first key.
         auto key = signer::loadKeyFile(otherKey);
         ASSERT_TRUE(key) << key.err.message;
         auto document = signer::signatureDocument(key.value, m);
         ASSERT_TRUE(document) << document.err.message;
         s = document.value;
       },
       1},
  };

  for (const tamperCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has its own directory and new keys, because `keygen` refuses an existing file and
    // the changed documents of one case must not reach the next.
    scratchDirectory dir;
    const std::string keyFile = dir / "signing_key.json";
    const std::string otherKeyFile = dir / "other_key.json";
    const std::string files = dir / "files";
    const std::string manifestFile = dir / "manifest.json";
    const std::string signatureFile = dir / "manifest.json.sig";
    makeLauncherFiles(files);

    const run keygen = signerRun({"keygen", keyFile});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    EXPECT_EQ(keygen.err, "");
    const std::string publicKey = publicKeyFromKeygen(keygen);
    ASSERT_EQ(signerRun({"keygen", otherKeyFile}).status, 0);

    // Naming the key file puts this key's id into the manifest; without an option the command
    // would use the built-in key instead.
    const run made = signerRun({"manifest", "--key-file", keyFile, "1.4.0", "7", files, manifestFile});
    ASSERT_EQ(made.status, 0) << made.err;
    const run signedRun = signerRun({"sign", keyFile, manifestFile, signatureFile});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    EXPECT_EQ(signedRun.out, "");

    std::string manifestBytes = readText(manifestFile);
    std::string signatureBytes = readText(signatureFile);
    // The signature document must be one line with its only newline at the very end.
    ASSERT_EQ(signatureBytes.back(), '\n');
    ASSERT_EQ(signatureBytes.find('\n'), signatureBytes.size() - 1) << "one line: " << signatureBytes;
    // The change comes after `sign` has read the untouched manifest and before `verify` reads the
    // files back. Any other order would sign the altered bytes and prove nothing.
    c.change(manifestBytes, signatureBytes, otherKeyFile);
    writeText(manifestFile, manifestBytes);
    writeText(signatureFile, signatureBytes);

    // The key comes from what `keygen` printed, so this also shows that the printed value is the
    // one that verifies.
    const run verified = signerRun({"verify", publicKey, manifestFile, signatureFile});
    EXPECT_EQ(verified.status, c.verifyStatus) << verified.err;
    if (c.verifyStatus == 0) {
      EXPECT_EQ(verified.out, "signature OK\n");
      EXPECT_EQ(verified.err, "");
    } else {
      EXPECT_EQ(verified.out, "");
      // Status 1 is shared with failures such as an unreadable file. The prefix tells a real
      // rejection from those, which begin with "update_signer: ".
      EXPECT_EQ(verified.err.rfind("signature rejected: ", 0), 0u) << verified.err;
    }
  }
}

TEST(UpdateSigner, ManifestHasTheUpdatersLayout) {
  scratchDirectory dir;
  const std::string files = dir / "files";
  const std::string manifestFile = dir / "manifest.json";
  makeLauncherFiles(files);
  // The quotes and the backslash must be escaped in JSON, while the two UTF-8 bytes of the beta
  // must come out unchanged.
  const std::string release = "2.0 \"\xCE\xB2\" \\ build";  // a quote, a Greek beta and a backslash

  // 2147483647 is the largest signed 32-bit value and must be accepted; the command-line test
  // below shows that one more is refused.
  const run made = signerRun({"manifest", "--key-id", "0123456789abcdef", release, "2147483647", files, manifestFile});
  ASSERT_EQ(made.status, 0) << made.err;

  const std::string text = readText(manifestFile);
  // Pins the member order and the two-space indent at the head of the text, which a parser alone
  // would not notice.
  EXPECT_EQ(text.rfind("{\n  \"manifest_version\": 1,\n  \"sequence\": 2147483647,\n", 0), 0u) << text;
  // No carriage return may appear on any platform, since the signature covers the raw bytes and
  // line-end translation would alter them.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\"2.0 \\\"\xCE\xB2\\\" \\\\ build\""), std::string::npos) << text;

  auto parsed = parseManifest(text);
  ASSERT_TRUE(parsed) << parsed.err.message;
  const manifest& m = parsed.value;
  EXPECT_EQ(m.ManifestVersion, 1);
  EXPECT_EQ(m.Sequence, 2147483647);
  EXPECT_EQ(m.Release, release);
  EXPECT_EQ(m.Security.HashAlgorithm, "SHA-256");
  EXPECT_EQ(m.Security.SignatureAlgorithm, "Ed25519");
  EXPECT_EQ(m.Security.KeyID, "0123456789abcdef");
  // The count is asserted before the loop because `m.Files[i]` is indexed by the position in
  // `requiredTargets`; the entries must follow that same order.
  ASSERT_EQ(m.Files.size(), requiredTargets.size());
  for (std::size_t i = 0; i < requiredTargets.size(); ++i) {
    const std::string name(requiredTargets[i]);
    const std::string contents = readText(platform::joinPath({files, name}));
    const updateFile& entry = m.Files[i];
    // The id is the target name without its last four characters.
    EXPECT_EQ(entry.ID, name.substr(0, name.size() - 4));
    EXPECT_TRUE(entry.Enabled);
    // The source path is joined with a forward slash whatever the platform, unlike the disk path
    // above, which goes through `joinPath`.
    EXPECT_EQ(entry.Source, "files/" + name);
    EXPECT_EQ(entry.Target, name);
    // Hash and size are worked out again from the file on disk, so the manifest is not compared
    // with its own writer's figures.
    EXPECT_EQ(entry.SHA256, crypto::lowerHexDigits(crypto::sha256(contents)));
    EXPECT_EQ(entry.Size, static_cast<std::int64_t>(contents.size()));
  }
  // Only the key id is filled in, matching the `--key-id` form used above, where no public key is
  // known either.
  trustedKeyMaterial key;
  key.KeyID = "0123456789abcdef";
  // An `error` converts to true when something went wrong, so EXPECT_FALSE here means the updater
  // accepts the manifest.
  error refused = validateManifest(m, key);
  EXPECT_FALSE(refused) << refused.message;
}

TEST(UpdateSigner, KeyFileIsRefusedUnlessItsPartsAgree) {
  scratchDirectory dir;
  auto key = signer::generateSigningKey();
  ASSERT_TRUE(key) << key.err.message;
  auto other = signer::generateSigningKey();
  ASSERT_TRUE(other) << other.err.message;
  const std::string good = signer::keyFileText(key.value);
  const std::string seed = encodeBase64(key.value.Seed);
  // Swaps the first occurrence of `from` in a good key file. `from` must be present: `find` would
  // otherwise return npos and `replace` would throw.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // An id made only of decimal digits has no capitals and would stay unchanged, which happens for
  // roughly one key in 1,800. The table then uses the text "not json", so the case still expects a
  // refusal.
  std::string upperId = key.value.Public.KeyID;
  for (char& c : upperId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct keyFileCase {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Each refused text breaks one thing. The 31-byte seed is valid base64 and fails on length, the
  // "!!!!" seed keeps its length and fails on decoding, and the array is valid JSON of the wrong
  // type. The parts taken from `other` are well formed and fail only because they belong to
  // another key.
  const std::vector<keyFileCase> cases = {
      {"as written", good, true},
      {"public key of another key", replaced(key.value.Public.PublicKey, other.value.Public.PublicKey), false},
      {"key id of another key", replaced(key.value.Public.KeyID, other.value.Public.KeyID), false},
      {"key id in capitals", upperId == key.value.Public.KeyID ? "not json" : replaced(key.value.Public.KeyID, upperId), false},
      {"seed of another key", replaced(seed, encodeBase64(other.value.Seed)), false},
      {"seed of 31 bytes", replaced(seed, encodeBase64(key.value.Seed.substr(0, 31))), false},
      {"seed not base64", replaced(seed, "!!!!" + seed.substr(4)), false},
      {"other algorithm", replaced("\"Ed25519\"", "\"ed25519\""), false},
      {"key id missing", replaced("\"key_id\"", "\"key_identifier\""), false},
      {"not JSON", good.substr(0, good.size() / 2), false},
      {"an array", "[" + good + "]", false},
  };
  for (const keyFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is overwritten in every round, so each case loads just its own text.
    const std::string path = dir / "key.json";
    writeText(path, c.text);
    auto loaded = signer::loadKeyFile(path);
    EXPECT_EQ(static_cast<bool>(loaded), c.accepted) << loaded.err.message;
    if (loaded) {
      EXPECT_EQ(loaded.value.Public.PublicKey, key.value.Public.PublicKey);
      EXPECT_EQ(loaded.value.Public.KeyID, key.value.Public.KeyID);
      EXPECT_EQ(loaded.value.Public.Fingerprint, key.value.Public.Fingerprint);
    }
    // A key file must be refused by `sign` just the same.
    writeText(dir / "m.json", "{}");
    // `{}` is enough as a manifest because `sign` works on bytes and asks only that the file is
    // not empty.
    const run signedRun = signerRun({"sign", path, dir / "m.json", dir / "m.json.sig"});
    EXPECT_EQ(signedRun.status, c.accepted ? 0 : 1) << signedRun.err;
  }
}

TEST(UpdateSigner, BadCommandLinesAndFailuresGiveTheirStatus) {
  scratchDirectory dir;
  const std::string keyFile = dir / "key.json";
  const std::string files = dir / "files";
  makeLauncherFiles(files);
  ASSERT_EQ(signerRun({"keygen", keyFile}).status, 0);
  // Kept so that the end of the test can show that the refused second `keygen` left the file
  // alone.
  const std::string keyText = readText(keyFile);
  auto key = signer::loadKeyFile(keyFile);
  ASSERT_TRUE(key);
  const std::string publicKey = key.value.Public.PublicKey;
  writeText(dir / "m.json", "{}");
  // Makes the valid signature that the `verify` rows rely on; the one successful row would fail
  // without it.
  ASSERT_EQ(signerRun({"sign", keyFile, dir / "m.json", dir / "m.json.sig"}).status, 0);
  const std::string out = dir / "out.json";

  // Status 2 stands for a command line that cannot be used and status 1 for work that failed. An
  // empty `errorStart` matches any text, since an empty prefix is found at position 0.
  struct commandCase {
    std::vector<std::string> arguments;
    int status;
    std::string errorStart;  // what standard error must begin with
  };
  // The sequence rows lie just outside the range 1 to 2147483647 or carry trailing letters. Two of
  // the bad public keys are 44 characters long like a good one: 40 real characters plus "====",
  // and 31 bytes encoded. Counting characters would not catch them.
  const std::vector<commandCase> cases = {
      {{}, 2, "usage:"},
      {{"bogus"}, 2, "update_signer: unknown command"},
      {{"keygen"}, 2, "usage:"},
      {{"keygen", dir / "a", dir / "b"}, 2, "usage:"},
      {{"sign", keyFile, dir / "m.json"}, 2, "usage:"},
      {{"verify", publicKey}, 2, "usage:"},
      {{"manifest", "1.0", "1", files}, 2, "usage:"},
      {{"manifest", "1.0", "0", files, out}, 2, "update_signer: sequence"},
      {{"manifest", "1.0", "-1", files, out}, 2, "update_signer: sequence"},
      {{"manifest", "1.0", "2147483648", files, out}, 2, "update_signer: sequence"},
      {{"manifest", "1.0", "1x", files, out}, 2, "update_signer: sequence"},
      {{"manifest", "--key-id", "0123456789ABCDEF", "1.0", "1", files, out}, 2, "update_signer: --key-id"},
      {{"manifest", "--key-id", "0123456789abcde", "1.0", "1", files, out}, 2, "update_signer: --key-id"},
      {{"manifest", "--key-id", "0123456789abcdef", "--key-file", keyFile, "1.0", "1", files, out}, 2,
       "update_signer: give at most one"},
      {{"manifest", "--key-name", "x", "1.0", "1", files, out}, 2, "usage:"},
      {{"keygen", keyFile}, 1, "update_signer: refusing to overwrite existing file"},
      {{"sign", dir / "no_such_key.json", dir / "m.json", dir / "s"}, 1, "update_signer: "},
      {{"sign", keyFile, dir / "no_such_manifest.json", dir / "s"}, 1, "update_signer: "},
      {{"verify", "short", dir / "m.json", dir / "m.json.sig"}, 1, "update_signer: unusable public key"},
      {{"verify", publicKey.substr(0, 40) + "====", dir / "m.json", dir / "m.json.sig"}, 1,
       "update_signer: unusable public key"},
      {{"verify", encodeBase64(std::string(31, 'k')), dir / "m.json", dir / "m.json.sig"}, 1,
       "update_signer: unusable public key"},
      {{"verify", publicKey, dir / "m.json", dir / "no_such.sig"}, 1, "update_signer: "},
      {{"verify", publicKey, dir / "m.json", dir / "m.json.sig"}, 0, ""},
      {{"manifest", " \t", "1", files, out}, 2, "update_signer: release must not be blank"},
      {{"manifest", "1.0", "1", dir / "no_such_dir", out}, 1, "update_signer: "},
      {{"manifest", "--key-file", dir / "no_such_key.json", "1.0", "1", files, out}, 1, "update_signer: "},
  };
  for (const commandCase& c : cases) {
    std::string shown;
    for (const std::string& word : c.arguments) shown += " [" + word + "]";
    SCOPED_TRACE("update_signer" + shown);
    const run r = signerRun(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.errorStart, 0), 0u) << r.err;
    // A failing command must leave standard output empty, so a script that captures it never picks
    // up half a result.
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  // These two checks come after the loop because they cover all rows together: every `manifest`
  // row that names `out` is one that must fail.
  EXPECT_EQ(readText(keyFile), keyText) << "an existing key file must stay as it was";
  EXPECT_FALSE(fileExists(out)) << "a refused manifest command must write nothing";
}

TEST(UpdateSigner, KeygenWritesAnOwnerOnlyKeyFileAndPrintsNoSecret) {
  scratchDirectory dir;
  const std::string keyFile = dir / "key.json";
  const run keygen = signerRun({"keygen", keyFile});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  auto key = signer::loadKeyFile(keyFile);
  ASSERT_TRUE(key) << key.err.message;
  // Whole-text equality means `keygen` prints the three definitions and nothing more. The next
  // check then looks for the seed in the base64 form the key file uses.
  EXPECT_EQ(keygen.out, signer::trustedKeyDefinitions(key.value.Public));
  EXPECT_EQ(keygen.out.find(encodeBase64(key.value.Seed)), std::string::npos);
  // The key was loaded from this file, so writing it out again must give the same bytes: nothing
  // is lost or reordered between writing and reading.
  EXPECT_EQ(readText(keyFile), signer::keyFileText(key.value));
#ifndef _WIN32
  // The word `struct` is needed because POSIX also has a function named `stat`.
  struct stat status {};
  ASSERT_EQ(::stat(keyFile.c_str(), &status), 0);
  // The mask keeps the nine permission bits and drops the file type. 0600 is read and write for
  // the owner and nothing for group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
}

// The development key in the repository signs for every build that trusts it.
TEST(UpdateSigner, DevelopmentKeyFileSignsForTheBuiltInKey) {
  const std::string keyFile = platform::joinPath({programDirectory(), "development_private_key.TESTS_AND_DEMO_ONLY.json"});
  auto key = signer::loadKeyFile(keyFile);
  ASSERT_TRUE(key) << key.err.message;
  // Comes after the load, so the key file is still checked for agreement in builds that trust
  // another key; only the comparison and the signing are skipped.
  if (key.value.Public.PublicKey != builtInKey().PublicKey) GTEST_SKIP() << "this build trusts another key";
  EXPECT_EQ(key.value.Public.KeyID, builtInKey().KeyID);
  EXPECT_EQ(key.value.Public.Fingerprint, builtInKey().Fingerprint);

  scratchDirectory dir;
  const std::string files = dir / "files";
  makeLauncherFiles(files);
  // No key option is given, so the manifest names the built-in key, the one the signature below
  // has to match.
  ASSERT_EQ(signerRun({"manifest", "demo", "3", files, dir / "manifest.json"}).status, 0);
  ASSERT_EQ(signerRun({"sign", keyFile, dir / "manifest.json", dir / "manifest.json.sig"}).status, 0);
  // Unlike the `verify` command, this call passes no key of its own.
  error rejected = verifySignature(readText(dir / "manifest.json"), readText(dir / "manifest.json.sig"));
  EXPECT_FALSE(rejected) << rejected.message;
}

}  // namespace
}  // namespace updater::tools_test
