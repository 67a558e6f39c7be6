#include "file_route.h"

#include "common/text.h"

namespace launcher_fetch::detail {

std::int64_t patchMemory(const updater::patchEntry& patch) {
  return patch.SourceSize + patch.PatchSize + patch.ResultSize;
}

routeChoice chooseRoute(const updater::updateFile& entry, const installedFile& installed,
                        const std::vector<updater::patchEntry>& patches, std::int64_t memoryLimit,
                        std::int64_t wholeFilePartial, const patchPartialSize& patchPartial) {
  if (!installed.Present) return {};
  const std::string wanted = updater::lowerCase(updater::trimSpace(entry.SHA256));
  if (installed.Size == entry.Size && installed.SHA256 == wanted) return {fileRoute::installedCopy, nullptr};

  const std::string name = updater::stagedFileName(entry);
  const updater::patchEntry* best = nullptr;
  std::int64_t bestLeft = 0;
  for (const updater::patchEntry& patch : patches) {
    if (patch.File != name || patch.ResultSize != entry.Size || patch.ResultSHA256 != wanted) continue;
    if (patch.SourceSize != installed.Size || patch.SourceSHA256 != installed.SHA256) continue;
    if (patch.PatchSize >= entry.Size || patchMemory(patch) > memoryLimit) continue;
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
