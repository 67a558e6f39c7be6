// Plants a symbolic link with the means that the system gives a test program. Windows
// may refuse (no privilege or developer mode) and wine 8 makes nothing at all while it
// reports success: then `why` says so and the caller skips what needs a link of its own
// (the host plants links for every build: support/host_fixtures.sh).
#pragma once

#include <string>

namespace updater::testing {

// Makes `link` a symbolic link to `target` (a folder when `folder`), and checks that the
// entry now stands there as a link. False with the reason in `why` otherwise.
bool plantSymbolicLink(const std::string& target, const std::string& link, bool folder, std::string& why);

}  // namespace updater::testing
