/*
 * Builds the patches and the signed patch list for a release about to be published, wholly in
 * memory. makeReleasePatches picks the earlier sequence folders, reads each one's manifest, pairs
 * old and new entries by target and passes each changed pair to patchOneFile. That function makes
 * a patch, proves it by decoding it, weighs it against the file compressed alone and adds it to
 * the shared result. The list is turned into text and signed last, once its contents are final.
 * Trouble with one earlier release or one file becomes a warning or a note, and the rest goes on.
 */
#include "update_signer/release_patches.h"

#include <algorithm>
#include <map>

#include "launcher_platform/text.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "trust/crypto.h"
#include "trust/patch_decoder.h"
#include "trust/signature.h"
#include "update_signer/document_text.h"
#include "update_signer/manifest_writer.h"
#include "update_signer/patch_codec.h"
#include "update_signer/signature_writer.h"

namespace updater::signer {
namespace {

// Shared by the whole process and read by patchOneFile without a lock, so set it before
// makeReleasePatches runs, not during.
patchTampering tamperingForTests = nullptr;

// Lower-case hex, the same form that normalDigest gives, so the two can be compared as plain
// strings.
std::string digestOf(std::string_view bytes) { return crypto::lowerHexDigits(crypto::sha256(bytes)); }

// A manifest's digest may differ in letter case or outer spaces and still name the same bytes.
// Bring it to this form before any comparison, and before it goes into the patch list.
std::string normalDigest(std::string_view digest) { return lowerCase(trimSpace(digest)); }

// Targets are matched without regard to letter case, so "App.exe" in an old manifest and "app.exe"
// in the new one are the same file.
std::string normalTarget(std::string_view target) { return lowerCase(trimSpace(target)); }

// "12.34": `part` as a percentage of `whole`, to a hundredth.
std::string percentOf(std::int64_t part, std::int64_t whole) {
  // Integer division cuts off rather than rounds, and a `whole` of 0 gives "0.00" instead of a
  // division by zero.
  const std::int64_t hundredths = whole > 0 ? part * 10000 / whole : 0;
  const std::string fraction = std::to_string(hundredths % 100);
  // The zero is put back for a single digit: 1 of 2000 is 5 hundredths, which must read "0.05" and
  // not "0.5".
  return std::to_string(hundredths / 100) + (fraction.size() == 1 ? ".0" : ".") + fraction;
}

// The sequence a folder of the channel is named after: plain decimal digits, as the
// publisher names them; 0 for anything else.
std::int32_t folderSequence(const std::string& name) {
  auto sequence = parseSequence(name);
  // Writing the number out again and comparing refuses other spellings: a folder "007" is not
  // sequence 7. It matters because earlierManifest builds its path from the number, not from the
  // name found here.
  if (!sequence || std::to_string(sequence.value) != name) return 0;
  return sequence.value;
}

// The channel's sequence folders that hold a manifest, from 1 to `highest`, newest first.
result<std::vector<std::int32_t>> earlierSequences(const std::string& channelDir, std::int32_t highest) {
  std::vector<std::int32_t> sequences;
  if (highest <= 0) return {sequences, ok()};
  auto listed = platform::listDirectory(channelDir);
  if (!listed) return {{}, listed.err};
  for (const platform::directoryEntry& entry : listed.value) {
    const std::int32_t sequence = entry.isDirectory ? folderSequence(entry.name) : 0;
    if (sequence <= 0 || sequence > highest) continue;
    // queryStatus gives an error when the manifest cannot be found, so a true result here means
    // that the folder is passed over without a warning.
    if (platform::queryStatus(platform::joinPath({channelDir, entry.name, "manifest.json"}))) continue;
    sequences.push_back(sequence);
  }
  // Sorting through reverse iterators puts the highest first. makeReleasePatches relies on this
  // when it cuts the list to its first entries.
  std::sort(sequences.rbegin(), sequences.rend());
  return {std::move(sequences), ok()};
}

// An earlier release's manifest, read by the updater's rules. Which key signed it does
// not matter here: every patch is proven on the old file's own bytes, and its source is
// named by their SHA-256.
result<manifest> earlierManifest(const std::string& channelDir, std::int32_t sequence) {
  const std::string path = platform::joinPath({channelDir, std::to_string(sequence), "manifest.json"});
  auto bytes = readRequired(path, kManifestSizeLimit);
  if (!bytes) return {{}, bytes.err};
  auto parsed = parseManifest(bytes.value);
  if (!parsed) return {{}, fail(path + " cannot be read: " + parsed.err.message)};
  trustedKeyMaterial ownKey;
  // The manifest's own key id is set as the trusted one, so the contract is checked in full
  // without refusing a release that was signed under another key.
  ownKey.KeyID = parsed.value.Security.KeyID;
  if (error invalid = validateManifest(parsed.value, ownKey))
    return {{}, fail(path + " is not valid: " + invalid.message)};
  // A manifest copied into the wrong folder would otherwise give patches listed under a sequence
  // they do not come from.
  if (parsed.value.Sequence != sequence) {
    return {{}, fail(path + " is the manifest of sequence " + std::to_string(parsed.value.Sequence))};
  }
  return parsed;
}

// The file of `entry` at `path`, when it is the entry's bytes.
result<std::string> entryBytes(const std::string& path, const updateFile& entry) {
  // The limit is one byte above the listed size, so that a longer file cannot pass as its own
  // first Size bytes.
  auto bytes = platform::readFileUpTo(path, static_cast<std::size_t>(entry.Size) + 1);
  if (!bytes) return bytes;
  // The size is compared first, so a file of the wrong length is refused without being hashed.
  if (static_cast<std::int64_t>(bytes.value.size()) != entry.Size ||
      digestOf(bytes.value) != normalDigest(entry.SHA256)) {
    return {{}, fail(path + " is not the file that its manifest lists")};
  }
  return bytes;
}

// Gives the first enabled entry with the same target, or null when the earlier release had none.
// The pointer leads into `m`, so the manifest must outlive its use.
const updateFile* entryForTarget(const manifest& m, const updateFile& wanted) {
  for (const updateFile& entry : m.Files) {
    if (entry.Enabled && normalTarget(entry.Target) == normalTarget(wanted.Target)) return &entry;
  }
  return nullptr;
}

// The new files and their compressed sizes, each read or computed once.
class newFiles {
 public:
  explicit newFiles(const patchRequest& request) : request_(request) {}

