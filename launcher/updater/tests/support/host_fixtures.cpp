/*
 * Locates fixtures under the folder named by an environment variable and reads the marker files
 * left there.
 */
#include "support/host_fixtures.h"

#include <cstdlib>

#include "launcher_platform/paths.h"
#include "support/scratch_dir.h"

namespace updater::testing {

std::string hostFixture(const std::string& relative) {
  const char* root = std::getenv("UPDATER_TEST_HOST_FIXTURES");
  if (root == nullptr || *root == '\0') return {};
  return platform::joinPath({root, relative});
}

std::string deniedFolderUnavailable(const std::string& folder) {
  // For "denied" this is "denied.unavailable" under the root. Without a root the result is empty
  // as well.
  const std::string marker = hostFixture(folder + ".unavailable");
  return !marker.empty() && exists(marker) ? readFile(marker) : std::string();
}

}  // namespace updater::testing
