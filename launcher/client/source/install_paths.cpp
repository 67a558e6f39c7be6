#include "launcher_client/install_paths.h"

#include "launcher_contract/install_layout.h"
#include "launcher_platform/paths.h"

namespace launcher_client {

// The public names of the four files are the updater's, in its order.
static_assert(std::string_view(kLauncherFile) == updater::kReleaseFileNames[0]);
// Compared at compile time: a name changed or moved in the updater's list stops the build instead
// of sending the launcher to the wrong file.
static_assert(std::string_view(kCoreFile) == updater::kReleaseFileNames[1]);
static_assert(std::string_view(kInjectorFile) == updater::kReleaseFileNames[2]);
static_assert(std::string_view(kUpdaterFile) == updater::kReleaseFileNames[3]);

using updater::layoutOf;

std::string updatesDirectory(const std::string& installDir) { return layoutOf(installDir).Updates; }
std::string updaterLogPath(const std::string& installDir) { return layoutOf(installDir).Log; }
std::string lastUpdatePath(const std::string& installDir) { return layoutOf(installDir).LastUpdate; }
std::string lastAttemptPath(const std::string& installDir) { return layoutOf(installDir).LastAttempt; }
std::string rollbackRoot(const std::string& installDir) { return layoutOf(installDir).RollbackRoot; }
std::string journalPath(const std::string& installDir) { return layoutOf(installDir).Journal; }
std::string lockPath(const std::string& installDir) { return layoutOf(installDir).Lock; }
std::string heldBackPath(const std::string& installDir) { return layoutOf(installDir).HeldBack; }
std::string installIdPath(const std::string& installDir) { return layoutOf(installDir).InstallId; }
std::string offeredReleasePath(const std::string& installDir) { return layoutOf(installDir).Offered; }
std::string installedUpdaterPath(const std::string& installDir) { return layoutOf(installDir).file(kUpdaterFile); }
std::string stageDirectory(const std::string& installDir) { return joinPath({layoutOf(installDir).Updates, "stage"}); }

// The qualified name matters: a plain joinPath here would find this function again and recurse
// without end.
std::string joinPath(std::initializer_list<std::string_view> elements) { return updater::platform::joinPath(elements); }

}  // namespace launcher_client
