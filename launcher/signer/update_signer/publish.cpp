/*
 * Puts a signed release into a channel's folder and signs the pointer that makes it current.
 * publishCommand and revertCommand each fill a `publication` and hand it to publishRelease, the
 * first from files named on the command line, the second from an older release of the channel that
 * it signs again under a new sequence; refreshCommand only stamps and signs the existing pointer
 * anew. publishRelease keeps a strict order: check the release, compare it with the current
 * pointer, make the patches, compare with what the release folder holds, write that folder, and
 * write the channel's pointer last. A run that stops earlier leaves the old pointer in force, and
 * files it already wrote are accepted by a later run if their content is the same.
 */
#include "update_signer/publish.h"

#include <set>

#include "launcher_platform/text.h"

#include "install/file_placement.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "trust/crypto.h"
#include "trust/file_digest.h"
#include "trust/manifest.h"
#include "trust/release_pointer.h"
#include "trust/signature.h"
#include "trust/trusted_key.h"
#include "update_signer/command_words.h"
#include "update_signer/commands.h"
#include "update_signer/key_file.h"
#include "update_signer/manifest_writer.h"
#include "update_signer/pointer_writer.h"
#include "update_signer/release_checks.h"
#include "update_signer/release_patches.h"
#include "update_signer/signature_writer.h"

