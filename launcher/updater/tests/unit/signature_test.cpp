/*
 * Verifies manifest signatures end to end: rows of tampered JSON documents, manifests and keys go
 * through verifySignature, and the exact error text shows which check stopped them. Helpers sign a
 * fixed manifest with the development seed, which pairs with the built-in key, and wrap the result
 * in a signature document. Later tests take the layers underneath one at a time: key choice from a
 * set, consistency of the trusted keys, raw Ed25519 against published vectors, and the
 * size-limited file reader. Since messages are compared whole, a change of wording or of the order
 * of checks shows up here.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "trust/base64.h"
#include "trust/crypto.h"
#include "trust/signature.h"
#include "trust/trusted_key.h"

namespace updater {
namespace {

using namespace std::string_literals;
using testing::developmentSeed;
using testing::scratchDir;
using testing::sha256Hex;
using testing::writeFile;

// Must equal the built-in key's KeyID, the first 16 hex digits of the SHA-256 of its raw bytes.
// When that key changes, this literal and the default argument of keyIdMismatch change with it.
const std::string kKeyId = "11a33412269c127f";
// The exact bytes that get signed. The closing line feed belongs to them: one row below removes it
// and expects a failure.
const std::string kManifest =
    "{\n  \"manifest_version\": 1,\n  \"sequence\": 7,\n  \"release\": \"1.2.3\",\n  \"files\": []\n}\n";

// Messages compared word for word by the rows below, so they must follow the wording in the
// verifier.
const char* const kUnsupported = "unsupported signature algorithm";
// Only the beginning of the real message; keyIdMismatch below adds the identifiers.
const char* const kKeyIdMismatch = "signature key id mismatch";
// The mismatch names the key that signed and every key that would have done.
std::string keyIdMismatch(const std::string& signedBy, const std::string& trusted = "11a33412269c127f") {
  // With several keys the caller passes them joined by ", " in the order of the set, and "none"
  // for an empty set.
  return std::string(kKeyIdMismatch) + ": signed by key " + signedBy + ", trusted: " + trusted;
}
const char* const kSizeInvalid = "signature/public key size invalid";
const char* const kFingerprintMismatch = "trusted public key fingerprint mismatch";
const char* const kFailed = "launcher manifest signature verification FAILED";
// Stands for "the JSON reader's own error, whatever its wording".
const char* const kReaderError = "<reader error>";

// Reads two digits per byte, so "af82" gives the bytes 0xaf 0x82 and an empty text gives an empty
// string. An odd last digit is dropped silently, and std::stoi throws on text that does not start
// with a hex digit.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Uses EXPECT because a gtest ASSERT needs a function that returns void. After a failed signing
// the test therefore runs on with whatever value the result holds.
std::string sign(std::string_view seed, std::string_view message) {
  const auto signature = crypto::ed25519Sign(seed, message);
  EXPECT_TRUE(signature) << signature.err.message;
  return signature.value;
}

// Accepted with builtInKey(), because the development seed is the private half of that key.
std::string devSignature(std::string_view message) { return sign(developmentSeed(), message); }

// A signature document; the texts are placed into the JSON as they are (escapes included).
std::string document(std::string_view algorithm, std::string_view keyId, std::string_view signatureText) {
  // Nothing is escaped here. A C++ "\\t" reaches the reader as a JSON escape and becomes a tab,
  // while a real CR LF lands as raw control bytes inside the string and is a reader error.
  return "{\"algorithm\": \"" + std::string(algorithm) + "\", \"key_id\": \"" + std::string(keyId) +
         "\", \"signature\": \"" + std::string(signatureText) + "\"}";
}

// S, the second half of the signature, raised by the group order L (little-endian).
std::string withScalarPlusGroupOrder(std::string signature) {
  // Lowest byte first, as S is stored, so kOrder[i] lines up with signature byte 32 + i. The last
  // byte, 0x10, stands for 2^252.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // Schoolbook addition from the lowest byte up. For example 0xff + 0xed is 0x1ec: 0xec is stored
  // and 1 is carried into the next byte.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed, and the sum
    // would be wrong.
    const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + kOrder[i] + carry;
    signature[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // A proper S is below L, and L is just over 2^252, so the sum stays far below 2^256 and no carry
  // can leave the top byte. A carry here means the input was not a proper signature.
  EXPECT_EQ(carry, 0u) << "S + L must stay below 2^256";
  return signature;
}

// One call of verifySignature and its outcome. The expected text is read in three ways: empty
// means accepted, kReaderError means any error of the JSON reader, anything else is the complete
// message.
struct verdictRow {
  std::string name;
  std::string manifest;
  std::string signatureFile;
  std::string expected;  // empty: accepted
};

// Runs rows against a single key, the built-in one unless another is given. Failures carry the
// row's name, since they are all reported from the same few lines.
void expectVerdicts(const std::vector<verdictRow>& rows, const trustedKeyMaterial& key = builtInKey()) {
  for (const auto& r : rows) {
    const error e = verifySignature(r.manifest, r.signatureFile, key);
    if (r.expected.empty()) {
      EXPECT_FALSE(e) << r.name << ": " << e.message;
    } else if (r.expected == kReaderError) {
      // A failed ASSERT leaves this function, so the rows after it are not run; the EXPECT checks
      // let the loop go on.
      ASSERT_TRUE(e) << r.name;
      EXPECT_FALSE(e.message.empty()) << r.name;
      // The reader's wording is left open, so the test rules out the verifier's own messages
      // instead. A broken document that got past the reader and failed a later check would be
      // caught this way.
      for (const char* own : {kUnsupported, kKeyIdMismatch, kSizeInvalid, kFingerprintMismatch, kFailed}) {
        EXPECT_NE(e.message, own) << r.name;
      }
      // Base64 errors end in a varying position, so they are recognised by their fixed part rather
      // than by the whole text.
      EXPECT_EQ(e.message.find("illegal base64"), std::string::npos) << r.name;
    } else {
      EXPECT_TRUE(e) << r.name;
      EXPECT_EQ(e.message, r.expected) << r.name;
    }
  }
}

// Many rows hold more than one fault, and the message expected is that of the check that runs
// first. Moving a check in verifySignature therefore breaks rows here even if the same documents
// are still refused.
TEST(SignatureCheck, EachFaultOfTheDocumentGivesItsMessageInTheOrderOfTheChecks) {
  // The raw 64 bytes. Rows cut this to 63 or 32 bytes or add one, then encode again, so the base64
  // is valid and the length alone is at fault.
  const std::string sig = devSignature(kManifest);
  const std::string text = encodeBase64(sig);
  // 64 bytes are 21 groups of three plus one byte, giving 84 characters and then two more with
  // "==". The cuts at 76, 86 and 87 below count on this: the first 86 characters are the text
  // without its padding.
  ASSERT_EQ(text.size(), 88u);
  // Valid by itself, so in the rows that wrap it in brackets or put bytes before or after it, the
  // addition is what the reader refuses.
  const std::string good = document("Ed25519", kKeyId, text);
  // The blank sits at index 10. Its row puts two more blanks in front and still expects position
  // 10, because those are trimmed before decoding.
  const std::string spaced = text.substr(0, 10) + " " + text.substr(10);

  // Two results worth tracing. Without padding the text has 86 characters, and the fault is
  // reported at 84, where the incomplete last group starts. The long key id is a blank, a BEL and
  // 70 letters: the blank is trimmed, BEL is shown as "?", and 63 letters fill up 64 shown
  // characters before "...". Line breaks count as part of the base64 layout and are skipped even
  // inside a group of four, whereas a blank inside the text is a fault.
  expectVerdicts({
      {"as made by the signer", kManifest, testing::signatureDocument(kManifest), ""},
      // The algorithm is tested first, then the key identifier, then the signature text.
      {"EdDSA with a wrong key id", kManifest, document("EdDSA", "0000000000000000", "!"), kUnsupported},
      {"no algorithm", kManifest, "{\"key_id\": \"" + kKeyId + "\", \"signature\": \"" + text + "\"}", kUnsupported},
      {"Ed25519ph", kManifest, document("Ed25519ph", kKeyId, text), kUnsupported},
      {"Ed448", kManifest, document("Ed448", kKeyId, text), kUnsupported},
      {"blanks and case ignored", kManifest, document(" ed25519 ", " 11A33412269C127F ", text), ""},
      {"tab, line feed and no-break space trimmed", kManifest,
       document("\\tED25519\\n", "\\u00a011a33412269c127F\\r", "\\u00a0\\t" + text + " \\n"), ""},
      {"key id off by one digit", kManifest, document("Ed25519", "11cd122717b19b42", text),
       keyIdMismatch("11cd122717b19b42")},
      {"key id empty", kManifest, document("Ed25519", "", text), keyIdMismatch("")},
      {"key id is the whole fingerprint", kManifest, document("Ed25519", builtInKey().Fingerprint, text),
       keyIdMismatch(builtInKey().Fingerprint)},
      {"key id mismatch before a bad signature text", kManifest, document("Ed25519", "11a3341226", "!!"),
       keyIdMismatch("11a3341226")},
      // What a hostile document names is shown short and printable, trimmed as it is compared.
      {"key id of control bytes and length", kManifest,
       document("Ed25519", std::string(" \\u0007").append(70, 'a'), text),
       keyIdMismatch(std::string("?").append(63, 'a').append("..."))},
      // The decoder's fault position counts in the trimmed text.
      {"blank inside the signature text", kManifest, document("Ed25519", kKeyId, "  " + spaced + "  "),
       "illegal base64 data at input byte 10"},
      {"URL-safe alphabet", kManifest, document("Ed25519", kKeyId, std::string("-").append(text.substr(1))),
       "illegal base64 data at input byte 0"},
      {"padding missing", kManifest, document("Ed25519", kKeyId, text.substr(0, 86)),
       "illegal base64 data at input byte 84"},
      {"signature missing", kManifest, "{\"algorithm\": \"Ed25519\", \"key_id\": \"" + kKeyId + "\"}", kSizeInvalid},
      {"signature empty", kManifest, document("Ed25519", kKeyId, ""), kSizeInvalid},
      {"signature blank", kManifest, document("Ed25519", kKeyId, " \\r\\n "), kSizeInvalid},
      {"63 bytes", kManifest, document("Ed25519", kKeyId, encodeBase64(sig.substr(0, 63))), kSizeInvalid},
      {"65 bytes", kManifest, document("Ed25519", kKeyId, encodeBase64(sig + "\x01")), kSizeInvalid},
      {"32 bytes", kManifest, document("Ed25519", kKeyId, encodeBase64(sig.substr(0, 32))), kSizeInvalid},
      // The document must be a JSON object (or null) of text members.
      {"bare base64 instead of JSON", kManifest, text, kReaderError},
      {"bare base64 line", kManifest, text + "\n", kReaderError},
      {"null document", kManifest, "null", kUnsupported},
      {"null document with blanks", kManifest, " \r\n null \n", kUnsupported},
      {"array document", kManifest, "[" + good + "]", kReaderError},
      {"byte-order mark", kManifest, "\xEF\xBB\xBF" + good, kReaderError},
      {"trailing garbage", kManifest, good + "x", kReaderError},
      {"signature as a number", kManifest, "{\"algorithm\":\"Ed25519\",\"key_id\":\"" + kKeyId + "\",\"signature\":5}",
       kReaderError},
      {"algorithm as an array", kManifest, "{\"algorithm\":[\"Ed25519\"]}", kReaderError},
      {"raw line break inside a string", kManifest,
       document("Ed25519", kKeyId, text.substr(0, 44) + "\r\n" + text.substr(44)), kReaderError},
      // Reading: unknown members are skipped, keys match without regard to case, the later duplicate stands.
      {"extra members", kManifest,
       "{\"created\": \"2024-05-01T13:45:10Z\", \"comment\": \"release 1.2.3\", \"algorithm\": \"Ed25519\", "
       "\"nested\": {\"a\": [1, 2.5, null, true]}, \"key_id\": \"" +
           kKeyId + "\", \"signature\": \"" + text + "\", \"size\": 88}",
       ""},
      {"keys in other case", kManifest,
       "{\"Algorithm\": \"Ed25519\", \"Key_ID\": \"" + kKeyId + "\", \"SIGNATURE\": \"" + text + "\"}", ""},
      {"later signature stands", kManifest,
       "{\"algorithm\": \"Ed25519\", \"key_id\": \"" + kKeyId + "\", \"signature\": \"!\", \"signature\": \"" + text +
           "\"}",
       ""},
      {"later empty signature stands", kManifest,
       "{\"algorithm\": \"Ed25519\", \"key_id\": \"" + kKeyId + "\", \"signature\": \"" + text +
           "\", \"signature\": \"\"}",
       kSizeInvalid},
      {"signature in lines of 76 with CR LF", kManifest,
       document("Ed25519", kKeyId, text.substr(0, 76) + "\\r\\n" + text.substr(76) + "\\r\\n"), ""},
      {"signature broken inside groups", kManifest,
       document(
           "Ed25519", kKeyId,
           text.substr(0, 10) + "\\r\\n" + text.substr(10, 31) + "\\n" + text.substr(41, 46) + "\\r" + text.substr(87)),
       ""},
  });
}

// The documents here are well formed and name the right key, so the refused rows get as far as the
// signature check itself and share one message.
TEST(SignatureCheck, OnlyTheExactSignedBytesVerify) {
  const std::string signatureFile = testing::signatureDocument(kManifest);
  std::string crlf;
  // Doubles up line ends as an editor or a text-mode copy would; the JSON means the same but the
  // bytes differ.
  for (const char c : kManifest) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  std::string otherSequence = kManifest;
  // The first '7' in kManifest is the sequence number, so the result is still valid JSON with
  // sequence 8.
  otherSequence[otherSequence.find('7')] = '8';
  std::string flipped = devSignature(kManifest);
  // Bytes 0 to 31 are R, so index 5 alters R and leaves S alone.
  flipped[5] = static_cast<char>(flipped[5] ^ 0x01);
  std::string flippedS = devSignature(kManifest);
  // Bytes 32 to 63 are S, so index 40 alters S and leaves R alone.
  flippedS[40] = static_cast<char>(flippedS[40] ^ 0x80);

  // The NUL row needs the "s" suffix: a plain "\0" would append as an empty C string and leave the
  // manifest unchanged. An empty manifest has no error of its own and simply fails to verify. S
  // raised by L is the same scalar modulo L, so accepting it would give one manifest two valid
  // signatures.
  expectVerdicts({
      {"the signed bytes", kManifest, signatureFile, ""},
      {"an added line end", kManifest + "\n", signatureFile, kFailed},
      {"an added CR LF", kManifest + "\r\n", signatureFile, kFailed},
      {"a byte-order mark", "\xEF\xBB\xBF" + kManifest, signatureFile, kFailed},
      {"LF changed to CR LF", crlf, signatureFile, kFailed},
      {"last line end removed", kManifest.substr(0, kManifest.size() - 1), signatureFile, kFailed},
      {"one digit changed", otherSequence, signatureFile, kFailed},
      {"a NUL byte appended", kManifest + "\0"s, signatureFile, kFailed},
      {"an empty manifest", "", signatureFile, kFailed},
      {"a bit of R flipped", kManifest, document("Ed25519", kKeyId, encodeBase64(flipped)), kFailed},
      {"a bit of S flipped", kManifest, document("Ed25519", kKeyId, encodeBase64(flippedS)), kFailed},
      {"S raised by the group order", kManifest,
       document("Ed25519", kKeyId, encodeBase64(withScalarPlusGroupOrder(devSignature(kManifest)))), kFailed},
      {"another manifest's signature", kManifest, testing::signatureDocument("{}"), kFailed},
  });
}

// A wrong fingerprint is a fault of the key material, reported once algorithm, key id, base64 and
// sizes have passed, but ahead of the signature result.
TEST(SignatureCheck, FingerprintMismatchComesOnlyAfterTheDocumentsOwnChecks) {
  const trustedKeyMaterial& builtIn = builtInKey();
  // Identifier and key bytes are the real ones and only the digest is wrong, so no other check can
  // fail because of the key.
  const trustedKeyMaterial wrongFingerprint{kKeyId, builtIn.PublicKey, sha256Hex("another key")};
  const std::string sig = devSignature(kManifest);
  const std::string text = encodeBase64(sig);

  // In the bad text the extra "A" makes 89 characters. The group at 84 to 87 then ends in one "="
  // and is complete, which leaves the second "=" at index 88 as the illegal byte.
  expectVerdicts(
      {
          {"valid document", kManifest, testing::signatureDocument(kManifest), kFingerprintMismatch},
          {"wrong algorithm", kManifest, document("EdDSA", kKeyId, text), kUnsupported},
          {"wrong key id", kManifest, document("Ed25519", "ffffffffffffffff", text), keyIdMismatch("ffffffffffffffff")},
          {"bad signature text", kManifest, document("Ed25519", kKeyId, "A" + text),
           "illegal base64 data at input byte 88"},
          {"63-byte signature", kManifest, document("Ed25519", kKeyId, encodeBase64(sig.substr(0, 63))), kSizeInvalid},
          {"JSON fault", kManifest, "{", kReaderError},
          // The fingerprint is tested before the signature itself.
          {"altered manifest", kManifest + " ", testing::signatureDocument(kManifest), kFingerprintMismatch},
      },
      wrongFingerprint);
}

// The key is passed in as text, so its base64, size and fingerprint can be wrong as well. These
// rows vary the key where the earlier tables vary the document.
TEST(SignatureCheck, KeyMaterialIsDecodedAndComparedAtEveryVerification) {
  const trustedKeyMaterial& builtIn = builtInKey();
  std::string upperFingerprint = builtIn.Fingerprint;
  // The cast matters because std::toupper is undefined for negative values other than EOF.
  for (auto& c : upperFingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One byte short of an Ed25519 public key.
  const std::string shortKey = decodeBase64(builtIn.PublicKey).value.substr(0, 31);

  // An unrelated key pair (RFC 8032 TEST 1) with its own, consistent material.
  const std::string otherSeed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  // The public half belonging to otherSeed; the two must be changed together.
  const std::string otherKey = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Fields are identifier, base64 key and fingerprint. The digest is taken over the raw key bytes,
  // not over their base64 text.
  const trustedKeyMaterial other{sha256Hex(otherKey).substr(0, 16), encodeBase64(otherKey), sha256Hex(otherKey)};
  const std::string byOther = document("Ed25519", other.KeyID, encodeBase64(sign(otherSeed, kManifest)));
  // Names the other key but is signed with the development seed. It passes the identifier check
  // and can fail only at the signature, which shows that the key handed in is used and not the
  // built-in one.
  const std::string byDevelopmentKey = document("Ed25519", other.KeyID, encodeBase64(devSignature(kManifest)));

  // Like verdictRow, but with a key for each row and the manifest fixed.
  struct row {
    const char* name;
    trustedKeyMaterial key;
    std::string signatureFile;
    std::string expected;
  };
  // The 31-byte key comes with its own correct fingerprint, so the size is its one fault. The
  // 33-byte key carries the fingerprint of the 32-byte one and still reports the size, which shows
  // that sizes are tested before fingerprints. The text that is not base64 has 43 characters and
  // no padding, hence position 40, the start of its last group.
  const row rows[] = {
      {"fingerprint in upper case",
       {kKeyId, builtIn.PublicKey, upperFingerprint},
       testing::signatureDocument(kManifest),
       ""},
      {"key of 31 bytes",
       {kKeyId, encodeBase64(shortKey), sha256Hex(shortKey)},
       testing::signatureDocument(kManifest),
       kSizeInvalid},
      {"key of 33 bytes in the library's 0x40 form",
       {kKeyId, encodeBase64(std::string("\x40").append(decodeBase64(builtIn.PublicKey).value)), builtIn.Fingerprint},
       testing::signatureDocument(kManifest),
       kSizeInvalid},
      {"key text that is not base64",
       {kKeyId, "jxy+YBzeqSv3iQHlJoIjMMD50mk4hDnMUC3FQhzsATA", builtIn.Fingerprint},
       testing::signatureDocument(kManifest),
       "illegal base64 data at input byte 40"},
      {"another key signed it", other, byOther, ""},
      {"the development key signed it", other, byDevelopmentKey, kFailed},
  };
  for (const auto& r : rows) {
    const error e = verifySignature(kManifest, r.signatureFile, r.key);
    if (r.expected.empty()) {
      EXPECT_FALSE(e) << r.name << ": " << e.message;
    } else {
      EXPECT_EQ(e.message, r.expected) << r.name;
    }
  }
}

// A set of keys: the document's key_id chooses one (trimmed, without regard to case), and
// everything after that is checked with that key alone.
TEST(SignatureCheck, TheDocumentsKeyIdChoosesTheKeyOfASet) {
  // Takes the place of the primary key in the sets below.
  const trustedKeyMaterial& development = builtInKey();
  // The pair of RFC 8032 TEST 2, also found in kRfc8032Vectors[1].
  const std::string otherSeed = fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const std::string otherKey = fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const trustedKeyMaterial other{sha256Hex(otherKey).substr(0, 16), encodeBase64(otherKey), sha256Hex(otherKey)};
  // Same identifier and key bytes as the second key, so the wrong digest shows only when this
  // entry is the one chosen.
  const trustedKeyMaterial otherWithWrongFingerprint{other.KeyID, other.PublicKey, sha256Hex("another key")};
  std::string upperOther = other.KeyID;
  for (auto& c : upperOther) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::string byDevelopment = encodeBase64(devSignature(kManifest));
  const std::string byOther = encodeBase64(sign(otherSeed, kManifest));
  // The order matters: mismatch messages list the identifiers in this order, and the pointer check
  // at the end expects the second key at index 1.
  const std::vector<trustedKeyMaterial> both = {development, other};

  // A row fills in either chosen or expected and leaves the other empty.
  struct row {
    const char* name;
    std::vector<trustedKeyMaterial> keys;
    std::string signatureFile;
    std::string chosen;    // the key id given back on success
    std::string expected;  // the error otherwise
  };
  // In the two rows where one key is named and the other signed, the set does hold a key that
  // would verify. They must still fail, since the verifier may not go through the set looking for
  // a key that fits.
  const row rows[] = {
      {"the primary key", both, document("Ed25519", kKeyId, byDevelopment), kKeyId, ""},
      {"the second key", both, document("Ed25519", other.KeyID, byOther), other.KeyID, ""},
      {"the second key named in capitals with blanks", both, document("Ed25519", " " + upperOther + "\\t", byOther),
       other.KeyID, ""},
      {"the second key first in the set", {other, development}, document("Ed25519", kKeyId, byDevelopment), kKeyId, ""},
      {"a key the set does not hold", both, document("Ed25519", "0123456789abcdef", byOther), "",
       keyIdMismatch("0123456789abcdef", kKeyId + ", " + other.KeyID)},
      {"an empty set", {}, document("Ed25519", kKeyId, byDevelopment), "", keyIdMismatch(kKeyId, "none")},
      {"named the second key, signed by the primary", both, document("Ed25519", other.KeyID, byDevelopment), "",
       kFailed},
      {"named the primary key, signed by the second", both, document("Ed25519", kKeyId, byOther), "", kFailed},
      // Only the chosen key's fingerprint is looked at.
      {"the second key's fingerprint is wrong, the primary signed",
       {development, otherWithWrongFingerprint},
       document("Ed25519", kKeyId, byDevelopment),
       kKeyId,
       ""},
      {"the second key's fingerprint is wrong, the second signed",
       {development, otherWithWrongFingerprint},
       document("Ed25519", other.KeyID, byOther),
       "",
       kFingerprintMismatch},
      {"the algorithm comes first", both, document("EdDSA", "0123456789abcdef", byOther), "", kUnsupported},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // This overload takes a set and gives back the key it used, not just an error.
    const auto verified = verifySignature(kManifest, r.signatureFile, r.keys);
    if (r.expected.empty()) {
      // Must be an ASSERT, because the value read next has a meaning only on success. It ends the
      // whole test, not just this row.
      ASSERT_TRUE(verified) << verified.err.message;
      EXPECT_EQ(verified.value.KeyID, r.chosen);
      // Looks the key up again by the returned identifier, so the key reported and the key found
      // by selectKey have to agree.
      EXPECT_EQ(selectKey(r.keys, r.chosen)->PublicKey, verified.value.PublicKey);
    } else {
      EXPECT_EQ(verified.err.message, r.expected);
    }
  }
  // selectKey returns a pointer into the vector it was given, so the pointer is good only as long
  // as that vector lives unchanged.
  EXPECT_EQ(selectKey(both, "\u00a0" + upperOther + "\n"), &both[1]);
  // Fifteen of the sixteen digits are not enough: identifiers are compared whole, and a miss gives
  // a null pointer.
  EXPECT_EQ(selectKey(both, other.KeyID.substr(0, 15)), nullptr);
}

// The build's keys: the primary key first, each consistent, no identifier twice.
TEST(SignatureCheck, TrustedKeysStartWithThePrimaryAndAreConsistent) {
  const auto& keys = trustedKeys();
  // Stops here on an empty list, because front() below would be undefined.
  ASSERT_FALSE(keys.empty());
  EXPECT_LE(keys.size(), 4u);
  // Compares addresses: builtInKey() has to be the first element itself, not an equal copy.
  EXPECT_EQ(&keys.front(), &builtInKey());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto decoded = decodeBase64(keys[i].PublicKey);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(keys[i].Fingerprint, sha256Hex(decoded.value));
    EXPECT_EQ(keys[i].KeyID, keys[i].Fingerprint.substr(0, 16));
    // This also finds duplicates. If two entries shared an identifier, selectKey would return the
    // same element for both, and the comparison would fail for one of them.
    EXPECT_EQ(selectKey(keys, keys[i].KeyID), &keys[i]);
  }
}

// The literals of the primary key have to agree with each other, so replacing the key means
// replacing all three fields.
TEST(SignatureCheck, BuiltInKeyMaterialIsConsistent) {
  const trustedKeyMaterial& key = builtInKey();
  const auto decoded = decodeBase64(key.PublicKey);
  ASSERT_TRUE(decoded);
  // 32 bytes are ten groups of three plus two bytes: 40 characters, then four more ending in a
  // single "=".
  EXPECT_EQ(key.PublicKey.size(), 44u);
  EXPECT_EQ(decoded.value.size(), 32u);
  EXPECT_EQ(key.Fingerprint, sha256Hex(decoded.value));
  EXPECT_EQ(key.KeyID, key.Fingerprint.substr(0, 16));
}

// Fields other than the name are lower-case hex, the form lowerHexDigits returns, so they can be
// compared as text. The message may be empty.
struct rfc8032Vector {
  const char* name;
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1.
const rfc8032Vector kRfc8032Vectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, AgreesWithTheRfc8032Vectors) {
  for (const auto& v : kRfc8032Vectors) {
    const std::string seed = fromHex(v.seed), key = fromHex(v.publicKey), message = fromHex(v.message),
                      signature = fromHex(v.signature);
    // The seed alone determines the public key, so the published key is a check on the derivation.
    const auto derived = crypto::ed25519PublicKey(seed);
    ASSERT_TRUE(derived) << v.name;
    EXPECT_EQ(crypto::lowerHexDigits(derived.value), v.publicKey) << v.name;
    // Ed25519 signing uses no random input, so the output can be compared with the published bytes
    // exactly.
    EXPECT_EQ(crypto::lowerHexDigits(sign(seed, message)), v.signature) << v.name;

    EXPECT_TRUE(crypto::ed25519Verify(key, signature, message)) << v.name;
    EXPECT_FALSE(crypto::ed25519Verify(key, signature, message + "x")) << v.name;
    std::string tampered = signature;
    // Byte 63 is the top byte of S, so R stays intact and the scalar changes.
    tampered[63] = static_cast<char>(tampered[63] ^ 0x01);
    EXPECT_FALSE(crypto::ed25519Verify(key, tampered, message)) << v.name;
    // S + L is the same scalar modulo L; the library alone would accept it.
    EXPECT_FALSE(crypto::ed25519Verify(key, withScalarPlusGroupOrder(signature), message)) << v.name;
  }
}

TEST(Ed25519, RefusesMalformedInputsWithoutReachingTheLibrary) {
  // A vector that verifies as it stands, so a refusal below is due to the part that the row
  // replaces.
  const auto& v = kRfc8032Vectors[1];
  const std::string key = fromHex(v.publicKey), message = fromHex(v.message), signature = fromHex(v.signature);
  // Keeps R and sets S to exactly L, the smallest value out of range, since S must be below L.
  std::string sIsOrder =
      signature.substr(0, 32) + fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  struct row {
    const char* name;
    std::string key;
    std::string signature;
  };
  // Keys are little-endian with the sign in the top bit of the last byte. So 0x01 and 31 zeros is
  // y = 1, and 24 bytes of 0xff followed by 8 zeros is y = 2^192 - 1. The zeros are added with
  // append or a counted constructor because a C string literal would end at the first NUL.
  const row rows[] = {
      {"33-byte key with the 0x40 prefix", "\x40" + key, signature},
      {"31-byte key", key.substr(0, 31), signature},
      {"63-byte signature", key, signature.substr(0, 63)},
      {"65-byte signature", key, signature + "\0"s},
      {"S equal to L", key, sIsOrder},
      // Keys with a small y coordinate would abort the process inside the library.
      {"identity key", std::string("\x01").append(31, '\0'), std::string(64, '\0')},
      {"all-zero key", std::string(32, '\0'), std::string("\x01").append(63, '\0')},
      {"key y = 2", std::string("\x02").append(31, '\0'), signature},
      {"key y just below 2^192", std::string(24, '\xff') + std::string(8, '\0'), signature},
      {"identity with the sign bit", std::string("\x01").append(30, '\0').append("\x80"), std::string(64, '\0')},
  };
  // Reaching the end of this loop is part of the test, as an abort in the library would end the
  // whole run.
  for (const auto& r : rows) EXPECT_FALSE(crypto::ed25519Verify(r.key, r.signature, message)) << r.name;
}

TEST(ReadRequired, GivesTheBytesExactlyOrNamesTheFault) {
  scratchDir scratch;
  // Holds a byte-order mark, CR LF, a NUL and trailing blanks, which a text-mode or trimming
  // reader would change. The "s" suffix keeps the bytes after the NUL.
  const std::string content = "\xEF\xBB\xBF{\r\n \"a\": 1\0}\n  "s;
  writeFile(scratch.at("manifest.json"), content);
  const auto read = readRequired(scratch.at("manifest.json"), kManifestSizeLimit);
  ASSERT_TRUE(read) << read.err.message;
  EXPECT_EQ(read.value, content);

  const std::string missing = scratch.at("missing.json");
  const auto absent = readRequired(missing, kManifestSizeLimit);
  EXPECT_FALSE(absent);
  // notFound lets a caller tell an absent file from one that exists but cannot be read.
  EXPECT_TRUE(absent.err.notFound);
  EXPECT_NE(absent.err.message.find(missing), std::string::npos) << absent.err.message;

  // at() without a name is the scratch folder itself, which exists but has no content to read.
  const auto directory = readRequired(scratch.at(), kManifestSizeLimit);
  EXPECT_FALSE(directory);
  EXPECT_FALSE(directory.err.message.empty());
}

TEST(ReadRequired, ZeroBytesIsAnErrorNamingThePathAsGiven) {
  scratchDir scratch;
  writeFile(scratch.at("sub/empty.sig"), "");
  // The path is passed through unchanged, not cleaned up.
  const std::string path = scratch.at("sub") + "/./../sub//empty.sig";
  // The path leads back to sub/empty.sig, so the file is found and its emptiness is the fault.
  const auto read = readRequired(path, kSignatureSizeLimit);
  EXPECT_FALSE(read);
  EXPECT_FALSE(read.err.notFound);
  EXPECT_EQ(read.err.message, "empty file: " + path);
}

// Sizes that span several of the reads underneath, around a limit of 70000 bytes.
TEST(ReadRequired, AFileUpToTheLimitIsReadAndALargerOneIsRefusedNamingTheLimit) {
  // The number does the limiting; the text beside it is what the error message shows.
  const sizeLimit limit{70000, "70000 B"};
  // 70000 is the largest size accepted and 70001 the smallest refused; 65536 * 4 is far beyond the
  // limit.
  const std::size_t sizes[] = {1, 65536, 69999, 70000, 70001, 65536 * 4};
  for (const std::size_t size : sizes) {
    scratchDir scratch;
    const std::string path = scratch.at("file.json");
    std::string content(size, 'x');
    // Marks the first byte, so content that lost its beginning would not compare equal. front() is
    // valid because no size is 0.
    content.front() = '{';
    writeFile(path, content);
    const auto read = readRequired(path, limit);
    if (size <= limit.Bytes) {
      ASSERT_TRUE(read) << size << ": " << read.err.message;
      EXPECT_EQ(read.value, content) << size;
    } else {
      EXPECT_FALSE(read) << size;
      EXPECT_FALSE(read.err.notFound) << size;
      EXPECT_EQ(read.err.message, "file too large: " + path + " is over the 70000 B limit") << size;
    }
  }
}

#ifndef _WIN32
// A file that never ends, as one that keeps growing while it is read: refused once one
// byte past the limit has come, instead of read until memory runs out.
TEST(ReadRequired, AFileWithoutEndIsRefusedOneBytePastTheLimit) {
  // The device reports no useful size in advance, so the limit has to be applied to the bytes as
  // they arrive.
  const auto read = readRequired("/dev/zero", kManifestSizeLimit);
  EXPECT_EQ(read.err.message, "file too large: /dev/zero is over the 1 MiB limit");
}
#endif

TEST(Ed25519, SigningAMessageTooLongForTheLibraryIsAnErrorNotAnAbort) {
  // The limit is inclusive: exactly this many bytes, 61440, must still sign and verify.
  const std::string longest(crypto::kLongestSignableMessage, 'm');
  const auto signature = crypto::ed25519Sign(developmentSeed(), longest);
  ASSERT_TRUE(signature) << signature.err.message;
  const auto key = crypto::ed25519PublicKey(developmentSeed());
  EXPECT_TRUE(crypto::ed25519Verify(key.value, signature.value, longest));

  // Past the longest, up to where the library itself would end the process.
  for (const std::size_t size : {crypto::kLongestSignableMessage + 1, std::size_t{65473}, std::size_t{1} << 20}) {
    // The sizes are 61441, 65473 and 1048576. They have to be refused before the library is
    // called, since it would end the process rather than return an error.
    const auto refused = crypto::ed25519Sign(developmentSeed(), std::string(size, 'm'));
    EXPECT_EQ(refused.err.message, "message too long to sign: " + std::to_string(size) + " bytes, at most 61440");
  }
}

}  // namespace
}  // namespace updater
