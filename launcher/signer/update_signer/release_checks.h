// The updater's own manifest and signature-document readers and contract, applied by the
// signer to what it is about to sign or asked to verify: everything that can be checked
// without the staged files.
#pragma once

#include <string_view>
#include <vector>

#include "launcher_platform/error.h"
#include "trust/trusted_key.h"

namespace updater::signer {

enum class documentKind { manifest, signatureDocument, patchList, other };

// What a file holds as far as the updater's readers tell: a manifest names a format
// version or files, a signature document an algorithm or a signature, a patch list its
// format version or patches. Their keys never overlap, so no text is two of them.
documentKind kindOf(std::string_view bytes);

// The manifest's checks with `key` as the trusted key: the reader, the document's kind,
// its "security" (a mismatch names the member and the value the updater needs), then the
// whole contract.
error checkManifest(std::string_view manifestBytes, const trustedKeyMaterial& key);

// A release name holding control characters (line breaks, escapes; launcher_platform/text.h) would
// reach the logs and records of every install: the signer makes and signs none.
inline constexpr char kReleaseWithControlCharacters[] =
    "release must not hold control characters (line breaks, tabs, escapes)";
error checkReleaseText(std::string_view manifestBytes);

// A patch list's checks: the reader and its rules (trust/patch_list.h).
error checkPatchList(std::string_view listBytes);

// The signature document's "key_id" against `keys`, by the updater's rule: one of them
// must have it. Other faults of the document are left to the signature check.
error checkSignatureKeyId(std::string_view signatureBytes, const std::vector<trustedKeyMaterial>& keys);

}  // namespace updater::signer