  // Failures are kept as well, so a file that cannot be read is tried once however many earlier
  // releases ask for it. The reference stays good as later entries are added, because std::map
  // does not move its elements.
  const result<std::string>& bytes(const updateFile& entry) {
    auto found = bytes_.find(&entry);
    if (found == bytes_.end()) {
      found =
          bytes_.emplace(&entry, entryBytes(platform::joinPath({request_.ReleaseFolder, stagedFileName(entry)}), entry))
              .first;
    }
    return found->second;
  }

  result<std::int64_t> compressedAlone(const updateFile& entry) {
    auto found = alone_.find(&entry);
    if (found == alone_.end()) {
      // Takes the bytes without looking at their error: call this only after bytes() has succeeded
      // for the same entry, as patchOneFile does.
      auto compressed = compressAlone(bytes(entry).value);
      result<std::int64_t> size{static_cast<std::int64_t>(compressed.value.size()), compressed.err};
      found = alone_.emplace(&entry, size).first;
    }
    return found->second;
  }

 private:
  const patchRequest& request_;
  // Both maps are keyed by the entry's address, not its content. The entries must stay where they
  // are for as long as this object lives.
  std::map<const updateFile*, result<std::string>> bytes_;
  std::map<const updateFile*, result<std::int64_t>> alone_;
};

// The patch of `entry` from the earlier release's `oldEntry`, when it is proven and pays.
void patchOneFile(std::int32_t from, const std::string& channelDir, const updateFile& oldEntry, const updateFile& entry,
                  newFiles& files, releasePatches& made) {
  const std::string name = stagedFileName(entry);
  const std::string what = "the patch from sequence " + std::to_string(from) + " for " + name;
  const auto warn = [&](const std::string& why) { made.Warnings.push_back(what + ": " + why); };

  // Checked before either file is read: the sizes are then known to fit in memory.
  if (patchWindowLog(oldEntry.Size, entry.Size) == 0) {
    made.Notes.push_back("no patch from sequence " + std::to_string(from) + " for " + name +
                         ": the two files are over 1 GiB together");
    return;
  }
  const result<std::string>& updated = files.bytes(entry);
  if (!updated) return warn(updated.err.message);
  const std::string oldPath = platform::joinPath({channelDir, std::to_string(from), "files", stagedFileName(oldEntry)});
  auto old = entryBytes(oldPath, oldEntry);
  if (!old) return warn(old.err.message);

  auto patch = makePatch(old.value, updated.value);
  if (!patch) return warn(patch.err.message);
  if (tamperingForTests != nullptr) tamperingForTests(patch.value);
  // The proof runs on the very bytes to be published, after the test hook, with the entry's size
  // given as the expected size. The digest then decides, so a patch that decodes without error
  // into other bytes is still refused.
  auto decoded = decodePatchToMemory(old.value, patch.value, entry.Size);
  if (!decoded || digestOf(decoded.value) != normalDigest(entry.SHA256)) {
    return warn("refused: decoded from the old file it does not give the new one (" +
                (decoded ? std::string("other bytes") : decoded.err.message) + "); it is not published");
  }

  auto alone = files.compressedAlone(entry);
  if (!alone) return warn(alone.err.message);
  const auto patchSize = static_cast<std::int64_t>(patch.value.size());
  // Multiplied out to stay in whole numbers. With 1000 bytes alone and a margin of 10, a patch of
  // 900 gives 90000 against 90000 and is kept; one of 901 is dropped.
  if (patchSize * 100 > alone.value * (100 - kPatchMarginPercent)) {
    made.Notes.push_back("no patch from sequence " + std::to_string(from) + " for " + name + ": its " +
                         std::to_string(patchSize) + " bytes are not " + std::to_string(kPatchMarginPercent) +
                         " % below the " + std::to_string(alone.value) + " bytes of the file compressed alone");
    return;
  }

  patchEntry listed;
  listed.FromSequence = from;
  // The new release's staged name, even if the old file was staged under another; patchPath below
  // uses the same name, so list and file agree.
  listed.File = name;
  listed.SourceSHA256 = normalDigest(oldEntry.SHA256);
  listed.SourceSize = oldEntry.Size;
  listed.PatchSHA256 = digestOf(patch.value);
  listed.PatchSize = patchSize;
  listed.ResultSHA256 = normalDigest(entry.SHA256);
  listed.ResultSize = entry.Size;
  made.List.Patches.push_back(listed);
  // Moves the patch bytes out, so its digest and size have to be taken before this.
  made.Files.push_back({patchPath(from, name), std::move(patch.value)});
  made.Notes.push_back("patch from sequence " + std::to_string(from) + " for " + name + ": " +
                       std::to_string(patchSize) + " bytes (" + percentOf(patchSize, entry.Size) + " % of the file, " +
                       percentOf(patchSize, alone.value) + " % of the file compressed alone)");
}

}  // namespace

void setPatchTamperingForTests(patchTampering tampering) { tamperingForTests = tampering; }

result<std::string> patchListText(const patchList& list, const manifest& release, std::string_view manifestSHA256) {
  // Starts as an array so that a list without patches is written as [] and not as null. The
  // ordered type keeps the keys in the order they are set.
  nlohmann::ordered_json patches = nlohmann::ordered_json::array();
  for (const patchEntry& e : list.Patches) {
    nlohmann::ordered_json entry;
    entry["from_sequence"] = e.FromSequence;
    entry["file"] = e.File;
    entry["source_sha256"] = e.SourceSHA256;
    entry["source_size"] = e.SourceSize;
    entry["patch_sha256"] = e.PatchSHA256;
    entry["patch_size"] = e.PatchSize;
    entry["result_sha256"] = e.ResultSHA256;
    entry["result_size"] = e.ResultSize;
    patches.push_back(std::move(entry));
  }
  nlohmann::ordered_json document;
  document["patches_version"] = list.PatchesVersion;
  document["sequence"] = list.Sequence;
  document["manifest_sha256"] = list.ManifestSHA256;
  document["patches"] = std::move(patches);
  auto text = documentText(document);
  if (!text) return text;
  // Reading the finished text back puts it through the list's own reader and the check against
  // this release, so a list that breaks either is never returned for signing.
  auto read = readPatchList(text.value);
  if (!read) return {{}, fail("the patch list made is not valid: " + read.err.message)};
  if (error other = checkPatchListFor(read.value, release, manifestSHA256)) {
    return {{}, fail("the patch list made does not fit its release: " + other.message)};
  }
  return text;
}

result<releasePatches> makeReleasePatches(const patchRequest& request) {
  releasePatches made;
  // Returns before Release and Key are used; with From above 0 both must be set.
  if (request.From <= 0) return {std::move(made), ok()};
  const manifest& release = *request.Release;
  made.Listed = true;
  made.List.PatchesVersion = kPatchesVersion;
  made.List.Sequence = release.Sequence;
  // Ties the list to these exact manifest bytes: a manifest written out again with other spacing
  // would no longer match.
  made.List.ManifestSHA256 = digestOf(request.ManifestBytes);

  // Keeps the release from being its own source, and leaves out folders above the channel's
  // pointer. With 9 published and release 12 the highest is 9, so folders 10 and 11 are not used;
  // with 0 published there are none.
  const std::int32_t highest = std::min(request.PublishedSequence, release.Sequence - 1);
  auto sequences = earlierSequences(request.ChannelDirectory, highest);
  if (!sequences) return {{}, sequences.err};
  // Counts folders found, not sequence numbers: From 3 with folders 9, 8, 6 and 5 keeps 9, 8 and
  // 6. One whose manifest then fails still uses up its place.
  if (sequences.value.size() > static_cast<std::size_t>(request.From))
    sequences.value.resize(static_cast<std::size_t>(request.From));

  // Made outside the loop so that each new file is read and compressed alone once for all the
  // earlier releases.
  newFiles files(request);
  for (const std::int32_t from : sequences.value) {
    auto earlier = earlierManifest(request.ChannelDirectory, from);
    if (!earlier) {
      made.Warnings.push_back("no patches from sequence " + std::to_string(from) + ": " + earlier.err.message);
      continue;
    }
    for (const updateFile* entry : request.Entries) {
      const updateFile* oldEntry = entryForTarget(earlier.value, *entry);
      if (oldEntry == nullptr) continue;
      // An unchanged file needs no patch: the installed copy is the new one.
      if (oldEntry->Size == entry->Size && normalDigest(oldEntry->SHA256) == normalDigest(entry->SHA256)) continue;
      patchOneFile(from, request.ChannelDirectory, *oldEntry, *entry, files, made);
    }
  }

  auto text = patchListText(made.List, release, made.List.ManifestSHA256);
  if (!text) return {{}, text.err};
  made.ListText = std::move(text.value);
  // Signs the text exactly as stored in ListText. A list with no patches is signed too, and any
  // later change to the text would break the signature.
  auto signature = signatureDocument(*request.Key, made.ListText);
  if (!signature) return {{}, signature.err};
  made.ListSignature = std::move(signature.value);
  return {std::move(made), ok()};
}

}  // namespace updater::signer
