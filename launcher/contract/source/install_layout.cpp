/*
 * Builds the set of paths an updater works with from one install folder. layoutOf and
 * layoutAsGiven differ just in how they obtain the root; both pass it to layoutUnder, which joins
 * fixed names onto it. The three methods add a caller's name to a folder of a finished layout.
 */
#include "launcher_contract/install_layout.h"

#include "launcher_platform/paths.h"

namespace updater {

using platform::joinPath;

std::string installLayout::file(std::string_view name) const { return joinPath({Root, name}); }
std::string installLayout::rollbackDir(std::string_view folder) const { return joinPath({RollbackRoot, folder}); }
std::string installLayout::healthMarker(std::string_view token) const {
  // The token and ".ok" make one element together: the token is never split or cleaned.
  return joinPath({HealthFolder, std::string(token) + ".ok"});
}

namespace {

// Root must be set before Updates, and Updates before the rest, because each later path is joined
// from those fields.
installLayout layoutUnder(std::string root) {
  installLayout layout;
  layout.Root = std::move(root);
  layout.Updates = joinPath({layout.Root, "updates"});
  layout.Log = joinPath({layout.Updates, "launcher_updater.log"});
  layout.LastUpdate = joinPath({layout.Updates, "launcher_last_update.json"});
  layout.LastAttempt = joinPath({layout.Updates, "launcher_last_attempt.json"});
  layout.Journal = joinPath({layout.Updates, "launcher_update_journal.json"});
  layout.Lock = joinPath({layout.Updates, "launcher_updater.lock"});
  layout.RollbackRoot = joinPath({layout.Updates, "launcher_rollback"});
  layout.HealthFolder = joinPath({layout.Updates, "launcher_health"});
  layout.HeldBack = joinPath({layout.Updates, "launcher_held_back.json"});
  layout.InstallId = joinPath({layout.Updates, "launcher_install_id.txt"});
  layout.Offered = joinPath({layout.Updates, "launcher_offered_release.json"});
  return layout;
}

}  // namespace

installLayout layoutOf(std::string_view installDir) {
  std::string root = platform::absolutePath(installDir);
  // absolutePath gives an empty string when there is no working directory to resolve against. The
  // folder as given is then used, so the layout is not rooted at an empty path.
  if (root.empty()) root = joinPath({installDir});
  return layoutUnder(std::move(root));
}

// Skips absolutePath, so a relative installDir is not resolved against the working directory here.
installLayout layoutAsGiven(std::string_view installDir) { return layoutUnder(joinPath({installDir})); }

}  // namespace updater
