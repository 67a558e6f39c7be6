/*
 * Reads the list of patches for a release and decides whether it agrees with that release's
 * manifest. readPatchList bounds the size, parses, then validates the list on its own;
 * checkPatchListFor ties it to one manifest. That order matters, because the second step compares
 * digests as plain text and relies on the first having accepted lowercase digits only. The code
 * also builds a patch's path and works out the window its decoding needs.
 */
#include "trust/patch_list.h"

#include <set>
#include <utility>

#include "launcher_platform/text.h"
#include "launcher_contract/json_reader.h"
#include "trust/release_pointer.h"

namespace updater {
namespace {

std::vector<json::field> entryFields(void* record) {
  auto& e = *static_cast<patchEntry*>(record);
  return {
      {"from_sequence", json::kind::int32, &e.FromSequence}, {"file", json::kind::text, &e.File},
      {"source_sha256", json::kind::text, &e.SourceSHA256},  {"source_size", json::kind::int64, &e.SourceSize},
      {"patch_sha256", json::kind::text, &e.PatchSHA256},    {"patch_size", json::kind::int64, &e.PatchSize},
      {"result_sha256", json::kind::text, &e.ResultSHA256},  {"result_size", json::kind::int64, &e.ResultSize},
  };
}

std::vector<json::field> listFields(patchList& list) {
  return {
      {"patches_version", json::kind::int32, &list.PatchesVersion},
      {"sequence", json::kind::int32, &list.Sequence},
      {"manifest_sha256", json::kind::text, &list.ManifestSHA256},
      json::objectArrayField("patches", list.Patches, entryFields),
  };
}

// Stricter than the manifest's digest check, which takes uppercase digits too.
bool isDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string entryName(std::size_t index, const patchEntry& e) {
  return "patches[" + std::to_string(index) + "] (from " + std::to_string(e.FromSequence) + ", \"" + e.File + "\")";
}

error validateEntry(std::size_t index, const patchEntry& e, std::int32_t sequence) {
  const auto refused = [&](const std::string& why) { return fail(entryName(index, e) + ": " + why); };
  // A patch must start from an older sequence: a list for sequence 10 takes 1 to 9, and a list for
  // sequence 1 can hold no patches.
  if (e.FromSequence <= 0 || e.FromSequence >= sequence)
    return refused("from_sequence is not from 1 to below the sequence");
  if (!isPlainFileName(e.File)) return refused("file is not a plain file name");
  if (!isDigest(e.SourceSHA256)) return refused("source_sha256 is not 64 lowercase hexadecimal digits");
  if (!isDigest(e.PatchSHA256)) return refused("patch_sha256 is not 64 lowercase hexadecimal digits");
  if (!isDigest(e.ResultSHA256)) return refused("result_sha256 is not 64 lowercase hexadecimal digits");
  if (e.SourceSize <= 0 || e.PatchSize <= 0 || e.ResultSize <= 0) return refused("a size is not above zero");
  if (patchWindowLog(e.SourceSize, e.ResultSize) == 0) return refused("source and result are too large for a patch");
  return ok();
}

}  // namespace

// Returns the smallest log whose window covers old file and result together, but not below
// kPatchWindowLogMin; 0 means they do not fit. Above that floor, a total of exactly 2^n gives n
// and one byte more gives n+1.
int patchWindowLog(std::int64_t sourceSize, std::int64_t resultSize) {
  constexpr std::int64_t kLargest = std::int64_t{1} << kPatchWindowLogMax;
  // Subtracting from the limit rather than adding the sizes keeps huge values from overflowing,
  // and it holds the total below to at most 2^kPatchWindowLogMax.
  if (sourceSize < 0 || resultSize < 0 || sourceSize > kLargest || resultSize > kLargest - sourceSize) return 0;
  const std::int64_t total = sourceSize + resultSize;
  int log = kPatchWindowLogMin;
  while ((std::int64_t{1} << log) < total) ++log;
  return log;
}

std::string patchPath(std::int32_t fromSequence, std::string_view file) {
  return "patches/" + std::to_string(fromSequence) + "/" + std::string(file) + ".zst";
}

result<patchList> parsePatchList(std::string_view bytes) {
  patchList list;
  if (auto e = json::readDocument(bytes, listFields(list))) return {{}, e};
  return {std::move(list), ok()};
}

error validatePatchList(const patchList& list) {
  if (list.PatchesVersion != kPatchesVersion) {
    return fail("unsupported patches_version=" + std::to_string(list.PatchesVersion));
  }
  if (list.Sequence <= 0) return fail("invalid sequence");
  if (!isDigest(list.ManifestSHA256)) return fail("manifest_sha256 is not 64 lowercase hexadecimal digits");
  if (list.Patches.size() > kPatchListEntryLimit) {
    return fail(std::to_string(list.Patches.size()) + " patches, more than the limit of " +
                std::to_string(kPatchListEntryLimit));
  }
  std::set<std::pair<std::int32_t, std::string>> seen;
  for (std::size_t i = 0; i < list.Patches.size(); ++i) {
    const patchEntry& e = list.Patches[i];
    if (error refused = validateEntry(i, e, list.Sequence)) return refused;
    // The key ignores case: "App.exe" and "app.exe" from sequence 5 collide, while the same file
    // from 4 and from 5 is accepted.
    if (!seen.insert({e.FromSequence, lowerCase(e.File)}).second)
      return fail(entryName(i, e) + ": a second patch of that file from that sequence");
  }
  return ok();
}

result<patchList> readPatchList(std::string_view bytes) {
  // Checked before parsing, so an oversized text never reaches the JSON reader.
  if (bytes.size() > kPatchListSizeLimit.Bytes) {
    return {{}, fail("the patch list is over the " + std::string(kPatchListSizeLimit.Name) + " limit")};
  }
  auto parsed = parsePatchList(bytes);
  if (!parsed) return parsed;
  if (error invalid = validatePatchList(parsed.value)) return {{}, invalid};
  return parsed;
}

// manifestSHA256 must be in lowercase hexadecimal digits, since it is compared exactly with the
// list's own text.
error checkPatchListFor(const patchList& list, const manifest& m, std::string_view manifestSHA256) {
  if (list.Sequence != m.Sequence) {
    return fail("the patch list is for sequence " + std::to_string(list.Sequence) + ", not " +
                std::to_string(m.Sequence));
  }
  if (list.ManifestSHA256 != manifestSHA256) return fail("the patch list names another manifest (manifest_sha256)");
  for (std::size_t i = 0; i < list.Patches.size(); ++i) {
    const patchEntry& e = list.Patches[i];
    const updateFile* target = nullptr;
    for (const updateFile& entry : m.Files) {
      // Disabled entries are passed over, and the name is compared with exact case.
      if (entry.Enabled && stagedFileName(entry) == e.File) target = &entry;
    }
    if (target == nullptr) return fail(entryName(i, e) + ": the manifest has no enabled file of that name");
    // The manifest may write its digest in uppercase, so it is brought to the list's lowercase
    // form before the comparison.
    if (target->Size != e.ResultSize || lowerCase(trimSpace(target->SHA256)) != e.ResultSHA256) {
      return fail(entryName(i, e) + ": the result is not the manifest's file");
    }
  }
  return ok();
}

}  // namespace updater
