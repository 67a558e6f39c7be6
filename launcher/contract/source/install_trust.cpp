/*
 * Runs the platform's ownership check over an install's entries, from the outer folder inwards,
 * and returns the first error. The public checks of install entries begin with Root and Updates
 * through checkInstallFolders, while checkProgramToRun stands apart and needs no layout.
 */
#include "launcher_contract/install_trust.h"

#include "launcher_platform/ownership.h"
#include "launcher_platform/paths.h"

namespace updater {
namespace {

using platform::entryKind;

// An entry that is not there is no fault: there is nothing to trust or distrust.
error checkIfThere(const std::string& path, entryKind kind) {
  // A result of ok means either that the entry passed or that it is absent, so a caller that needs
  // the entry must still handle its absence when opening it.
  error e = platform::checkOwnedEntry(path, kind);
  return e.notFound ? ok() : e;
}

}  // namespace

error checkInstallFolders(const installLayout& layout) {
  if (auto e = checkIfThere(layout.Root, entryKind::folder)) return e;
  return checkIfThere(layout.Updates, entryKind::folder);
}

// Stops at the first error, so the entries after it have not been looked at.
error checkInstallEntries(const installLayout& layout) {
  if (auto e = checkInstallFolders(layout)) return e;
  for (const std::string* file : {&layout.Lock, &layout.Journal, &layout.LastUpdate, &layout.LastAttempt}) {
    if (auto e = checkIfThere(*file, entryKind::file)) return e;
  }
  for (const std::string* folder : {&layout.RollbackRoot, &layout.HealthFolder}) {
    if (auto e = checkIfThere(*folder, entryKind::folder)) return e;
  }
  return ok();
}

error checkInstallFile(const installLayout& layout, const std::string& path) {
  if (auto e = checkInstallFolders(layout)) return e;
  return checkIfThere(path, entryKind::file);
}

error checkInstallFolder(const installLayout& layout, const std::string& path) {
  if (auto e = checkInstallFolders(layout)) return e;
  return checkIfThere(path, entryKind::folder);
}

// Checks each level on the way down: with folder "r1" and one name "a" that is Root, Updates,
// RollbackRoot, RollbackRoot/r1 and then r1/a.
error checkRollbackFolder(const installLayout& layout, const std::string& folder,
                          const std::vector<std::string>& names) {
  if (auto e = checkInstallFolders(layout)) return e;
  if (auto e = checkIfThere(layout.RollbackRoot, entryKind::folder)) return e;
  const std::string directory = layout.rollbackDir(folder);
  if (auto e = checkIfThere(directory, entryKind::folder)) return e;
  for (const auto& name : names) {
    if (auto e = checkIfThere(platform::joinPath({directory, name}), entryKind::file)) return e;
  }
  return ok();
}

error checkProgramToRun(const std::string& path) {
  const std::string program = platform::absolutePath(path);
  if (program.empty()) return ok();  // no working directory: the start fails on its own
  // The folder that holds the program is checked as well as the program file itself, and before
  // it.
  if (auto e = checkIfThere(platform::joinPath({program, ".."}), entryKind::folder)) return e;
  return checkIfThere(program, entryKind::file);
}

}  // namespace updater
