// The fixtures that the host makes before the unit tests and removes after them
// (support/host_fixtures.sh, run by CTest): a folder that the tests' user may not change,
// and symbolic links planted by the host.
#pragma once

#include <string>

namespace updater::testing {

// The path of `relative` inside the fixtures ("denied/file.bin", "links/file.link"), or
// "" when the tests were started without them (not through CTest).
std::string hostFixture(const std::string& relative);

// Why the host could not make the folder `folder` ("denied", "denied-install")
// unchangeable here, or "" when it did.
std::string deniedFolderUnavailable(const std::string& folder = "denied");

}  // namespace updater::testing