namespace updater::signer {
namespace {

constexpr std::string_view kSynopsis =
    "usage:\n"
    "  update_signer publish [--expires-in <time>] [--bridge] [--patches-from <count>] <private-key-file>\n"
    "                        <manifest-file> <signature-file> <release-folder> <site-folder> <channel>\n"
    "  update_signer refresh [--expires-in <time>] <private-key-file> <site-folder> <channel>\n"
    "  update_signer revert --to <sequence> [--expires-in <time>] [--patches-from <count>] <private-key-file>\n"
    "                       <site-folder> <channel>\n";

// For refusals of the command line itself, shown with the synopsis of all three commands; once the
// words are accepted, errors go through `failed` instead.
int usage(std::string& err, const std::string& reason) { return commandLineRefused(err, reason, kSynopsis); }

// A pointer to `manifestBytes`, issued now and expiring `lifetime` later.
releasePointer pointerFor(const std::string& channel, const manifest& m, std::string_view manifestBytes,
                          std::int64_t lifetime) {
  releasePointer pointer;
  pointer.PointerVersion = kPointerVersion;
  pointer.Channel = channel;
  pointer.Sequence = m.Sequence;
  pointer.Release = m.Release;
  pointer.Manifest = publishedManifestPath(m.Sequence);
  // The digest is taken over the exact bytes that are published, so the pointer stands for one
  // byte sequence: even a change of white space in the manifest would no longer match it.
  pointer.ManifestSHA256 = crypto::lowerHexDigits(crypto::sha256(manifestBytes));
  // The pointer is new and holds no earlier issue time to exceed; publishRelease stamps it a
  // second time when it replaces one.
  stampPointer(pointer, lifetime);
  return pointer;
}

// Where the release folder holds the file of `entry`: under its staged name.
std::string releaseFilePath(const std::string& releaseFolder, const updateFile& entry) {
  // publishRelease stores files under the same staged names, which is what lets revertCommand use
  // the "files" folder of an old release as its release folder.
  return platform::joinPath({releaseFolder, stagedFileName(entry)});
}

// The enabled entries and the names they are published under; every name must be a
// plain file name and used once.
result<std::vector<const updateFile*>> publishedEntries(const manifest& m) {
  // The result points into `m.Files`, in manifest order: the manifest must outlive it and its file
  // list must not change meanwhile.
  std::vector<const updateFile*> entries;
  std::set<std::string> names;
  for (const updateFile& entry : m.Files) {
    // A disabled entry is left out here and so is neither looked for in the release folder,
    // copied, nor counted in the final message.
    if (!entry.Enabled) continue;
    const std::string name = stagedFileName(entry);
    if (!isPlainFileName(name)) return {{}, fail("the file of entry \"" + entry.ID + "\" has no plain name: " + name)};
    // Names are compared in lower case: "App.dll" and "app.dll" clash, since on a file system that
    // ignores case both would be one file.
    if (!names.insert(lowerCase(name)).second) return {{}, fail("two entries share the file name " + name)};
    entries.push_back(&entry);
  }
  return {std::move(entries), ok()};
}

std::string differsMessage(std::int32_t sequence, const std::string& releaseDir, const std::string& path) {
  return "refusing to publish: sequence " + std::to_string(sequence) + " is already published in " + releaseDir +
         " with other content (" + path +
         " differs); a published release never changes: publish the new release under a higher sequence";
}

// Whether `path` may be (or already is) the published `bytes`: absent, or those bytes.
error checkPublishedBytes(const std::string& path, std::string_view bytes, std::int32_t sequence,
                          const std::string& releaseDir) {
  // The limit is one byte above the expected length, so that a longer file which merely begins
  // with the same bytes is not taken for equal: 500 expected bytes give a limit of 501.
  auto existing = platform::readFileUpTo(path, bytes.size() + 1);
  if (existing) return existing.value == bytes ? ok() : fail(differsMessage(sequence, releaseDir, path));
  // Only "not found" leaves the place free; another read error is passed on, since it says nothing
  // about what is there.
  return existing.err.notFound ? ok() : existing.err;
}

// Whether `path` may be (or already is) the published file of `entry`.
error checkPublishedFile(const std::string& path, const updateFile& entry, std::int32_t sequence,
                         const std::string& releaseDir) {
  // A true value is an error: no status could be had, and the file counts as absent. publishFile
  // reads the result the same way.
  if (platform::queryStatus(path)) return ok();
  return matches(path, entry) ? ok() : fail(differsMessage(sequence, releaseDir, path));
}

// Writes `bytes` at `path` unless they are there already.
error publishBytes(const std::string& path, std::string_view bytes) {
  // Presence alone decides here, because publishRelease has already compared the content with
  // checkPublishedBytes. Calling this without that check would leave other bytes standing
  // unnoticed.
  if (!platform::queryStatus(path)) return ok();
  // The temporary file keeps a write that is cut short from leaving part of the bytes at `path`,
  // which the next run would refuse as differing content.
  return replaceThroughTemporary(path, 0644,
                                 [&](platform::fileHandle file) { return platform::writeAll(file, bytes); });
}

// Copies a release file, checked against its entry as it is copied, unless it is there.
error publishFile(const std::string& source, const std::string& destination, const updateFile& entry) {
  // As in publishBytes, a file that is there was compared before, by checkPublishedFile.
  if (!platform::queryStatus(destination)) return ok();
  // publishRelease matched the source earlier, but it may have changed since, so size and digest
  // are checked again during the copy. `request` only points at `expected`, which therefore has to
  // live until placeFile returns.
  const expectedContent expected{entry.Size, entry.SHA256};
  placeRequest request;
  request.Expected = &expected;
  const placeOutcome placed = placeFile(source, destination, request);
  if (placed.mismatch) return fail(source + " changed while it was copied; it was not published");
  return placed.err;
}

// The patches, then the patch list and its signature, as they are written: the list
// names only patches that are in place.
std::vector<patchFile> publishedPatchDocuments(const releasePatches& patches) {
  std::vector<patchFile> documents = patches.Files;
  if (patches.Listed) {
    // The signature goes ahead of the list, so that a list which can be fetched already has its
    // signature beside it. When nothing is listed, neither file is written.
    documents.push_back({std::string(kPatchListSignatureFile), patches.ListSignature});
    documents.push_back({std::string(kPatchListFile), patches.ListText});
  }
  return documents;
}

// A signed release to publish: the manifest and its signature as bytes (and the names
// the messages give them), the folder that holds its files under their staged names.
struct publication {
  // Borrowed and required: publishRelease dereferences it at once, so the caller sets it and keeps
  // the key alive until that call returns.
  const signingKey* Key = nullptr;
  std::string ManifestBytes;
  std::string SignatureBytes;
  std::string ManifestFile;
  std::string SignatureFile;
  std::string ReleaseFolder;
  std::string Site;
  std::string Channel;
  std::int64_t Lifetime = kDefaultLifetime;
  // Set from the command line by publishCommand alone; a revert leaves it off.
  bool Bridge = false;
  int PatchesFrom = kDefaultPatchesFrom;
};

int publishRelease(const publication& given, std::string& out, std::string& err);

}  // namespace

// Reads the words, the key and the two documents, and leaves the judgement of their content to
// publishRelease, which revertCommand shares.
int publishCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  auto read = readWords(arguments, {.Lifetime = true, .Bridge = true, .PatchesFrom = true});
  if (!read) return usage(err, read.err.message);
  const std::vector<std::string>& given = read.value.Positional;
  // In order: key file, manifest, signature, release folder, site folder, channel; the folders are
  // taken by index further down.
  if (given.size() != 6) return usage(err, "publish takes six arguments");
  const std::string& keyFile = given[0];
  const std::string& manifestFile = given[1];
  const std::string& signatureFile = given[2];
  const std::string& channel = given[5];
  // The channel becomes a folder name below the site folder, so it is checked before a path is
  // built from it.
  if (!isPlainChannelName(channel)) {
    return usage(err,
                 "the channel must be a plain folder name (1 to 64 letters, digits, '-', '_' or '.', "
                 "beginning with a letter or digit), not \"" +
                     channel + "\"");
  }

