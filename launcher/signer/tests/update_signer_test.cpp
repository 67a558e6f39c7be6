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
#include "update_signer/key_file.h"
#include "update_signer/key_material.h"
#include "update_signer/manifest_writer.h"
#include "update_signer/signature_writer.h"
#include "scratch.h"
#include "signer_run.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace updater::tools_test {
namespace {

// A newline ends a line and is not kept, so a text that ends in one gives no extra empty entry:
// "a\nb\n" gives two lines. Empty lines inside the text are kept, which lets callers count the
// printed lines and index them by position.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) found.push_back(line);
  return found;
}

// A public-key file's text: the key file that `keyFile` holds without its private seed.
std::string publicKeyText(const std::string& keyFile) {
  // The cut is made on the raw text, at the comma before the seed, so it holds as long as the seed
  // is the last field and is indented by two blanks. What is cut off includes the closing brace,
  // which is put back with its line ends. The result is thus an independent byte-for-byte
  // expectation for what the public-key command writes.
  const std::string text = readText(keyFile);
  const std::size_t seed = text.find(",\n  \"private_seed\"");
  EXPECT_NE(seed, std::string::npos) << text;
  return text.substr(0, seed) + "\n}\n";
}

// An empty text counts as a failure, because a search for a foreign character finds none in it and
// would otherwise let a missing id or fingerprint pass as good hex.
bool allOf(std::string_view text, std::string_view alphabet) {
  return !text.empty() && text.find_first_not_of(alphabet) == std::string_view::npos;
}

// Capitals are left out on purpose of the check: an id or fingerprint printed with A to F fails
// allOf.
constexpr std::string_view kLowerHex = "0123456789abcdef";

// The four launcher files, each with contents of its own and a size of its own.
void makeLauncherFiles(const std::string& directory) {
  // An error object is true when something went wrong, hence ASSERT_FALSE. A failed ASSERT leaves
  // this helper but not the test that called it, and it can stand here because the function
  // returns void.
  error made = platform::makeDirectories(directory, 0755);
  ASSERT_FALSE(made) << made.message;
  // The padding grows by 1000 bytes per file, so the first has none and the second has 1000 more
  // characters. Sizes and digests therefore differ between files, and a manifest that gave one
  // file's size or digest to another would not match.
  for (std::size_t i = 0; i < requiredTargets.size(); ++i) {
    const std::string name(requiredTargets[i]);
    writeText(platform::joinPath({directory, name}), "contents of " + name + std::string(i * 1000, 'x'));
  }
}

// The public key printed by keygen, after checking the form of what it prints: a line of
// advice, the three definitions of a primary key, a line of advice and the same key as one
// entry of UPDATER_ADDITIONAL_TRUSTED_KEYS.
std::string publicKeyFromKeygen(const run& keygen) {
  // This is a copy of the output, so dropping a line from it below leaves the caller's run
  // untouched. The checks are EXPECTs because a function that returns a string cannot use ASSERT;
  // a wrong line count therefore returns an empty key before any index is used.
  std::vector<std::string> printed = lines(keygen.out);
  EXPECT_EQ(printed.size(), 6u) << keygen.out;
  if (printed.size() != 6) return {};
  // rfind with position 0 can match at the very start only, so it serves as a "begins with" test
  // throughout these tests: 0 means the text begins so, npos means it does not.
  EXPECT_EQ(printed[0].rfind("-D", 0), std::string::npos) << "advice first: " << printed[0];
  EXPECT_EQ(printed[4].rfind("-D", 0), std::string::npos) << "advice before the entry: " << printed[4];
  // The entry is taken before the advice line is erased. After the erase every index moves down by
  // one, so the three definitions are found at 0, 1 and 2.
  const std::string entry = printed[5];
  printed.erase(printed.begin());
  const std::string idPrefix = "-DUPDATER_TRUSTED_KEY_ID=";
  const std::string keyPrefix = "-DUPDATER_TRUSTED_PUBLIC_KEY=";
  const std::string fingerprintPrefix = "-DUPDATER_TRUSTED_KEY_FINGERPRINT=";
  EXPECT_EQ(printed[0].rfind(idPrefix, 0), 0u);
  EXPECT_EQ(printed[1].rfind(keyPrefix, 0), 0u);
  EXPECT_EQ(printed[2].rfind(fingerprintPrefix, 0), 0u);
  const std::string id = printed[0].substr(idPrefix.size());
  const std::string key = printed[1].substr(keyPrefix.size());
  const std::string fingerprint = printed[2].substr(fingerprintPrefix.size());
  EXPECT_EQ(id.size(), 16u);
  EXPECT_TRUE(allOf(id, kLowerHex));
  // 32 bytes make ten groups of three and a rest of two: 40 characters for the groups and 4 for
  // the padded rest, 44 in all.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_TRUE(allOf(fingerprint, kLowerHex));
  auto bytes = decodeBase64(key);
  EXPECT_TRUE(bytes && bytes.value.size() == 32);
  // The fingerprint is the SHA-256 of the 32 decoded key bytes, not of their base64 text. Its 32
  // bytes make 64 hex digits, and the key id is the first 16 of them, so both can be worked out
  // again from the public key alone.
  EXPECT_EQ(fingerprint, crypto::lowerHexDigits(crypto::sha256(bytes.value)));
  EXPECT_EQ(id, fingerprint.substr(0, 16));
  // The additional-key entry packs the same three values into one definition, in the order id,
  // public key, fingerprint, with colons between them. Comparing the whole line also shows that
  // nothing follows the fingerprint.
  EXPECT_EQ(entry, "-DUPDATER_ADDITIONAL_TRUSTED_KEYS=" + id + ":" + key + ":" + fingerprint);
  return key;
}

// The signature is decoded, one bit of its eleventh byte is flipped, and it is encoded again. The
// document so keeps its form, its length and valid base64, and differs in the signature's value
// alone. The field is searched without a blank after the colon, as the signature document is
// written; the manifest has a blank there.
std::string flipSignatureBit(const std::string& document) {
  const std::string field = "\"signature\":\"";
  const std::size_t start = document.find(field) + field.size();
  const std::size_t end = document.find('"', start);
  auto raw = decodeBase64(document.substr(start, end - start));
  EXPECT_TRUE(raw);
  raw.value[10] = static_cast<char>(raw.value[10] ^ 0x01);
  return document.substr(0, start) + encodeBase64(raw.value) + document.substr(end);
}

