/*
 * Writes, reads back and renews the signed pointer in a channel's folder. pointerText turns a
 * record into checked text, and writePointerPair signs that text and puts both files in place, for
 * the channel's own pointer or for a bridge. To sign again, readPointerToResign loads the key and
 * verifies the current pointer and its manifest; stampPointer can then renew the times before
 * writeSignedPointer replaces the pair. Stamping has to come before writing, because the signature
 * covers the times.
 */
#include "update_signer/pointer_writer.h"

#include "launcher_contract/file_placement.h"
#include "launcher_contract/install_layout.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "trust/crypto.h"
#include "trust/signature.h"
#include "update_signer/document_text.h"
#include "update_signer/signature_writer.h"

namespace updater::signer {

result<std::string> pointerText(const releasePointer& pointer) {
  nlohmann::ordered_json document;
  document["pointer_version"] = pointer.PointerVersion;
  document["channel"] = pointer.Channel;
  document["sequence"] = pointer.Sequence;
  document["release"] = pointer.Release;
  document["manifest"] = pointer.Manifest;
  document["manifest_sha256"] = pointer.ManifestSHA256;
  document["issued_at"] = pointer.IssuedAt;
  document["expires_at"] = pointer.ExpiresAt;
  // Bridges, roll-out and the required bound are left out when unused, not written as empty or
  // zero members.
  if (!pointer.Bridges.empty()) {
    nlohmann::ordered_json bridges = nlohmann::ordered_json::array();
    for (const pointerBridge& bridge : pointer.Bridges) {
      nlohmann::ordered_json entry;
      entry["sequence"] = bridge.Sequence;
      entry["key_id"] = bridge.KeyID;
      bridges.push_back(std::move(entry));
    }
    document["bridges"] = std::move(bridges);
  }
  if (pointer.HasRollout) {
    nlohmann::ordered_json stages = nlohmann::ordered_json::array();
    for (const rolloutStage& stage : pointer.Rollout.Stages) {
      nlohmann::ordered_json entry;
      entry["at"] = stage.At;
      entry["percent"] = stage.Percent;
      stages.push_back(std::move(entry));
    }
    nlohmann::ordered_json rollout;
    rollout["salt"] = pointer.Rollout.Salt;
    rollout["stages"] = std::move(stages);
    rollout["halted"] = pointer.Rollout.Halted;
    document["rollout"] = std::move(rollout);
  }
  if (pointer.RequiredBelow > 0) document["required_below"] = pointer.RequiredBelow;
  auto text = documentText(document);
  if (!text) return text;
  // The text goes back through the parser and the validation before it is returned, so a record
  // they refuse is never signed or written.
  auto parsed = parsePointer(text.value);
  if (!parsed) return {{}, fail("the pointer made does not parse: " + parsed.err.message)};
  if (error refused = validatePointer(parsed.value))
    return {{}, fail("the pointer made is not valid: " + refused.message)};
  return text;
}

namespace {

// The pointer and its signature at the two paths, each through "<path>.tmp".
error writePointerPair(const std::string& pointerPath, const std::string& signaturePath, const signingKey& key,
                       const releasePointer& pointer) {
  // Text and signature are both made before any file is touched, so a failure in either leaves the
  // folder as it was. The signature is made over the very bytes that are written.
  auto text = pointerText(pointer);
  if (!text) return text.err;
  auto signature = signatureDocument(key, text.value);
  if (!signature) return signature.err;

  // The inner lambda holds the string by reference, so what is passed in must outlive the write.
  // Both strings live until this function returns.
  const auto fillWith = [](const std::string& bytes) {
    return [&bytes](platform::fileHandle file) { return platform::writeAll(file, bytes); };
  };
  // Both temporary files are complete before the first rename, so a write that fails, on a full
  // disk for example, leaves the published pair alone.
  if (error e = writeTemporary(temporaryPathOf(pointerPath), 0644, fillWith(text.value))) return e;
  if (error e = writeTemporary(temporaryPathOf(signaturePath), 0644, fillWith(signature.value))) {
    (void)platform::removePath(temporaryPathOf(pointerPath));
    return e;
  }
  // Between the two renames a reader may find a new pointer with the old signature (or
  // the other way round) and refuse it; readers fetch the pair again once for that.
  if (error e = renameIntoPlace(temporaryPathOf(pointerPath), pointerPath)) return e;
  return renameIntoPlace(temporaryPathOf(signaturePath), signaturePath);
}

}  // namespace

error writeSignedPointer(const std::string& channelDirectory, const signingKey& key, const releasePointer& pointer) {
  return writePointerPair(platform::joinPath({channelDirectory, kPointerFile}),
                          platform::joinPath({channelDirectory, kPointerSignatureFile}), key, pointer);
}

error writeBridgePointer(const std::string& channelDirectory, const signingKey& key, const releasePointer& pointer) {
  const std::string pointerPath = platform::joinPath({channelDirectory, bridgePointerPath(pointer.Sequence)});
  // Joining ".." to the file's path names its parent folder, which has to exist before the
  // temporary files can be created beside their targets.
  if (error made = platform::makeDirectories(platform::joinPath({pointerPath, ".."}), 0755)) return made;
  return writePointerPair(pointerPath, platform::joinPath({channelDirectory, bridgeSignaturePath(pointer.Sequence)}),
                          key, pointer);
}

result<currentPointer> readCurrentPointer(const std::string& channelDirectory, const std::string& channel,
                                          const std::vector<trustedKeyMaterial>& keys) {
  const std::string pointerPath = platform::joinPath({channelDirectory, kPointerFile});
  const std::string signaturePath = platform::joinPath({channelDirectory, kPointerSignatureFile});
  auto bytes = readRequired(pointerPath, kPointerSizeLimit);
  if (!bytes) {
    // Only when both files are missing does the channel count as having no pointer yet: an empty
    // record and no error. A signature without its pointer is reported as an error, so a half-lost
    // pair is not taken for a new channel.
    if (bytes.err.notFound && platform::queryStatus(signaturePath).notFound) return {{}, ok()};
    return {{}, bytes.err};
  }
  auto signature = readRequired(signaturePath, kSignatureSizeLimit);
  if (!signature) return {{}, signature.err};
  // The signature is checked over the raw bytes before they are parsed, so no field of an unsigned
  // pointer is used.
  if (auto rejected = verifySignature(bytes.value, signature.value, keys); !rejected) {
    return {{},
            fail(pointerPath + " is not signed by " + (keys.size() == 1 ? "this key" : "a key this build trusts") +
                 " (" + rejected.err.message + ")")};
  }
  auto parsed = parsePointer(bytes.value);
  if (!parsed) return {{}, fail(pointerPath + " cannot be read: " + parsed.err.message)};
  if (error invalid = validatePointer(parsed.value))
    return {{}, fail(pointerPath + " is not valid: " + invalid.message)};
  // A valid signature does not show which folder the pointer was made for. Without this check, a
  // pointer copied from another channel under the same key would be accepted here.
  if (parsed.value.Channel != channel) {
    return {{},
            fail(pointerPath + " belongs to the channel \"" + parsed.value.Channel + "\", not \"" + channel + "\"")};
  }
  currentPointer current;
  current.Present = true;
  current.Pointer = std::move(parsed.value);
  return {std::move(current), ok()};
}

std::vector<trustedKeyMaterial> acceptedPointerKeys(const trustedKeyMaterial& signing) {
  // A signing key this build does not know is accepted alone. A known one brings in the whole
  // trusted list, so a pointer signed by another trusted key can still be read and replaced, as
  // when keys change.
  if (selectKey(trustedKeys(), signing.KeyID) == nullptr) return {signing};
  return trustedKeys();
}

// Sets the issue time to now, or to one second after the old issue time if the clock is not past
// it, and the expiry to `lifetime` seconds later. With an old time of 1000, a clock at 1000 or at
// 900 gives 1001, and a lifetime of 60 then gives an expiry of 1061. An old time that does not
// parse leaves the clock's time in use.
void stampPointer(releasePointer& pointer, std::int64_t lifetime) {
  platform::wallTime now = platform::wallClockNow();
  // Drops the fraction, so the comparison and the one-second step below work in whole seconds.
  now.nanoseconds = 0;
  // A pointer signed again (refreshed, halted, widened) is issued after the one it
  // replaces, even within the same second: launchers refuse a pointer whose issue time is
  // below the one they accepted, so the replaced pointer can never be served again.
  if (auto before = parseUtcTime(pointer.IssuedAt); before && now.unixSeconds <= before.value.unixSeconds) {
    now.unixSeconds = before.value.unixSeconds + 1;
  }
  // Copied after the adjustment, so a pointer moved forward still gets its full lifetime.
  platform::wallTime expires = now;
  expires.unixSeconds += lifetime;
  pointer.IssuedAt = formatUtcTime(now);
  pointer.ExpiresAt = formatUtcTime(expires);
}

// Gathers what signing a channel's pointer again needs: the key, the folder and the verified
// pointer, unchanged. `verb` only fills the refusal messages. Warnings about the key file are
// appended to `warnings` as soon as the key loads, so they are there even when a later step
// refuses.
result<pointerToResign> readPointerToResign(const std::string& keyFile, const std::string& site,
                                            const std::string& channel, const std::string& verb,
                                            std::string& warnings) {
  auto key = loadKeyFile(keyFile);
  if (!key) return {{}, key.err};
  warnings += privateKeyWarnings(keyFile);
  pointerToResign target;
  target.ChannelDir = platform::joinPath({site, channel});
  auto current = readCurrentPointer(target.ChannelDir, channel, acceptedPointerKeys(key.value.Public));
  if (!current) return {{}, fail("refusing to " + verb + ": " + current.err.message)};
  // An absent pointer is no error to readCurrentPointer, but here there is nothing to sign again,
  // so it becomes one.
  if (!current.value.Present) {
    return {{}, fail("nothing to " + verb + ": the channel folder " + target.ChannelDir + " has no pointer")};
  }
  // The release it names must still be there as it was published.
  const releasePointer& old = current.value.Pointer;
  const std::string manifestPath = platform::joinPath({target.ChannelDir, old.Manifest});
  auto manifestBytes = readRequired(manifestPath, kManifestSizeLimit);
  if (!manifestBytes) return {{}, fail("refusing to " + verb + ": " + manifestBytes.err.message)};
  // Compares the hash of the manifest on disk with the one in the signed pointer. Otherwise a
  // manifest changed since publication would get a fresh pointer that does not match it.
  if (crypto::lowerHexDigits(crypto::sha256(manifestBytes.value)) != old.ManifestSHA256) {
    return {{}, fail("refusing to " + verb + ": " + manifestPath + " is not the manifest the pointer names")};
  }
  target.Key = std::move(key.value);
  // `old` refers to this same pointer, so the move must stay after its last use.
  target.Pointer = std::move(current.value.Pointer);
  return {std::move(target), ok()};
}

}  // namespace updater::signer