  auto key = loadKeyFile(keyFile);
  if (!key) return failed(err, key.err.message);
  // Key warnings are reported but do not stop the publication or change its exit status.
  err += privateKeyWarnings(keyFile);
  auto manifestBytes = readRequired(manifestFile, kManifestSizeLimit);
  if (!manifestBytes) return failed(err, manifestBytes.err.message);
  auto signatureBytes = readRequired(signatureFile, kSignatureSizeLimit);
  if (!signatureBytes) return failed(err, signatureBytes.err.message);

  publication release;
  // The publication borrows the key from this local, which outlives the call below.
  release.Key = &key.value;
  release.ManifestBytes = std::move(manifestBytes.value);
  release.SignatureBytes = std::move(signatureBytes.value);
  release.ManifestFile = manifestFile;
  release.SignatureFile = signatureFile;
  release.ReleaseFolder = given[3];
  release.Site = given[4];
  release.Channel = channel;
  release.Lifetime = read.value.Lifetime;
  release.Bridge = read.value.Bridge;
  release.PatchesFrom = read.value.PatchesFrom;
  return publishRelease(release, out, err);
}

namespace {

// Runs the checks first and the writes after them, and returns either kExitOk or the status of the
// first failure. Nothing goes into the release folder before the makeDirectories call, so a
// refusal above it leaves the published files as they were.
int publishRelease(const publication& given, std::string& out, std::string& err) {
  const signingKey& key = *given.Key;
  const std::string& manifestFile = given.ManifestFile;
  const std::string& signatureFile = given.SignatureFile;
  const std::string& releaseFolder = given.ReleaseFolder;
  const std::string& channel = given.Channel;
  const std::string& manifestBytes = given.ManifestBytes;
  const std::string& signatureBytes = given.SignatureBytes;

  // The release as the updater would take it, under this key.
  if (error refused = checkManifest(manifestBytes, key.Public)) {
    return failed(err, "refusing to publish " + manifestFile + ": " + refused.message);
  }
  if (error refused = checkReleaseText(manifestBytes)) {
    return failed(err, "refusing to publish " + manifestFile + ": " + refused.message);
  }
  // Asked before the signature itself is verified, so that a document made with another key is
  // reported by its key id rather than as a bad signature. A signature that cannot be parsed
  // passes here and is left to verifySignature.
  if (error other = checkSignatureKeyId(signatureBytes, {key.Public})) {
    return failed(err, "refusing to publish: the signature " + signatureFile + " is not this key's: " + other.message);
  }
  if (error rejected = verifySignature(manifestBytes, signatureBytes, key.Public)) {
    return failed(err, "refusing to publish: " + signatureFile + " is not a valid signature of " + manifestFile + ": " +
                           rejected.message);
  }
  // The value is taken without a test because checkManifest has parsed these same bytes. `m` has
  // to stay in place to the end: `entries` and the patch request point into it.
  const manifest m = parseManifest(manifestBytes).value;
  auto entries = publishedEntries(m);
  if (!entries) return failed(err, "refusing to publish " + manifestFile + ": " + entries.err.message);
  // All enabled files are compared with the manifest before the first one is copied, so a missing
  // file does not leave a half-filled release folder.
  for (const updateFile* entry : entries.value) {
    const std::string source = releaseFilePath(releaseFolder, *entry);
    if (!matches(source, *entry)) {
      return failed(err, "refusing to publish: " + source + " is missing or does not have the size and SHA-256 that " +
                             manifestFile + " gives for \"" + entry->ID + "\"");
    }
  }

  // The sequence must move forward from the channel's current pointer.
  const std::string channelDir = platform::joinPath({given.Site, channel});
  // The current pointer may be signed by another key that acceptedPointerKeys allows, which is how
  // one key takes a channel over from another.
  auto current = readCurrentPointer(channelDir, channel, acceptedPointerKeys(key.Public));
  if (!current) return failed(err, "refusing to publish: " + current.err.message);
  // An equal sequence is refused too: at 7, a release numbered 7 stops here while 8 or 12 goes on,
  // as gaps are allowed. A publication that finished therefore cannot be repeated, but one cut
  // short before its pointer can, because the channel still stands at the older sequence.
  if (current.value.Present && m.Sequence <= current.value.Pointer.Sequence) {
    return failed(err, "refusing to publish sequence " + std::to_string(m.Sequence) + ": the channel \"" + channel +
                           "\" is at sequence " + std::to_string(current.value.Pointer.Sequence) +
                           " already; to go back to older files, release them again under a higher sequence");
  }

  // Patches from the channel's last releases, made and proven before anything is written.
  patchRequest wanted{channelDir,        &m,
                      manifestBytes,     entries.value,
                      releaseFolder,     current.value.Present ? current.value.Pointer.Sequence : 0,
                      given.PatchesFrom, &key};
  // The request gives the channel's current sequence, or 0 when it has no pointer yet. An error
  // ends the publication here; warnings in the result do not, and are printed once the pointer is
  // written.
  auto patches = makeReleasePatches(wanted);
  if (!patches) return failed(err, "refusing to publish: " + patches.err.message);

  // The release folder never changes once written: whatever of it is there already must
  // be this release, checked before anything is written. The pointer comes last.
  const std::string releaseDir = platform::joinPath({channelDir, std::to_string(m.Sequence)});
  const std::string publishedManifest = platform::joinPath({releaseDir, kPublishedManifestFile});
  const std::string publishedSignature = platform::joinPath({releaseDir, kPublishedSignatureFile});
  const auto publishedPath = [&](const updateFile* entry) {
    return platform::joinPath({releaseDir, "files", stagedFileName(*entry)});
  };
  // A folder left by an interrupted run may hold some of these files and lack others. Absent and
  // identical both pass; one that differs stops the run while nothing has been added to the
  // folder, so two releases are never mixed under one sequence.
  for (const updateFile* entry : entries.value) {
    if (error e = checkPublishedFile(publishedPath(entry), *entry, m.Sequence, releaseDir))
      return failed(err, e.message);
  }
  if (error e = checkPublishedBytes(publishedSignature, signatureBytes, m.Sequence, releaseDir)) {
    return failed(err, e.message);
  }
  if (error e = checkPublishedBytes(publishedManifest, manifestBytes, m.Sequence, releaseDir)) {
    return failed(err, e.message);
  }
  // Built once and used for both the comparison and the writing, so that the documents compared
  // are the ones written, in the same order.
  const std::vector<patchFile> patchDocuments = publishedPatchDocuments(patches.value);
  for (const patchFile& f : patchDocuments) {
    if (error e = checkPublishedBytes(platform::joinPath({releaseDir, f.Path}), f.Bytes, m.Sequence, releaseDir)) {
      return failed(err, e.message);
    }
  }
  if (error made = platform::makeDirectories(platform::joinPath({releaseDir, "files"}), 0755)) {
    return failed(err, made.message);
  }
  for (const updateFile* entry : entries.value) {
    if (error e = publishFile(releaseFilePath(releaseFolder, *entry), publishedPath(entry), *entry)) {
      return failed(err, e.message);
    }
  }
  // The signature and then the manifest follow the files, so a manifest seen in the folder already
  // has its files and its signature in place.
  if (error e = publishBytes(publishedSignature, signatureBytes)) return failed(err, e.message);
  if (error e = publishBytes(publishedManifest, manifestBytes)) return failed(err, e.message);
  for (const patchFile& f : patchDocuments) {
    // Patch documents may lie in subfolders: a path "a/b/c" needs the folder "a/b" first, while
    // one without a slash goes straight into the release folder, which exists by now.
    if (const auto slash = f.Path.rfind('/'); slash != std::string::npos) {
      const std::string folder = platform::joinPath({releaseDir, std::string_view(f.Path).substr(0, slash)});
      if (error made = platform::makeDirectories(folder, 0755)) return failed(err, made.message);
    }
    if (error e = publishBytes(platform::joinPath({releaseDir, f.Path}), f.Bytes)) return failed(err, e.message);
  }
  releasePointer pointer = pointerFor(channel, m, manifestBytes, given.Lifetime);
  if (current.value.Present) {
    // A new pointer starts with no bridges, so those of the pointer it replaces are carried over;
    // otherwise this publication would drop them from the channel.
    pointer.Bridges = current.value.Pointer.Bridges;
    // Issued after the pointer it replaces, as a pointer signed again is.
    pointer.IssuedAt = current.value.Pointer.IssuedAt;
    // The second stamp sees the old issue time and goes past it: if the old pointer was issued in
    // this very second, the new one still gets a later time. The expiry is set anew with it.
    stampPointer(pointer, given.Lifetime);
  }
  if (given.Bridge) {
    // The bridge's own pointer, for installs that will no longer verify the channel's
    // pointer once the keys it brings sign it: it lasts, since a key of the old set may
    // never sign again (a backup key kept offline), and it only ever moves an install up
    // to this release.
    const releasePointer bridge = pointerFor(channel, m, manifestBytes, kLongestLifetime);
    // Written before the channel's pointer that will list it, so that the list does not name a
    // bridge whose own pointer is not there yet.
    if (error e = writeBridgePointer(channelDir, key, bridge)) return failed(err, e.message);
    // Appended after the carried-over bridges, with the key that signed it. Only the channel's
    // pointer gets this entry; `bridge` was built separately and lists none.
    pointer.Bridges.push_back({m.Sequence, key.Public.KeyID});
    out += "wrote " + platform::joinPath({channelDir, bridgePointerPath(m.Sequence)}) + ": installs below sequence " +
           std::to_string(m.Sequence) + " that trust key " + key.Public.KeyID + " take this release first\n";
  }
  // This is the step that makes the release current. If it fails, the release folder stays behind
  // complete, but the channel's former pointer has not been given up on purpose: a later run finds
  // the same files and gets here again.
  if (error e = writeSignedPointer(channelDir, key, pointer)) return failed(err, e.message);

  out += "published release " + m.Release + " (sequence " + std::to_string(m.Sequence) + ", " +
         std::to_string(entries.value.size()) + " files) in " + releaseDir + "\n";
  // Notes go to the normal output and warnings to the error output, and the status is kExitOk in
  // both cases.
  for (const std::string& note : patches.value.Notes) out += note + "\n";
  for (const std::string& warning : patches.value.Warnings) err += "update_signer: warning: " + warning + "\n";
  if (patches.value.Listed) {
    out += "wrote " + platform::joinPath({releaseDir, kPatchListFile}) + " and " +
           std::string(kPatchListSignatureFile) + ": " + std::to_string(patches.value.List.Patches.size()) +
           (patches.value.List.Patches.size() == 1 ? " patch\n" : " patches\n");
  }
  out += "wrote " + platform::joinPath({channelDir, kPointerFile}) + " and " + std::string(kPointerSignatureFile) +
         ": valid until " + pointer.ExpiresAt + "\n";
  return kExitOk;
}

// The sequence a release published now takes: above the channel's pointer and above every
// sequence folder the channel holds (a publication cut short before its pointer
// included), so that it never meets a folder of other bytes.
result<std::int32_t> nextSequence(const std::string& channelDir, std::int32_t current) {
  // Held in 64 bits, wider than a sequence, so that the comparison and the addition below cannot
  // overflow.
  std::int64_t highest = current;
  auto entries = platform::listDirectory(channelDir);
  if (!entries) return {0, entries.err};
  for (const platform::directoryEntry& entry : entries.value) {
    if (!entry.isDirectory) continue;
    auto sequence = parseSequence(entry.name);
    // The number has to give back the very folder name: "12" counts, "012" does not, as
    // publishRelease names folders with std::to_string. Folders that are no sequence, such as
    // "bridges", are passed over. With the pointer at 5 and folders 3, 5 and 8, `highest` ends at
    // 8 and the result is 9.
    if (sequence && std::to_string(sequence.value) == entry.name && sequence.value > highest) highest = sequence.value;
  }
  // 2147483647 is the largest 32-bit sequence: a highest of 2147483646 still yields it, and after
  // that there is no successor.
  if (highest >= 2147483647) return {0, fail("no sequence is left above " + std::to_string(highest))};
  return {static_cast<std::int32_t>(highest + 1), ok()};
}

}  // namespace