// Each case gets a new manifest and signature made with the same key, changes their bytes in
// memory, writes them back and verifies them with the base64 public key that keygen printed. The
// first case changes nothing and shows that the round trip itself does no harm; each later one
// must end in a rejected signature.
TEST(UpdateSigner, SignedManifestVerifiesAndAnyChangeIsRejected) {
  struct tamperCase {
    // The change edits both texts in place through references, so a case that touches one of them
    // leaves the other as the signer wrote it.
    const char* name;
    // Changes the manifest or the signature document; `otherKey` is a second key file.
    std::function<void(std::string& manifest, std::string& signature, const std::string& otherKey)> change;
    int verifyStatus;
  };
  const std::vector<tamperCase> cases = {
      {"untouched", [](std::string&, std::string&, const std::string&) {}, 0},
      {"manifest byte changed",
       [](std::string& m, std::string&, const std::string&) {
         // An XOR with a value other than zero always gives a different byte, whatever stands in
         // the middle of the manifest, and the length stays the same. In a letter it swaps the
         // case: 'a' (0x61) becomes 'A' (0x41).
         m[m.size() / 2] = static_cast<char>(m[m.size() / 2] ^ 0x20);
       },
       1},
      {"manifest line end made CRLF",
       [](std::string& m, std::string&, const std::string&) { m.replace(m.find('\n'), 1, "\r\n"); }, 1},
      {"manifest trailing blank added", [](std::string& m, std::string&, const std::string&) { m += " "; }, 1},
      {"manifest sequence raised",
       [](std::string& m, std::string&, const std::string&) {
         // The searched text is 13 characters long: 10 for the quoted name, then the colon, the
         // blank and the digit. The 7 is the sequence given to the manifest command below. The
         // edited manifest is still well formed, so its signature is what gives the change away.
         m.replace(m.find("\"sequence\": 7"), 13, "\"sequence\": 8");
       },
       1},
      {"signature bit flipped", [](std::string&, std::string& s, const std::string&) { s = flipSignatureBit(s); }, 1},
      {"signature key_id changed",
       [](std::string&, std::string& s, const std::string&) {
         // The 10 skips the field's name, colon and opening quote, which leads to the first digit
         // of the id. The 16 characters put there match the id's length, so the document keeps its
         // form and the signature bytes stay as they were.
         const std::size_t at = s.find("\"key_id\":\"") + 10;
         s.replace(at, 16, "0123456789abcdef");
       },
       1},
      {"signed with another key",
       [](std::string& m, std::string& s, const std::string& otherKey) {
         // The manifest stays untouched and receives a genuine signature, made by a key the
         // verifier was not given. A failed ASSERT in here leaves the lambda only; the texts then
         // go on unchanged into the verification.
         auto key = signer::loadKeyFile(otherKey);
         ASSERT_TRUE(key) << key.err.message;
         auto document = signer::signatureDocument(key.value, m);
         ASSERT_TRUE(document) << document.err.message;
         s = document.value;
       },
       1},
  };

  // The keys are made once: gathering strong randomness is slow where the system's
  // entropy sources are emulated (wine).
  scratchDir keys;
  const std::string keyFile = keys / "signing_key.json";
  const std::string otherKeyFile = keys / "other_key.json";
  const run keygen = signerRun({"keygen", keyFile});
  ASSERT_EQ(keygen.status, signer::kExitOk) << keygen.err;
  EXPECT_EQ(keygen.err, "");
  // Verification uses the key as keygen printed it, not as the key file holds it, so the test also
  // shows that the printed text is a usable argument.
  const std::string publicKey = publicKeyFromKeygen(keygen);
  ASSERT_EQ(signerRun({"keygen", otherKeyFile}).status, signer::kExitOk);

  // A new folder per case keeps the changed files of one case from the next, and it lets the
  // manifest and sign commands run without --force, since their outputs do not exist yet.
  for (const tamperCase& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    const std::string files = dir / "files";
    const std::string manifestFile = dir / "manifest.json";
    const std::string signatureFile = dir / "manifest.json.sig";
    makeLauncherFiles(files);

    const run made = signerRun({"manifest", "--key-file", keyFile, "1.4.0", "7", files, manifestFile});
    ASSERT_EQ(made.status, signer::kExitOk) << made.err;
    // The check stops after "key ", so the id that follows is not compared here; the sign
    // command's message below is compared in full, id included.
    EXPECT_EQ(made.out.rfind("wrote " + manifestFile + ": release 1.4.0, sequence 7, key ", 0), 0u) << made.out;
    const run signedRun = signerRun({"sign", keyFile, manifestFile, signatureFile});
    ASSERT_EQ(signedRun.status, signer::kExitOk) << signedRun.err;
    EXPECT_EQ(signedRun.out, "wrote " + signatureFile + ": Ed25519 signature of " + manifestFile + " by key " +
                                 lines(keygen.out)[1].substr(std::string("-DUPDATER_TRUSTED_KEY_ID=").size()) + "\n");

    std::string manifestBytes = readText(manifestFile);
    std::string signatureBytes = readText(signatureFile);
    ASSERT_EQ(signatureBytes.back(), '\n');
    // The first line end must also be the last character, which proves that the document is one
    // line with exactly one newline.
    ASSERT_EQ(signatureBytes.find('\n'), signatureBytes.size() - 1) << "one line: " << signatureBytes;
    c.change(manifestBytes, signatureBytes, otherKeyFile);
    writeText(manifestFile, manifestBytes);
    writeText(signatureFile, signatureBytes);

    const run verified = signerRun({"verify", publicKey, manifestFile, signatureFile});
    EXPECT_EQ(verified.status, c.verifyStatus) << verified.err;
    if (c.verifyStatus == 0) {
      EXPECT_EQ(verified.out, "signature OK\n");
      EXPECT_EQ(verified.err, "");
    } else {
      EXPECT_EQ(verified.out, "");
      EXPECT_EQ(verified.err.rfind("signature rejected: ", 0), 0u) << verified.err;
    }
  }
}

// public-key writes what verify and a build need and nothing secret: the key file
// without its seed, from a private key file or from a public-key file alike.
TEST(UpdateSigner, PublicKeyWritesThePublicHalfOfAKeyFile) {
  // The test makes a private key, signs a manifest with it, and then goes on with the public half
  // alone: its bytes are compared, it verifies the signature, and it serves as input to public-key
  // itself. The overwrite rules come last, when there are files to lose.
  scratchDir dir;
  const std::string keyFile = dir / "key.json";
  const std::string files = dir / "files";
  ASSERT_EQ(signerRun({"keygen", keyFile}).status, signer::kExitOk);
  auto key = signer::loadKeyFile(keyFile);
  ASSERT_TRUE(key) << key.err.message;
  makeLauncherFiles(files);
  ASSERT_EQ(signerRun({"manifest", "--key-file", keyFile, "1.0", "1", files, dir / "m.json"}).status, signer::kExitOk);
  ASSERT_EQ(signerRun({"sign", keyFile, dir / "m.json", dir / "m.json.sig"}).status, signer::kExitOk);

  // The folder "public" does not exist at this point, so the command has to make it before it can
  // write the file.
  const std::string publicFile = platform::joinPath({dir / "public", "key.public.json"});
  const run written = signerRun({"public-key", keyFile, publicFile});
  ASSERT_EQ(written.status, signer::kExitOk) << written.err;
  // The expected text is cut from the private key file as text, so the two files must agree in
  // field order, indentation and line ends, not just in their values.
  EXPECT_EQ(readText(publicFile), publicKeyText(keyFile));
  EXPECT_EQ(readText(publicFile).find("private_seed"), std::string::npos);
  EXPECT_EQ(lines(written.out).at(0), "wrote " + publicFile + ": the public half of key " + key.value.Public.KeyID);
  EXPECT_NE(written.out.find("-DUPDATER_TRUSTED_PUBLIC_KEY=" + key.value.Public.PublicKey + "\n"), std::string::npos)
      << written.out;
  EXPECT_NE(written.out.find("-DUPDATER_ADDITIONAL_TRUSTED_KEYS=" + signer::additionalKeyEntry(key.value.Public)),
            std::string::npos)
      << written.out;
  // Checking a signature needs no seed, so the public file is enough where a key file is asked
  // for.
  const run verified = signerRun({"verify", "--key-file", publicFile, dir / "m.json", dir / "m.json.sig"});
  EXPECT_EQ(verified.status, signer::kExitOk) << verified.err;

  // From the public file again: the same bytes; an existing output only with --force.
  const std::string again = dir / "again.json";
  ASSERT_EQ(signerRun({"public-key", publicFile, again}).status, signer::kExitOk);
  EXPECT_EQ(readText(again), readText(publicFile));
  // The output exists since the run before and would even receive the same bytes, yet without
  // --force it is refused. The refusal counts as a failure, not as a usage error.
  const run refused = signerRun({"public-key", keyFile, again});
  EXPECT_EQ(refused.status, signer::kExitFailed);
  EXPECT_EQ(refused.err.rfind("update_signer: refusing to overwrite existing file", 0), 0u) << refused.err;
  EXPECT_EQ(signerRun({"public-key", "--force", keyFile, again}).status, signer::kExitOk);
  // Never over the key file it reads, nor over any private key file.
  EXPECT_EQ(signerRun({"public-key", "--force", keyFile, keyFile}).status, signer::kExitFailed);
  // The seed is still there, so the forced run did not replace the private key file by its public
  // half.
  EXPECT_EQ(readText(keyFile).find("private_seed") != std::string::npos, true);
  // A missing output argument is a mistake in the command line and gives the usage status. The
  // next check has a complete command line with a manifest in the key's place, which gives the
  // failure status instead.
  EXPECT_EQ(signerRun({"public-key", keyFile}).status, signer::kExitUsage);
  EXPECT_EQ(signerRun({"public-key", dir / "m.json", dir / "x.json"}).status, signer::kExitFailed);
}

