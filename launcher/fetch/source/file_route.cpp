#include "file_route.h"

#include "launcher_platform/text.h"

namespace launcher_fetch::detail {

std::int64_t patchMemory(const updater::patchEntry& patch) {
  return patch.SourceSize + patch.PatchSize + patch.ResultSize;
}

namespace {

std::string wantedDigest(const updater::updateFile& entry) {
  return updater::lowerCase(updater::trimSpace(entry.SHA256));
}

// A patch that gives this file, is smaller than it and fits in memory.
bool mayTake(const updater::patchEntry& patch, const updater::updateFile& entry, std::int64_t memoryLimit) {
  return patch.File == updater::stagedFileName(entry) && patch.ResultSize == entry.Size &&
         patch.ResultSHA256 == wantedDigest(entry) && patch.PatchSize < entry.Size && patchMemory(patch) <= memoryLimit;
}

}  // namespace

std::int64_t largestPatchSource(const updater::updateFile& entry, const std::vector<updater::patchEntry>& patches,
                                std::int64_t memoryLimit) {
  std::int64_t largest = 0;
  for (const updater::patchEntry& patch : patches) {
    if (mayTake(patch, entry, memoryLimit) && patch.SourceSize > largest) largest = patch.SourceSize;
  }
  return largest;
}

routeChoice chooseRoute(const updater::updateFile& entry, const installedFile& installed,
                        const std::vector<updater::patchEntry>& patches, std::int64_t memoryLimit,
                        std::int64_t wholeFilePartial, const patchPartialSize& patchPartial) {
  if (!installed.Present) return {};
  if (installed.Size == entry.Size && installed.SHA256 == wantedDigest(entry))
    return {fileRoute::installedCopy, nullptr};

  const updater::patchEntry* best = nullptr;
  std::int64_t bestLeft = 0;
  for (const updater::patchEntry& patch : patches) {
    if (!mayTake(patch, entry, memoryLimit)) continue;
    if (patch.SourceSize != installed.Size || patch.SourceSHA256 != installed.SHA256) continue;
    const std::int64_t held = patchPartial ? patchPartial(patch) : 0;
    const std::int64_t left = patch.PatchSize - (held <= patch.PatchSize ? held : 0);
    if (best == nullptr || left < bestLeft || (left == bestLeft && patch.FromSequence > best->FromSequence)) {
      best = &patch;
      bestLeft = left;
    }
  }
  const std::int64_t wholeLeft = entry.Size - (wholeFilePartial <= entry.Size ? wholeFilePartial : 0);
  if (best == nullptr || bestLeft >= wholeLeft) return {};
  return {fileRoute::patch, best};
}

}  // namespace launcher_fetch::detail