// Extends the life of the channel's pointer without touching a release: sequence, manifest digest
// and bridges are kept as they were, and only the times and the signature are renewed.
int refreshCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  auto read = readWords(arguments, {.Lifetime = true});
  if (!read) return usage(err, read.err.message);
  const std::vector<std::string>& given = read.value.Positional;
  if (given.size() != 3) return usage(err, "refresh takes three arguments");
  const std::string& keyFile = given[0];
  const std::string& site = given[1];
  const std::string& channel = given[2];
  if (!isPlainChannelName(channel))
    return usage(err, "the channel must be a plain folder name, not \"" + channel + "\"");

  auto target = readPointerToResign(keyFile, site, channel, "refresh", err);
  if (!target) return failed(err, target.err.message);
  const std::string& channelDir = target.value.ChannelDir;
  // The copy keeps the old issue time, which stampPointer needs in order to issue the new pointer
  // after it.
  releasePointer renewed = target.value.Pointer;
  stampPointer(renewed, read.value.Lifetime);
  if (error e = writeSignedPointer(channelDir, target.value.Key, renewed)) return failed(err, e.message);
  out += "refreshed " + platform::joinPath({channelDir, kPointerFile}) + ": release " + renewed.Release +
         " (sequence " + std::to_string(renewed.Sequence) + "), valid until " + renewed.ExpiresAt + "\n";
  return kExitOk;
}