TEST(UpdateSigner, ManifestHasTheUpdatersLayout) {
  scratchDir dir;
  const std::string files = dir / "files";
  const std::string manifestFile = dir / "manifest.json";
  makeLauncherFiles(files);
  // The quote and the backslash must be escaped in JSON, while the beta is two bytes of UTF-8 that
  // may stand as they are. The name so tests both ways through the writer and back through the
  // parser.
  const std::string release = "2.0 \"\xCE\xB2\" \\ build";  // a quote, a Greek beta and a backslash

  // With --key-id a manifest can be made without any key file at hand. The sequence is the largest
  // signed 32-bit number, which must be accepted; one more is refused in the test of bad command
  // lines.
  const run made = signerRun({"manifest", "--key-id", "0123456789abcdef", release, "2147483647", files, manifestFile});
  ASSERT_EQ(made.status, signer::kExitOk) << made.err;

  const std::string text = readText(manifestFile);
  // The head is compared as raw text because other tests edit manifests by searching for such
  // text, blank after the colon included. A change of layout in the writer would leave those
  // searches without a match.
  EXPECT_EQ(text.rfind("{\n  \"manifest_version\": 1,\n  \"sequence\": 2147483647,\n", 0), 0u) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\"2.0 \\\"\xCE\xB2\\\" \\\\ build\""), std::string::npos) << text;

  // From here on the updater's own parser reads the text, so the values are checked as an updater
  // sees them and not as the writer meant them.
  auto parsed = parseManifest(text);
  ASSERT_TRUE(parsed) << parsed.err.message;
  const manifest& m = parsed.value;
  EXPECT_EQ(m.ManifestVersion, 1);
  EXPECT_EQ(m.Sequence, 2147483647);
  EXPECT_EQ(m.Release, release);
  EXPECT_EQ(m.Security.HashAlgorithm, "SHA-256");
  EXPECT_EQ(m.Security.SignatureAlgorithm, "Ed25519");
  EXPECT_EQ(m.Security.KeyID, "0123456789abcdef");
  ASSERT_EQ(m.Files.size(), requiredTargets.size());
  // Entry i must describe required target i, so the order of the entries is part of the check. The
  // digest and the size are worked out again from the file on disk, and the different paddings
  // make a mix-up between two files visible.
  for (std::size_t i = 0; i < requiredTargets.size(); ++i) {
    const std::string name(requiredTargets[i]);
    const std::string contents = readText(platform::joinPath({files, name}));
    const updateFile& entry = m.Files[i];
    // The id is the file name without its last four characters: qel_vyn_launcher.exe becomes
    // qel_vyn_launcher.
    EXPECT_EQ(entry.ID, name.substr(0, name.size() - 4));
    EXPECT_TRUE(entry.Enabled);
    EXPECT_EQ(entry.Source, "files/" + name);
    EXPECT_EQ(entry.Target, name);
    EXPECT_EQ(entry.SHA256, crypto::lowerHexDigits(crypto::sha256(contents)));
    EXPECT_EQ(entry.Size, static_cast<std::int64_t>(contents.size()));
  }
  // Only the key id is filled in, with the id the manifest was made for. That is enough for the
  // updater's validation to accept this manifest; the public key itself plays no part here.
  trustedKeyMaterial key;
  key.KeyID = "0123456789abcdef";
  error refused = validateManifest(m, key);
  EXPECT_FALSE(refused) << refused.message;
}

