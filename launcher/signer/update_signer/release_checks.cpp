/*
 * Tells what kind of document some bytes hold and checks manifests, patch lists and signature key
 * ids, with messages meant for the person who publishes. The functions share no state: each parses
 * the bytes it is given, and an empty error means that nothing was objected to. checkReleaseText
 * and checkSignatureKeyId let unparseable input pass, so a caller pairs them with checkManifest
 * and verifySignature, as publishRelease does.
 */
#include "update_signer/release_checks.h"

#include <string>

#include "launcher_platform/text.h"
#include "trust/manifest.h"
#include "trust/patch_list.h"
#include "trust/signature.h"

namespace updater::signer {

namespace {

// The member's value as written, quoted, for messages.
std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out.append(text);
  out.push_back('"');
  return out;
}

}  // namespace

// Parsing alone does not settle the kind, so each branch also wants a telling member filled: a
// manifest of version 0 still counts if it lists a file. The first match wins.
documentKind kindOf(std::string_view bytes) {
  if (auto m = parseManifest(bytes); m && (m.value.ManifestVersion != 0 || !m.value.Files.empty())) {
    return documentKind::manifest;
  }
  if (auto s = parseSignature(bytes);
      s && (!trimSpace(s.value.Algorithm).empty() || !trimSpace(s.value.Signature).empty())) {
    return documentKind::signatureDocument;
  }
  if (auto p = parsePatchList(bytes); p && (p.value.PatchesVersion != 0 || !p.value.Patches.empty())) {
    return documentKind::patchList;
  }
  return documentKind::other;
}

error checkManifest(std::string_view manifestBytes, const trustedKeyMaterial& key) {
  auto parsed = parseManifest(manifestBytes);
  if (!parsed) return fail("the updater cannot read it as a manifest: " + parsed.err.message);
  if (parsed.value.ManifestVersion == 0 && parsed.value.Files.empty()) {
    return fail("it is no manifest: it has neither \"manifest_version\" nor \"files\"");
  }
  // The same comparisons as the contract's (case folded, untrimmed), each with its own
  // message: a manifest made for another key is the usual mistake.
  const security& s = parsed.value.Security;
  if (!equalFold(s.KeyID, key.KeyID)) {
    return fail("its security key_id is " + quoted(s.KeyID) + ", not this key's " + key.KeyID +
                " (make the manifest with --key-file and this key)");
  }
  if (!equalFold(s.HashAlgorithm, "SHA-256")) {
    return fail("its security hash_algorithm is " + quoted(s.HashAlgorithm) + ", not \"SHA-256\"");
  }
  if (!equalFold(s.SignatureAlgorithm, "Ed25519")) {
    return fail("its security signature_algorithm is " + quoted(s.SignatureAlgorithm) + ", not \"Ed25519\"");
  }
  // The full check comes last; the comparisons above only give common mistakes a clearer message.
  if (error refused = validateManifest(parsed.value, key))
    return fail("the updater would refuse it: " + refused.message);
  return ok();
}

error checkReleaseText(std::string_view manifestBytes) {
  auto parsed = parseManifest(manifestBytes);
  // Bytes that do not parse are passed over, as checkManifest reports them.
  if (parsed && hasControlCharacters(parsed.value.Release))
    return fail(std::string("its ") + kReleaseWithControlCharacters);
  return ok();
}

error checkPatchList(std::string_view listBytes) {
  auto read = readPatchList(listBytes);
  if (!read) return fail("the launcher cannot take it as a patch list: " + read.err.message);
  return ok();
}

error checkSignatureKeyId(std::string_view signatureBytes, const std::vector<trustedKeyMaterial>& keys) {
  auto parsed = parseSignature(signatureBytes);
  // A null from selectKey means that no given key has this id.
  if (!parsed || selectKey(keys, parsed.value.KeyID) != nullptr) return ok();
  const std::string keyId = quoted(trimSpace(parsed.value.KeyID));
  if (keys.size() == 1) return fail("its key_id is " + keyId + ", not this key's " + keys.front().KeyID);
  std::string given;
  for (const auto& key : keys) {
    if (!given.empty()) given += ", ";
    given += key.KeyID;
  }
  return fail("its key_id is " + keyId + ", not one of the given keys' " + given);
}

}  // namespace updater::signer