// Builds a new manifest from an old release's, signs it with the given key and sends it through
// publishRelease like a release from outside, so the same checks and the same order of writes
// apply.
int revertCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  auto read = readWords(arguments, {.Lifetime = true, .PatchesFrom = true, .Revert = true, .Anywhere = true});
  if (!read) return usage(err, read.err.message);
  const std::vector<std::string>& given = read.value.Positional;
  if (given.size() != 3) return usage(err, "revert takes three arguments");
  // The option is not positional, so its absence has to be caught here before it is dereferenced.
  if (!read.value.To) return usage(err, "revert needs --to <sequence>: the release whose files to publish again");
  auto to = parseSequence(*read.value.To);
  if (!to) return usage(err, "--to: " + to.err.message);
  const std::string& keyFile = given[0];
  const std::string& site = given[1];
  const std::string& channel = given[2];
  if (!isPlainChannelName(channel))
    return usage(err, "the channel must be a plain folder name, not \"" + channel + "\"");

  auto target = readPointerToResign(keyFile, site, channel, "revert", err);
  if (!target) return failed(err, target.err.message);
  const signingKey& key = target.value.Key;
  const std::string& channelDir = target.value.ChannelDir;
  const releasePointer& current = target.value.Pointer;
  // The current release itself is refused as well: at sequence 9, `--to 9` stops and `--to 8` goes
  // on.
  if (to.value >= current.Sequence) {
    return failed(err, "refusing to revert: sequence " + std::to_string(to.value) +
                           " is not below the channel's current sequence " + std::to_string(current.Sequence));
  }

  // The earlier release, as it was published: signed by a key whose pointer this key may
  // sign over, and within its contract.
  const std::string oldDir = platform::joinPath({channelDir, std::to_string(to.value)});
  const std::string oldManifest = platform::joinPath({oldDir, kPublishedManifestFile});
  const std::string oldSignature = platform::joinPath({oldDir, kPublishedSignatureFile});
  auto oldBytes = readRequired(oldManifest, kManifestSizeLimit);
  if (!oldBytes) return failed(err, "refusing to revert: " + oldBytes.err.message);
  auto oldSignatureBytes = readRequired(oldSignature, kSignatureSizeLimit);
  if (!oldSignatureBytes) return failed(err, "refusing to revert: " + oldSignatureBytes.err.message);
  // Given several keys, this form returns the one that signed. The old manifest is then validated
  // against that key and not against the key in use now, because its key_id names its own signer.
  auto signedBy = verifySignature(oldBytes.value, oldSignatureBytes.value, acceptedPointerKeys(key.Public));
  if (!signedBy) return failed(err, "refusing to revert: " + oldSignature + ": " + signedBy.err.message);
  auto old = parseManifest(oldBytes.value);
  if (!old) return failed(err, "refusing to revert: " + oldManifest + ": " + old.err.message);
  if (error broken = validateManifest(old.value, signedBy.value)) {
    return failed(err, "refusing to revert: " + oldManifest + ": " + broken.message);
  }
  // The folder name alone proves nothing about the content: the signed manifest inside must carry
  // the sequence that was asked for.
  if (old.value.Sequence != to.value) {
    return failed(err, "refusing to revert: " + oldManifest + " is of sequence " + std::to_string(old.value.Sequence));
  }

  // The same files under a new, higher sequence, signed with this key: no install goes
  // backwards, and every install, the ones on the release being left included, takes it.
  auto next = nextSequence(channelDir, current.Sequence);
  if (!next) return failed(err, "refusing to revert: " + next.err.message);
  manifest again = old.value;
  again.Sequence = next.value;
  // publishRelease accepts only a manifest that names the signing key, so the key id is replaced;
  // it differs when another accepted key signed the old release.
  again.Security.KeyID = key.Public.KeyID;
  auto text = manifestTextOf(again, key.Public);
  if (!text) return failed(err, "refusing to revert: " + text.err.message);
  // Signed over the finished text, which must then reach publishRelease byte for byte; it is moved
  // into the publication only after this.
  auto signature = signatureDocument(key, text.value);
  if (!signature) return failed(err, signature.err.message);

  publication release;
  release.Key = &key;
  release.ManifestBytes = std::move(text.value);
  release.SignatureBytes = std::move(signature.value);
  release.ManifestFile = "the manifest of sequence " + std::to_string(next.value);
  release.SignatureFile = "its signature";
  // The old files serve as the source, and publishRelease compares each enabled one with the
  // manifest again, so a file damaged since its publication stops the revert.
  release.ReleaseFolder = platform::joinPath({oldDir, "files"});
  release.Site = site;
  release.Channel = channel;
  release.Lifetime = read.value.Lifetime;
  release.PatchesFrom = read.value.PatchesFrom;
  // The current pointer is read again in there, so the new sequence is also held against the
  // channel's state at that moment.
  const int status = publishRelease(release, out, err);
  if (status != kExitOk) return status;
  // `current` refers to the pointer read at the start, so it still gives the sequence that was
  // left although the pointer on disk has changed.
  out += "reverted the channel \"" + channel + "\" from sequence " + std::to_string(current.Sequence) +
         " to the files of sequence " + std::to_string(to.value) + " (release " + old.value.Release +
         "), published again as sequence " + std::to_string(next.value) + " for every install\n";
  return kExitOk;
}

}  // namespace updater::signer