// A key file holds values that follow from each other: the seed gives the public key, and the
// public key gives the key id. Each case replaces one part and leaves the others, so the parts no
// longer agree or the file no longer has the right form, and both the loader and the sign command
// must refuse it.
TEST(UpdateSigner, KeyFileIsRefusedUnlessItsPartsAgree) {
  scratchDir dir;
  auto key = signer::generateSigningKey();
  ASSERT_TRUE(key) << key.err.message;
  auto other = signer::generateSigningKey();
  ASSERT_TRUE(other) << other.err.message;
  const std::string good = signer::keyFileText(key.value);
  const std::string seed = encodeBase64(key.value.Seed);
  // Each call edits a copy and leaves the good text as it is for the next case. The searched text
  // must occur in it: a search that finds nothing makes replace throw std::out_of_range.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // An id made of digits alone has no capitals, and the edit would then leave a good key file that
  // is rightly accepted. For that chance the case below uses a text that is no JSON at all, so the
  // case is a refusal whatever key was drawn.
  std::string upperId = key.value.Public.KeyID;
  for (char& c : upperId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::string files = dir / "files";
  makeLauncherFiles(files);
  // The manifest carries the id of this key, so sign has no reason to object to the manifest, and
  // its status depends on the key file alone.
  const run made = signerRun({"manifest", "--key-id", key.value.Public.KeyID, "1.0", "1", files, dir / "m.json"});
  ASSERT_EQ(made.status, signer::kExitOk) << made.err;

  struct keyFileCase {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The seed cases go from a well-formed but foreign seed, over one that decodes to 31 bytes
  // instead of 32, to one whose first four characters are outside the base64 alphabet. The
  // algorithm's name is compared with its case, so "ed25519" is refused. The half text and the
  // array around a good object test the outer form.
  const std::vector<keyFileCase> cases = {
      {"as written", good, true},
      {"public key of another key", replaced(key.value.Public.PublicKey, other.value.Public.PublicKey), false},
      {"key id of another key", replaced(key.value.Public.KeyID, other.value.Public.KeyID), false},
      {"key id in capitals", upperId == key.value.Public.KeyID ? "not json" : replaced(key.value.Public.KeyID, upperId),
       false},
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
    const run signedRun = signerRun({"sign", "--force", path, dir / "m.json", dir / "m.json.sig"});
    // The signature is written with --force because the accepted first case leaves one in place.
    // Without it the later cases would fail on the existing output, whatever the state of their
    // key file.
    EXPECT_EQ(signedRun.status, c.accepted ? 0 : 1) << signedRun.err;
  }
}

// The rows share one set of files. This works because the rows that succeed are verify commands,
// which write nothing here, and the others are refused, so no row depends on the one before. What
// must not have changed or appeared is checked once after the loop.
TEST(UpdateSigner, BadCommandLinesAndFailuresGiveTheirStatus) {
  scratchDir dir;
  const std::string keyFile = dir / "key.json";
  const std::string files = dir / "files";
  makeLauncherFiles(files);
  ASSERT_EQ(signerRun({"keygen", keyFile}).status, signer::kExitOk);
  // Kept for a comparison after all rows have run, since one of them asks keygen to write onto
  // this very file.
  const std::string keyText = readText(keyFile);
  auto key = signer::loadKeyFile(keyFile);
  ASSERT_TRUE(key);
  const std::string publicKey = key.value.Public.PublicKey;
  ASSERT_EQ(signerRun({"manifest", "--key-file", keyFile, "1.0", "1", files, dir / "m.json"}).status, signer::kExitOk);
  ASSERT_EQ(signerRun({"sign", keyFile, dir / "m.json", dir / "m.json.sig"}).status, signer::kExitOk);
  const std::string out = dir / "out.json";

  struct commandCase {
    std::vector<std::string> arguments;
    int status;
    std::string errorStart;  // what standard error must begin with
  };
  // The sequences stand at the edges of the range: 0 and -1 lie below it, 2147483648 is one above
  // the largest signed 32-bit number, and "1x" has a digit but does not end with it. The key ids
  // fail by their capitals and by having 15 digits instead of 16. The unusable public keys are too
  // short, end in a group of padding only, or are good base64 of 31 bytes.
  const std::vector<commandCase> cases = {
      {{}, signer::kExitUsage, "usage:"},
      {{"bogus"}, signer::kExitUsage, "update_signer: unknown command"},
      {{"keygen"}, signer::kExitUsage, "usage:"},
      {{"keygen", dir / "a", dir / "b"}, signer::kExitUsage, "usage:"},
      {{"sign", keyFile, dir / "m.json"}, signer::kExitUsage, "usage:"},
      {{"verify", publicKey}, signer::kExitUsage, "usage:"},
      {{"manifest", "1.0", "1", files}, signer::kExitUsage, "usage:"},
      {{"manifest", "1.0", "0", files, out}, signer::kExitUsage, "update_signer: sequence"},
      {{"manifest", "1.0", "-1", files, out}, signer::kExitUsage, "update_signer: sequence"},
      {{"manifest", "1.0", "2147483648", files, out}, signer::kExitUsage, "update_signer: sequence"},
      {{"manifest", "1.0", "1x", files, out}, signer::kExitUsage, "update_signer: sequence"},
      {{"manifest", "--key-id", "0123456789ABCDEF", "1.0", "1", files, out},
       signer::kExitUsage,
       "update_signer: --key-id"},
      {{"manifest", "--key-id", "0123456789abcde", "1.0", "1", files, out},
       signer::kExitUsage,
       "update_signer: --key-id"},
      {{"manifest", "--key-id", "0123456789abcdef", "--key-file", keyFile, "1.0", "1", files, out},
       signer::kExitUsage,
       "update_signer: give at most one"},
      {{"manifest", "--key-name", "x", "1.0", "1", files, out},
       signer::kExitUsage,
       "update_signer: unknown option \"--key-name\""},
      {{"sign", "--force=yes", keyFile, dir / "m.json", dir / "s"},
       signer::kExitUsage,
       "update_signer: unknown option"},
      {{"verify", "--force", publicKey, dir / "m.json", dir / "m.json.sig"},
       signer::kExitUsage,
       "update_signer: unknown option"},
      {{"verify", "--key-id", key.value.Public.KeyID, dir / "m.json", dir / "m.json.sig"},
       signer::kExitUsage,
       "update_signer: unknown option"},
      {{"verify", "--key-file", keyFile, publicKey, dir / "m.json", dir / "m.json.sig"}, signer::kExitUsage, "usage:"},
      {{"verify", "--key-file", keyFile, dir / "m.json"}, signer::kExitUsage, "usage:"},
      {{"verify", "--key-file"}, signer::kExitUsage, "update_signer: --key-file needs a value"},
      {{"verify", "--key-file", dir / "no_such_key.json", dir / "m.json", dir / "m.json.sig"},
       signer::kExitFailed,
       "update_signer: "},
      {{"verify", "--key-file", keyFile, dir / "m.json", dir / "m.json.sig"}, signer::kExitOk, ""},
      {{"manifest", "--key-id"}, signer::kExitUsage, "update_signer: --key-id needs a value"},
      {{"keygen", keyFile}, signer::kExitFailed, "update_signer: refusing to overwrite existing file"},
      {{"sign", dir / "no_such_key.json", dir / "m.json", dir / "s"}, signer::kExitFailed, "update_signer: "},
      {{"sign", keyFile, dir / "no_such_manifest.json", dir / "s"}, signer::kExitFailed, "update_signer: "},
      {{"verify", "short", dir / "m.json", dir / "m.json.sig"},
       signer::kExitFailed,
       "update_signer: unusable public key"},
      {{"verify", publicKey.substr(0, 40) + "====", dir / "m.json", dir / "m.json.sig"},
       signer::kExitFailed,
       "update_signer: unusable public key"},
      {{"verify", encodeBase64(std::string(31, 'k')), dir / "m.json", dir / "m.json.sig"},
       signer::kExitFailed,
       "update_signer: unusable public key"},
      {{"verify", publicKey, dir / "m.json", dir / "no_such.sig"}, signer::kExitFailed, "update_signer: "},
      {{"verify", publicKey, dir / "m.json", dir / "m.json.sig"}, signer::kExitOk, ""},
      {{"manifest", " \t", "1", files, out}, signer::kExitUsage, "update_signer: release must not be blank"},
      {{"manifest", "1.0", "1", dir / "no_such_dir", out}, signer::kExitFailed, "update_signer: "},
      {{"manifest", "--key-file", dir / "no_such_key.json", "1.0", "1", files, out},
       signer::kExitFailed,
       "update_signer: "},
  };
  for (const commandCase& c : cases) {
    // The brackets show where each word begins and ends, so an argument with blanks, such as the
    // release " \t", can be told from two arguments in a failure's trace.
    std::string shown;
    for (const std::string& word : c.arguments) shown += " [" + word + "]";
    SCOPED_TRACE("update_signer" + shown);
    const run r = signerRun(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty start matches any text, so the rows that succeed make no demand on standard error
    // here.
    EXPECT_EQ(r.err.rfind(c.errorStart, 0), 0u) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  // Both checks cover all rows at once: the key file was named as an output by a refused keygen,
  // and the output file was named by the refused manifest commands.
  EXPECT_EQ(readText(keyFile), keyText) << "an existing key file must stay as it was";
  EXPECT_FALSE(fileExists(out)) << "a refused manifest command must write nothing";
}

TEST(UpdateSigner, KeygenWritesAnOwnerOnlyKeyFileAndPrintsNoSecret) {
#ifndef _WIN32
  // The mask leaves the nine permission bits and drops the file type, so a folder and a file can
  // both be compared with a plain octal mode.
  auto modeOf = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
  };
#endif
  scratchDir dir;
  // An existing folder keeps its mode; the missing ones below it are made owner-only.
  const std::string shared = dir / "shared";
  ASSERT_FALSE(platform::makeDirectories(shared, 0755));
#ifndef _WIN32
  // The mode is read back instead of being taken as 0755, because the process's umask may have
  // removed some of the bits asked for.
  const auto sharedMode = modeOf(shared);
#endif
  // Two levels are missing below the shared folder, so the checks at the end can show that each
  // new folder is owner-only and not just the innermost one.
  const std::string keyFile = platform::joinPath({shared, "keys", "signing", "key.json"});
  const run keygen = signerRun({"keygen", keyFile});
  ASSERT_EQ(keygen.status, signer::kExitOk) << keygen.err;
  EXPECT_EQ(keygen.err, "");
  auto key = signer::loadKeyFile(keyFile);
  ASSERT_TRUE(key) << key.err.message;
  const std::string definitions = signer::trustedKeyDefinitions(key.value.Public);
  // The output is taken apart around the three definitions: what stands before them is the advice,
  // and the additional-key entry must end the output.
  const std::size_t at = keygen.out.find(definitions);
  ASSERT_NE(at, std::string::npos) << keygen.out;
  const std::string advice = keygen.out.substr(0, at);
  // The first newline is also the last character of the advice, so there is exactly one line
  // before the definitions.
  EXPECT_EQ(advice.find('\n'), advice.size() - 1) << "one line of advice: " << advice;
  const std::string entry = "-DUPDATER_ADDITIONAL_TRUSTED_KEYS=" + signer::additionalKeyEntry(key.value.Public) + "\n";
  EXPECT_EQ(keygen.out.substr(keygen.out.size() - entry.size()), entry) << keygen.out;
  EXPECT_NE(advice.find(keyFile), std::string::npos) << advice;
  // The key file holds the seed in base64, so the output is searched for the same form.
  EXPECT_EQ(keygen.out.find(encodeBase64(key.value.Seed)), std::string::npos);
  // Writing the loaded key again gives the same bytes, so loading loses nothing and the file is
  // exactly what keyFileText makes.
  EXPECT_EQ(readText(keyFile), signer::keyFileText(key.value));
#ifndef _WIN32
  // 0600 lets the owner read and write the file; 0700 lets the owner alone enter and list the new
  // folders. The folder that was there before must still have the mode read at the start.
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(platform::joinPath({shared, "keys"})), 0700u);
  EXPECT_EQ(modeOf(platform::joinPath({shared, "keys", "signing"})), 0700u);
  EXPECT_EQ(modeOf(shared), sharedMode);
#endif
}

// The development key in the repository signs for every build that trusts it.
TEST(UpdateSigner, DevelopmentKeyFileSignsForTheBuiltInKey) {
  const std::string keyFile =
      platform::joinPath({programDirectory(), "development_private_key.TESTS_AND_DEMO_ONLY.json"});
  // The key file is looked for in the folder of the test program, so the test needs it there.
  auto key = signer::loadKeyFile(keyFile);
  ASSERT_TRUE(key) << key.err.message;
  // A build can be made to trust another key, and then this key file has nothing to sign for. The
  // skip leaves the test at once, so the comparisons below run for the matching key only.
  if (key.value.Public.PublicKey != builtInKey().PublicKey) GTEST_SKIP() << "this build trusts another key";
  EXPECT_EQ(key.value.Public.KeyID, builtInKey().KeyID);
  EXPECT_EQ(key.value.Public.Fingerprint, builtInKey().Fingerprint);

  scratchDir dir;
  const std::string files = dir / "files";
  makeLauncherFiles(files);
  // Without --key-file or --key-id the manifest is made for the built-in key, which is why signing
  // it with the development key is accepted.
  ASSERT_EQ(signerRun({"manifest", "demo", "3", files, dir / "manifest.json"}).status, signer::kExitOk);
  ASSERT_EQ(signerRun({"sign", keyFile, dir / "manifest.json", dir / "manifest.json.sig"}).status, signer::kExitOk);
  // The result is an error object that is true when the signature is refused. The built-in key is
  // passed in directly, so this is the check of the updater itself and not the verify command.
  error rejected = verifySignature(readText(dir / "manifest.json"), readText(dir / "manifest.json.sig"), builtInKey());
  EXPECT_FALSE(rejected) << rejected.message;
}

// What a key holder has at hand: a release folder, two keys, a manifest made for the
// first key and, on request, its signature.
struct signerFixture {
  // Members are initialised in the order they are declared, and the paths below are built from
  // this folder, so it must stay first. It is also destroyed last.
  scratchDir dir;
  std::string files = dir / "files";
  std::string keyFile = dir / "key.json";
  std::string otherKeyFile = dir / "other_key.json";
  std::string manifestFile = dir / "manifest.json";
  std::string signatureFile = dir / "manifest.sig";
  // These are the public halves, for comparing ids and for the updater's own checks; the seeds
  // stay in the key files.
  trustedKeyMaterial key;
  trustedKeyMaterial otherKey;

  // A constructor cannot use ASSERT, which returns from the function, so a failed step is reported
  // and the rest still runs. Tests below search the manifest for sequence 31, so that number must
  // not change here without them.
  signerFixture() {
    makeLauncherFiles(files);
    EXPECT_EQ(signerRun({"keygen", keyFile}).status, signer::kExitOk);
    EXPECT_EQ(signerRun({"keygen", otherKeyFile}).status, signer::kExitOk);
    key = signer::loadKeyFile(keyFile).value.Public;
    otherKey = signer::loadKeyFile(otherKeyFile).value.Public;
    const run made = signerRun({"manifest", "--key-file", keyFile, "3.1.0", "31", files, manifestFile});
    EXPECT_EQ(made.status, signer::kExitOk) << made.err;
  }

  // The command runs without --force, so it succeeds only while the signature file does not exist:
  // call it at most once per fixture and before anything else is written to that path.
  void sign() {
    const run signedRun = signerRun({"sign", keyFile, manifestFile, signatureFile});
    EXPECT_EQ(signedRun.status, signer::kExitOk) << signedRun.err;
  }

  // Signs `text` with the fixture's key without the signer's checks, as a careless tool
  // would, and stores both files.
  void storeSigned(const std::string& text) {
    // The sign command would refuse a text that the updater rejects, so the signature is made by
    // the library function. It is genuine for the stored text, which means that a later refusal of
    // the pair is about the manifest's contents.
    auto signing = signer::loadKeyFile(keyFile);
    ASSERT_TRUE(signing) << signing.err.message;
    auto document = signer::signatureDocument(signing.value, text);
    ASSERT_TRUE(document) << document.err.message;
    writeText(manifestFile, text);
    writeText(signatureFile, document.value);
  }

  // The file is read anew on each call, so a caller sees what a command or storeSigned has put
  // there since.
  std::string manifestText() const { return readText(manifestFile); }
};

// Just the first occurrence is replaced, so an edit of a field that each file entry has changes
// the first entry alone. A text that is not found fails the test, because the case would otherwise
// run on an unchanged manifest and prove nothing.
std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The cast to unsigned char is needed because toupper is not defined for negative values, which a
// plain char may hold.
std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The signer signs only what the updater would accept under the signing key, and writes
// nothing when it refuses.
TEST(UpdateSigner, SignRefusesWhatTheUpdaterWouldRefuse) {
  // The input is a function because its text depends on the keys and the manifest of a fixture
  // that is made anew for each case.
  struct signCase {
    const char* name;
    // The text given to `sign` as the manifest, made from the fixture's manifest.
    std::function<std::string(signerFixture&)> input;
    int status;
    std::string errorPart;  // found in standard error; empty on success
  };
  // The two texts are captured by value, since the arguments are temporary strings that are gone
  // long before the case runs.
  auto edited = [](const std::string& from, const std::string& to) {
    return [from, to](signerFixture& f) { return replacedOnce(f.manifestText(), from, to); };
  };
  // Each refused text breaks one rule and keeps the rest of the manifest, so the error part shows
  // which check caught it. Disabling the first entry makes the launcher count as missing. The
  // digest edit puts a 0 in front of the 64 digits and makes 65. The quoted sequence is good JSON
  // of the wrong type, so it already fails at reading.
  const std::vector<signCase> cases = {
      {"as made", [](signerFixture& f) { return f.manifestText(); }, signer::kExitOk, ""},
      {"key_id in capitals, which the updater accepts",
       [](signerFixture& f) { return replacedOnce(f.manifestText(), f.key.KeyID, upperCase(f.key.KeyID)); },
       signer::kExitOk, ""},
      {"made for another key",
       [](signerFixture& f) {
         // The fixture has made this manifest already, so --force is needed to make it again for
         // the other key. The release and the sequence stay the same, and the key id is what sign
         // must object to.
         EXPECT_EQ(
             signerRun({"manifest", "--force", "--key-file", f.otherKeyFile, "3.1.0", "31", f.files, f.manifestFile})
                 .status,
             signer::kExitOk);
         return f.manifestText();
       },
       signer::kExitFailed, "its security key_id is \""},
      {"made for the built-in key by default",
       [](signerFixture& f) {
         // With no key option the manifest names the built-in key, which is not the fixture's
         // newly made one. The error must then tell the key holder which option was forgotten.
         EXPECT_EQ(signerRun({"manifest", "--force", "3.1.0", "31", f.files, f.manifestFile}).status, signer::kExitOk);
         return f.manifestText();
       },
       signer::kExitFailed, "(make the manifest with --key-file and this key)"},
      {"key_id with a blank",
       [](signerFixture& f) { return replacedOnce(f.manifestText(), f.key.KeyID, f.key.KeyID + " "); },
       signer::kExitFailed, "its security key_id is \""},
      {"hash algorithm SHA-1", edited("\"SHA-256\"", "\"SHA-1\""), signer::kExitFailed,
       "its security hash_algorithm is \"SHA-1\", not \"SHA-256\""},
      {"signature algorithm EdDSA", edited("\"Ed25519\"", "\"EdDSA\""), signer::kExitFailed,
       "its security signature_algorithm is \"EdDSA\""},
      {"no security", edited("\"security\"", "\"securities\""), signer::kExitFailed, "its security key_id is \"\""},
      {"launcher entry disabled", edited("\"enabled\": true", "\"enabled\": false"), signer::kExitFailed,
       "the updater would refuse it: required target missing: qel_vyn_launcher.exe"},
      {"sequence 0", edited("\"sequence\": 31", "\"sequence\": 0"), signer::kExitFailed,
       "the updater would refuse it: invalid release/sequence"},
      {"digest one digit short", edited("\"sha256\": \"", "\"sha256\": \"0"), signer::kExitFailed,
       "the updater would refuse it: sha invalid"},
      {"source climbing out", edited("\"files/qel_vyn_core.exe\"", "\"../qel_vyn_core.exe\""), signer::kExitFailed,
       "the updater would refuse it: source rejected"},
      {"sequence in quotes", edited("\"sequence\": 31", "\"sequence\": \"31\""), signer::kExitFailed,
       "the updater cannot read it as a manifest"},
      {"cut short", [](signerFixture& f) { return f.manifestText().substr(0, 40); }, signer::kExitFailed,
       "the updater cannot read it as a manifest"},
      {"byte-order mark", [](signerFixture& f) { return "\xEF\xBB\xBF" + f.manifestText(); }, signer::kExitFailed,
       "the updater cannot read it as a manifest"},
      {"an empty object", [](signerFixture&) { return std::string("{}"); }, signer::kExitFailed, "it is no manifest"},
      {"a signature document",
       [](signerFixture& f) {
         f.sign();
         return readText(f.signatureFile);
       },
       signer::kExitUsage, "is a signature document, not a manifest"},
      {"an empty file", [](signerFixture&) { return std::string(); }, signer::kExitFailed, "empty file: "},
  };
  for (const signCase& c : cases) {
    SCOPED_TRACE(c.name);
    signerFixture f;
    // The text goes into a file of its own, because making it may already have rewritten the
    // fixture's manifest or signature.
    const std::string input = f.dir / "input.json";
    const std::string output = f.dir / "input.sig";
    writeText(input, c.input(f));
    const run r = signerRun({"sign", f.keyFile, input, output});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      // A success is checked by the updater's verifier under the fixture's key, so the exit status
      // alone is not relied on. For the id in capitals this shows that the updater takes it as the
      // same key.
      error rejected = verifySignature(readText(input), readText(output), f.key);
      EXPECT_FALSE(rejected) << rejected.message;
    } else {
      EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fileExists(output));
    }
  }
}

