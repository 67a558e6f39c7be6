/*
 * Decides whether a stage folder collides with an install, and deletes a stage together with its
 * documents. Both walk a path up to the root. Overlap is judged by path text first and then by
 * file identity, which also recognises one folder reached under two names.
 */
#include "launcher_contract/stage_rules.h"

#include <optional>
#include <vector>

#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"

namespace updater {
namespace {

std::string parentOf(const std::string& path) { return platform::joinPath({path, ".."}); }

// `path` itself and each folder above it, up to the root.
std::vector<std::string> selfAndAncestors(const std::string& path) {
  std::vector<std::string> chain{path};
  // The root is its own parent, and that equality ends the loop; joinPath therefore has to resolve
  // the ".." and not just append it.
  for (std::string above = parentOf(path); above != chain.back(); above = parentOf(above)) chain.push_back(above);
  return chain;
}

bool isSameOrBelow(const std::string& path, const std::string& base) {
  for (const auto& step : selfAndAncestors(path)) {
    if (platform::samePathText(step, base)) return true;
  }
  return false;
}

std::optional<platform::fileIdentity> identity(const std::string& path) {
  const auto found = platform::identityOf(path);
  if (!found) return std::nullopt;
  return found.value;
}

bool anyIs(const std::vector<std::string>& paths, const std::optional<platform::fileIdentity>& wanted) {
  // Without this test an unknown identity would equal the empty one of any path that cannot be
  // identified, and report a false match.
  if (!wanted) return false;
  for (const auto& path : paths) {
    if (identity(path) == wanted) return true;
  }
  return false;
}

}  // namespace

bool stageOverlapsInstall(const std::string& stageDir, const std::string& installDir) {
  const std::string stage = platform::absolutePath(stageDir);
  const std::string install = platform::absolutePath(installDir);
  if (stage.empty() || install.empty()) return false;
  const std::string updates = platform::joinPath({install, "updates"});
  const std::string rollback = platform::joinPath({updates, "launcher_rollback"});
  const std::string health = platform::joinPath({updates, "launcher_health"});

  // The directions differ: the stage may not be the install or a folder above it, nor "updates"
  // itself, nor anything at or below the rollback and health folders. A stage such as
  // "updates/stage" passes this test.
  if (isSameOrBelow(install, stage) || platform::samePathText(stage, updates) || isSameOrBelow(stage, rollback) ||
      isSameOrBelow(stage, health)) {
    return true;
  }
  const auto stageIdentity = identity(stage);
  if (!stageIdentity) return false;
  const std::vector<std::string> aboveStage = selfAndAncestors(stage);
  return anyIs(selfAndAncestors(install), stageIdentity) || anyIs({updates}, stageIdentity) ||
         anyIs(aboveStage, identity(rollback)) || anyIs(aboveStage, identity(health));
}

error removeStage(const std::string& stageDir, const std::string& manifestPath, const std::string& signaturePath) {
  const std::string stage = platform::absolutePath(stageDir);
  for (const std::string* document : {&manifestPath, &signaturePath}) {
    const std::string path = platform::absolutePath(*document);
    // Only documents strictly inside the stage are deleted here; one that lies elsewhere is left
    // alone. They go before the tree, so a tree removal that stops halfway leaves neither of them
    // behind.
    if (stage.empty() || path.empty() || platform::samePathText(path, stage) || !isSameOrBelow(path, stage)) continue;
    if (error e = platform::removePath(path); e && !e.notFound) return e;
  }
  error e = platform::removeTree(stageDir);
  // A stage that is already gone counts as removed, so the call can be repeated.
  return e.notFound ? ok() : e;
}

}  // namespace updater
