// The detached signature check on untrusted bytes. The input is used twice:
// - as the signature document over the fixture manifest: whenever it is accepted, its
//   "signature" member must carry exactly the one signature that the key holder made
//   (nothing else may pass without the private key), and its algorithm and key
//   identifier must be the expected ones;
// - as the manifest under the valid signature document: it is accepted only when it is
//   the signed manifest byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher_platform/text.h"
#include "fuzz_support.h"
#include "launcher_contract/json_reader.h"
#include "trust/signature.h"

using namespace updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& release = fuzz::developmentRelease();
  static const bool releaseVerifies = !verifySignature(release.manifest, release.document, release.key);
  fuzz::require(releaseVerifies, "the signed fixture release verifies");

  const std::string_view input = fuzz::bytesOf(data, size);

  const error asDocument = verifySignature(release.manifest, input, release.key);
  if (asDocument) {
    fuzz::require(!asDocument.message.empty(), "a rejection carries a message");
  } else {
    detachedSignature document;
    const std::vector<json::field> fields = {
        {"algorithm", json::kind::text, &document.Algorithm},
        {"key_id", json::kind::text, &document.KeyID},
        {"signature", json::kind::text, &document.Signature},
    };
    fuzz::require(!json::readDocument(input, fields), "an accepted document reads");
    fuzz::require(equalFold(trimSpace(document.Algorithm), "Ed25519"), "accepted algorithm is Ed25519");
    fuzz::require(equalFold(trimSpace(document.KeyID), release.key.KeyID), "accepted key id is the trusted one");
    const auto signature = decodeBase64(trimSpace(document.Signature));
    fuzz::require(static_cast<bool>(signature) && signature.value == release.signature,
                  "only the key holder's signature is accepted");
  }

  const error asManifest = verifySignature(input, release.document, release.key);
  fuzz::require(static_cast<bool>(asManifest) == (input != release.manifest),
                "the valid signature accepts exactly the signed manifest bytes");
  return 0;
}