// No command replaces a file unless --force is given, and even then never one of its
// own inputs nor a private key file.
TEST(UpdateSigner, NoCommandOverwritesAFileUnlessForcedAndNeverAKey) {
  const std::string earlier = "an earlier file\n";
  // Setup, arguments and the watched file are functions of the fixture because the paths exist
  // only once it has been made. They run in this order: setup, watched path, its contents before,
  // and then the command.
  struct overwriteCase {
    const char* name;
    std::function<void(signerFixture&)> setup;
    std::function<std::vector<std::string>(signerFixture&)> arguments;
    std::function<std::string(signerFixture&)> watched;  // the file that is, or is not, replaced
    int status;
    std::string errorPart;  // found in standard error when the status is not 0
  };
  // A pointer to a member picks one of the fixture's paths without a fixture at hand. The earlier
  // text is captured by reference, which holds because it lives until the end of the test, longer
  // than the cases do.
  auto earlierAt = [&](std::string signerFixture::*member) {
    return [&earlier, member](signerFixture& f) { writeText(f.*member, earlier); };
  };
  auto signedAlready = [](signerFixture& f) { f.sign(); };
  auto nothing = [](signerFixture&) {};
  auto at = [](std::string signerFixture::*member) { return [member](signerFixture& f) { return f.*member; }; };
  // The option is left out when it is empty, as an empty word would still count as an argument.
  // Its place is before --key-file, and the output is always the last word.
  auto manifestInto = [](const std::string& option, std::string signerFixture::*output) {
    return [option, output](signerFixture& f) {
      std::vector<std::string> words = {"manifest"};
      if (!option.empty()) words.push_back(option);
      words.insert(words.end(), {"--key-file", f.keyFile, "3.2.0", "32", f.files, f.*output});
      return words;
    };
  };
  const std::string releaseFile = "qel_vyn_core.exe";
  // Three rules are set apart here. An existing file needs --force. A command's own input is
  // refused even with it, and also when it is spelt differently, as "/./key.json" for "/key.json".
  // A private key file is refused even when the command does not read it. Swapped files are
  // noticed by their contents and give the usage status, so the manifest survives that mistake
  // too.
  const std::vector<overwriteCase> cases = {
      {"sign onto an existing file", earlierAt(&signerFixture::signatureFile),
       [](signerFixture& f) {
         return std::vector<std::string>{"sign", f.keyFile, f.manifestFile, f.signatureFile};
       },
       at(&signerFixture::signatureFile), signer::kExitFailed, " (give --force to replace it)"},
      {"sign --force replaces it", earlierAt(&signerFixture::signatureFile),
       [](signerFixture& f) {
         return std::vector<std::string>{"sign", "--force", f.keyFile, f.manifestFile, f.signatureFile};
       },
       at(&signerFixture::signatureFile), signer::kExitOk, ""},
      {"sign with manifest and signature swapped", signedAlready,
       [](signerFixture& f) {
         return std::vector<std::string>{"sign", f.keyFile, f.signatureFile, f.manifestFile};
       },
       at(&signerFixture::manifestFile), signer::kExitUsage, "is a signature document, not a manifest"},
      {"sign --force with manifest and signature swapped", signedAlready,
       [](signerFixture& f) {
         return std::vector<std::string>{"sign", "--force", f.keyFile, f.signatureFile, f.manifestFile};
       },
       at(&signerFixture::manifestFile), signer::kExitUsage, "is a signature document, not a manifest"},
      {"sign --force onto its manifest", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"sign", "--force", f.keyFile, f.manifestFile, f.manifestFile};
       },
       at(&signerFixture::manifestFile), signer::kExitFailed, "is also an input"},
      {"sign --force onto its key file spelt otherwise", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"sign", "--force", f.keyFile, f.manifestFile, f.dir.at() + "/./key.json"};
       },
       at(&signerFixture::keyFile), signer::kExitFailed, "is also an input"},
      {"sign --force onto another private key file", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"sign", "--force", f.keyFile, f.manifestFile, f.otherKeyFile};
       },
       at(&signerFixture::otherKeyFile), signer::kExitFailed,
       "refusing to overwrite a private key file, --force or not"},
      {"manifest onto an existing file", earlierAt(&signerFixture::manifestFile),
       manifestInto("", &signerFixture::manifestFile), at(&signerFixture::manifestFile), signer::kExitFailed,
       " (give --force to replace it)"},
      {"manifest --force replaces it", earlierAt(&signerFixture::manifestFile),
       manifestInto("--force", &signerFixture::manifestFile), at(&signerFixture::manifestFile), signer::kExitOk, ""},
      {"manifest --force onto its key file", nothing, manifestInto("--force", &signerFixture::keyFile),
       at(&signerFixture::keyFile), signer::kExitFailed, "is also an input"},
      {"manifest --force onto another private key file", nothing, manifestInto("--force", &signerFixture::otherKeyFile),
       at(&signerFixture::otherKeyFile), signer::kExitFailed, "refusing to overwrite a private key file"},
      {"manifest --force onto a release file", nothing,
       [releaseFile](signerFixture& f) {
         return std::vector<std::string>{
             "manifest", "--force", "--key-file", f.keyFile,
             "3.2.0",    "32",      f.files,      platform::joinPath({f.files, releaseFile})};
       },
       [releaseFile](signerFixture& f) {
         return platform::joinPath({f.files, releaseFile});
       },
       signer::kExitFailed, "is also an input"},
      {"keygen onto an existing key", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"keygen", f.keyFile};
       },
       at(&signerFixture::keyFile), signer::kExitFailed, "refusing to overwrite existing file: "},
      {"keygen --force onto an existing key", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"keygen", "--force", f.keyFile};
       },
       at(&signerFixture::keyFile), signer::kExitUsage, "keygen never replaces a key file"},
      {"keygen onto an existing other file", earlierAt(&signerFixture::signatureFile),
       [](signerFixture& f) {
         return std::vector<std::string>{"keygen", f.signatureFile};
       },
       at(&signerFixture::signatureFile), signer::kExitFailed, "refusing to overwrite existing file: "},
  };
  for (const overwriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    signerFixture f;
    c.setup(f);
    const std::string watched = c.watched(f);
    // This is read after the setup, so it holds the earlier file where a case has put one, and it
    // is the state that a refusal must leave.
    const std::string before = readText(watched);
    const run r = signerRun(c.arguments(f));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NE(readText(watched), before);
      // The 6 is the length of "wrote ". The part after the path is taken from the output itself,
      // so the comparison really checks the beginning: the word and the path of the replaced file.
      EXPECT_EQ(r.out, "wrote " + watched + r.out.substr(6 + watched.size())) << r.out;
    } else {
      EXPECT_EQ(readText(watched), before);
      EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
      // Refusals with status 1 must name the file they protect. Usage errors are left out, because
      // they concern the command line and need not name the watched file.
      if (c.status == 1) {
        EXPECT_NE(r.err.find(watched), std::string::npos) << "a refusal names the file: " << r.err;
      }
    }
    // This holds for refusals and successes alike: no temporary file of that name stays beside the
    // output.
    EXPECT_FALSE(fileExists(watched + ".tmp"));
  }
  // What --force wrote is whole and usable.
  signerFixture f;
  // The loop only shows that the contents changed, so here a forced signature is checked with the
  // updater's verifier as well.
  writeText(f.signatureFile, earlier);
  ASSERT_EQ(signerRun({"sign", "--force", f.keyFile, f.manifestFile, f.signatureFile}).status, signer::kExitOk);
  error rejected = verifySignature(f.manifestText(), readText(f.signatureFile), f.key);
  EXPECT_FALSE(rejected) << rejected.message;
}

