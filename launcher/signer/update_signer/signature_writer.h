// The detached signature document: the algorithm, the key identifier and the Ed25519
// signature over the manifest's exact bytes, on one line with a final line feed.
#pragma once

#include <string>
#include <string_view>

#include "launcher_platform/error.h"
#include "update_signer/key_file.h"

namespace updater::signer {

// Signs and checks the result against the key's public half before handing it out.
result<std::string> signatureDocument(const signingKey& key, std::string_view manifestBytes);

}  // namespace updater::signer
