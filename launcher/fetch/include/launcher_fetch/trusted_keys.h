// The keys that this build of the fetch library verifies pointers and manifests with:
// the updater's own key set, built in once for the whole kit (cmake/TrustedKey.cmake),
// so that the launcher and the updater it ships trust the same keys. Portable C++17.
#pragma once

#include <string>
#include <vector>

namespace launcher_fetch {

// The identifiers (16 lowercase hexadecimal digits each) of every key this build trusts,
// its primary key first, then its additional keys in the order they were configured.
std::vector<std::string> trustedKeyIds();

}  // namespace launcher_fetch
