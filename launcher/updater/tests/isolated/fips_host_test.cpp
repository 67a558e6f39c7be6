// A process whose cryptographic library was put in FIPS mode, and its initialisation
// finished, before the updater's code first used it, as a host program could do. The
// library can no longer leave that mode, so no check may give a verdict: each one must
// say that the library is unavailable. A binary of its own, since the library's mode is
// fixed once per process.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "trust/crypto.h"
#include "trust/file_digest.h"
#include "trust/signature.h"

namespace updater {
namespace {

// RFC 8032, section 7.1, TEST 2: one message byte 0x72, signed with the key below.
const trustedKeyMaterial kKey{"39f713d0a644253f", "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=",
                              "39f713d0a644253f04529421b9f51b9b08979d08295959c4f3990ee617f5139f"};
const char kSignature[] = "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA==";

const char kUnavailable[] = "signature check unavailable: cryptographic library is in FIPS mode";

TEST(LibraryLeftInFipsMode, NoCheckGivesAVerdict) {
  gcry_control(GCRYCTL_FORCE_FIPS_MODE, 0);
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  ASSERT_TRUE(gcry_fips_mode_active());

  EXPECT_EQ(crypto::ready().message, "cryptographic library is in FIPS mode");

  // A valid signature and a forged one alike: no verdict, "unavailable" instead.
  const std::string valid =
      std::string("{\"algorithm\":\"Ed25519\",\"key_id\":\"") + kKey.KeyID + "\",\"signature\":\"" + kSignature + "\"}";
  EXPECT_EQ(verifySignature("\x72", valid, kKey).message, kUnavailable);
  EXPECT_EQ(verifySignature("\x73", valid, kKey).message, kUnavailable);
  // The document's own faults are still told as such: they need no library.
  EXPECT_EQ(verifySignature("\x72", "{\"algorithm\":\"EdDSA\"}", kKey).message, "unsupported signature algorithm");

  const auto direct = crypto::ed25519Check(std::string(32, '\x11'), std::string(64, '\0'), "m");
  EXPECT_FALSE(direct);
  EXPECT_FALSE(crypto::ed25519Verify(std::string(32, '\x11'), std::string(64, '\0'), "m"));

  // A digest that cannot be trusted is an error, and a file never matches through it.
  testing::scratchDir dir;
  const std::string path = dir.at("staged.bin");
  testing::writeFile(path, "staged file\n");
  const fileDigest digest = shaFile(path);
  EXPECT_TRUE(digest.Err);
  EXPECT_EQ(digest.Err.message, "cryptographic library is in FIPS mode");
  EXPECT_EQ(digest.Digest, "");
  EXPECT_EQ(digest.Count, 0);
  updateFile entry;
  entry.Size = 12;
  entry.SHA256 = "55e2d5c42ab49d2037b61713fcddb73a0e7a277f530d1eacd103eedb5b4f9f04";
  EXPECT_FALSE(matches(path, entry));
}

}  // namespace
}  // namespace updater