// verify takes the key as base64 or as a key file, and names what does not belong to it.
TEST(UpdateSigner, VerifyNamesWhatDoesNotBelongToTheKey) {
  struct verifyCase {
    const char* name;
    std::function<void(signerFixture&)> setup;  // runs after the manifest has been signed
    std::function<std::vector<std::string>(signerFixture&)> arguments;
    int status;
    std::string errorPart;  // found in standard error; empty on success
  };
  // The key argument is given as a function and asked for when the case runs, because the key
  // files and ids are different in each fixture. Manifest and signature follow in their proper
  // order; cases that mix them up spell out their own words.
  auto withKey = [](std::function<std::string(signerFixture&)> keyArgument) {
    return [keyArgument](signerFixture& f) {
      return std::vector<std::string>{"verify", keyArgument(f), f.manifestFile, f.signatureFile};
    };
  };
  auto inOrder = withKey([](signerFixture& f) { return f.keyFile; });
  auto nothing = [](signerFixture&) {};
  auto publicKeyFile = [](signerFixture& f) { writeText(f.dir / "public_key.json", publicKeyText(f.keyFile)); };
  // The cases separate three kinds of mismatch: a key whose own parts disagree, a signature that
  // names or was made by another key, and a manifest that names another key or breaks the
  // updater's rules under a genuine signature. Files in the wrong places are told by their
  // contents and give the usage status, except a manifest in the key's place, which is a failure.
  const std::vector<verifyCase> cases = {
      {"private key file", nothing, inOrder, 0, ""},
      {"public key base64", nothing, withKey([](signerFixture& f) { return f.key.PublicKey; }), signer::kExitOk, ""},
      {"public-key file", publicKeyFile, withKey([](signerFixture& f) { return f.dir / "public_key.json"; }),
       signer::kExitOk, ""},
      {"public-key file with another key's id",
       [&](signerFixture& f) {
         // The file is written whole first and then only its id is changed, to that of a real
         // second key. The id is thus well formed, and what is wrong is that it does not follow
         // from the public key beside it.
         publicKeyFile(f);
         writeText(f.dir / "public_key.json",
                   replacedOnce(readText(f.dir / "public_key.json"), f.key.KeyID, f.otherKey.KeyID));
       },
       withKey([](signerFixture& f) { return f.dir / "public_key.json"; }), signer::kExitFailed,
       "key_id does not belong to public_key"},
      {"another key's base64", nothing, withKey([](signerFixture& f) { return f.otherKey.PublicKey; }),
       signer::kExitFailed, "signature rejected: "},
      {"another key's file", nothing, withKey([](signerFixture& f) { return f.otherKeyFile; }), signer::kExitFailed,
       "its key_id is \""},
      {"signature document naming another key",
       [](signerFixture& f) {
         // The signature bytes stay those of the right key; only the name in the document is
         // changed. The refusal must therefore come from comparing the ids.
         writeText(f.signatureFile, replacedOnce(readText(f.signatureFile), f.key.KeyID, f.otherKey.KeyID));
       },
       inOrder, 1, "its key_id is \""},
      {"manifest naming another key, signed with this one",
       [](signerFixture& f) {
         // The text is signed after the edit, so the signature fits and the refusal is about the
         // manifest itself. The search includes the field's name with the blank after the colon,
         // as the manifest is laid out.
         f.storeSigned(
             replacedOnce(f.manifestText(), "\"key_id\": \"" + f.key.KeyID, "\"key_id\": \"" + f.otherKey.KeyID));
       },
       inOrder, 1, "manifest rejected: "},
      {"manifest breaking the contract, signed",
       [](signerFixture& f) { f.storeSigned(replacedOnce(f.manifestText(), "\"sequence\": 31", "\"sequence\": 0")); },
       inOrder, 1, "the updater would refuse it: invalid release/sequence"},
      {"manifest and signature swapped", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"verify", f.keyFile, f.signatureFile, f.manifestFile};
       },
       signer::kExitUsage, "the manifest and the signature are swapped"},
      {"manifest twice", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"verify", f.keyFile, f.manifestFile, f.manifestFile};
       },
       signer::kExitUsage, "is a manifest, not a signature document"},
      {"signature twice", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"verify", f.keyFile, f.signatureFile, f.signatureFile};
       },
       signer::kExitUsage, "is a signature document, not a manifest"},
      {"manifest given as the key", nothing,
       [](signerFixture& f) {
         return std::vector<std::string>{"verify", f.manifestFile, f.manifestFile, f.signatureFile};
       },
       signer::kExitFailed, "public key file "},
  };
  for (const verifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    signerFixture f;
    // The signature has to be made before the setup, since some setups edit the signature file or
    // replace it together with the manifest.
    f.sign();
    c.setup(f);
    const run r = signerRun(c.arguments(f));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out, "signature OK\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    }
    // A key's mismatch names the key the file names and the one given.
    if (c.errorPart == "its key_id is \"") {
      // The other key's id must appear in both cases with this error: once it is the key that was
      // given, and once it is the key that the signature document names.
      EXPECT_NE(r.err.find(f.otherKey.KeyID), std::string::npos) << r.err;
    }
  }
}

TEST(UpdateSigner, HelpIsTheUsageOnStandardOutput) {
  // A help option after a command wins over the command's missing arguments: "sign --help"
  // succeeds, while "sign" alone is a usage error, as checked after the loop.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"help"}, {"sign", "--help"}, {"manifest", "-h"}}) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
    const run r = signerRun(arguments);
    EXPECT_EQ(r.status, signer::kExitOk);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage:\n", 0), 0u) << r.out;
    // The help must name each file that a release folder has to hold, so a target added to the
    // list has to turn up in the help as well.
    for (const std::string_view name : requiredTargets) EXPECT_NE(r.out.find(name), std::string::npos) << name;
    EXPECT_NE(r.out.find("-DUPDATER_TRUSTED_PUBLIC_KEY"), std::string::npos)
        << "where the public key's base64 comes from";
    EXPECT_NE(r.out.find("--force"), std::string::npos);
  }
  // A command line that is not accepted shows the usage lines on standard error.
  const run wrong = signerRun({"sign"});
  // The same usage text goes to standard error here and standard output stays empty, so a script
  // that reads the output cannot take the synopsis for a result.
  EXPECT_EQ(wrong.status, signer::kExitUsage);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err.rfind("usage:\n", 0), 0u) << wrong.err;
}

// verify with --key-file once per trusted key: the signature's key_id chooses the key, as
// in an updater that trusts several, and the output names the key that verified.
TEST(UpdateSigner, VerifyWithSeveralKeyFilesNamesTheKeyThatSigned) {
  // Two releases are signed by two keys, and a third key signs nothing. With these files every mix
  // can be put together: the signing key among the given ones in either place, missing from them,
  // or at odds with the key that the manifest names.
  signerFixture f;  // the first key signs release "a", the other key release "b"
  const std::string thirdKeyFile = f.dir / "third_key.json";
  ASSERT_EQ(signerRun({"keygen", thirdKeyFile}).status, signer::kExitOk);
  const std::string third = signer::loadKeyFile(thirdKeyFile).value.Public.KeyID;
  ASSERT_EQ(signerRun({"manifest", "--key-file", f.keyFile, "3.1.0", "31", f.files, f.dir / "a.json"}).status,
            signer::kExitOk);
  ASSERT_EQ(signerRun({"sign", f.keyFile, f.dir / "a.json", f.dir / "a.sig"}).status, signer::kExitOk);
  ASSERT_EQ(signerRun({"manifest", "--key-file", f.otherKeyFile, "3.2.0", "32", f.files, f.dir / "b.json"}).status,
            signer::kExitOk);
  ASSERT_EQ(signerRun({"sign", f.otherKeyFile, f.dir / "b.json", f.dir / "b.sig"}).status, signer::kExitOk);
  // A manifest that names the first key, signed by the other.
  auto other = signer::loadKeyFile(f.otherKeyFile);
  ASSERT_TRUE(other) << other.err.message;
  // The sign command refuses a manifest that names another key, so this signature is made by the
  // library function. It is genuine for the bytes of release a, which leaves the manifest's key id
  // as the one thing wrong.
  auto crossed = signer::signatureDocument(other.value, readText(f.dir / "a.json"));
  ASSERT_TRUE(crossed) << crossed.err.message;
  writeText(f.dir / "crossed.sig", crossed.value);
  writeText(f.dir / "other_public_key.json", publicKeyText(f.otherKeyFile));

  struct verifyCase {
    const char* name;
    std::vector<std::string> keyFiles;
    std::string release;  // "a", "b" or "crossed"
    int status;
    std::string printed;  // standard output on success, a part of standard error otherwise
  };
  const std::string a = f.keyFile;
  const std::string b = f.otherKeyFile;
  // Giving the keys in reverse order must not change which one is named, because the signature's
  // key id picks it. With one key the refusal says "not this key's", with two it lists the ids in
  // the order the files were given, separated by a comma. In the expected texts the / binds
  // tighter than the +, so the path is joined before the strings are added.
  const std::vector<verifyCase> cases = {
      {"first of two", {a, b}, "a", signer::kExitOk, "signature OK: key " + f.key.KeyID + " (" + a + ")\n"},
      {"second of two", {a, b}, "b", signer::kExitOk, "signature OK: key " + f.otherKey.KeyID + " (" + b + ")\n"},
      {"second of two, given first",
       {b, a},
       "a",
       signer::kExitOk,
       "signature OK: key " + f.key.KeyID + " (" + a + ")\n"},
      {"public-key file",
       {a, f.dir / "other_public_key.json"},
       "b",
       signer::kExitOk,
       "signature OK: key " + f.otherKey.KeyID + " (" + f.dir / "other_public_key.json" + ")\n"},
      {"one key, not the signer's",
       {a},
       "b",
       signer::kExitFailed,
       "its key_id is \"" + f.otherKey.KeyID + "\", not this key's " + f.key.KeyID},
      {"two keys, neither the signer's",
       {a, thirdKeyFile},
       "b",
       signer::kExitFailed,
       "its key_id is \"" + f.otherKey.KeyID + "\", not one of the given keys' " + f.key.KeyID + ", " + third},
      {"manifest naming one key, signed by the other",
       {a, b},
       "crossed",
       signer::kExitFailed,
       "manifest rejected: " + f.dir / "a.json" + ": its security key_id is \"" + f.key.KeyID + "\", not this key's " +
           f.otherKey.KeyID},
  };
  for (const verifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"verify"};
    // The option is repeated in front of each key file, and the manifest and the signature come
    // after all of them.
    for (const std::string& keyFile : c.keyFiles) words.insert(words.end(), {"--key-file", keyFile});
    // The crossed signature belongs to the manifest of release a, so that case pairs a.json with
    // crossed.sig; for the others both names share the letter, as in b.json and b.sig.
    const std::string manifestName = c.release == "crossed" ? "a" : c.release;
    words.insert(words.end(), {f.dir / (manifestName + ".json"), f.dir / (c.release + ".sig")});
    const run r = signerRun(words);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      // A success is compared in full, so the output must name the key's id and the file it came
      // from. A refusal is searched for its part only, since other text may stand around it.
      EXPECT_EQ(r.out, c.printed);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    }
  }
}

// The help tells the key holder that sequences only rise and how a rollback is made.
TEST(UpdateSigner, HelpSaysThatTheSequenceRisesWithEachRelease) {
  const run help = signerRun({"help"});
  ASSERT_EQ(help.status, signer::kExitOk);
  std::string flat;  // the help's words on one line
  // Sentences in the help may be broken over several indented lines. Each line loses its leading
  // blanks and is joined to the last with one blank, and empty lines are skipped, so "must rise\n
  // with each" is found as "must rise with each" wherever the break falls.
  for (const std::string& line : lines(help.out)) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (!flat.empty()) flat += ' ';
    flat += line.substr(start);
  }
  EXPECT_NE(flat.find("The sequence must rise with each release"), std::string::npos) << help.out;
  EXPECT_NE(flat.find("To go back to an earlier release, release its files again under a new, higher sequence"),
            std::string::npos)
      << help.out;
  // The synopsis must show that --key-file may be repeated, which is the form the test of several
  // keys relies on.
  EXPECT_NE(flat.find("verify --key-file <key-file> [--key-file <key-file> ...]"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace updater::tools_test
