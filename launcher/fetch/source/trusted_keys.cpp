/*
 * Lists the ids of the keys this build trusts, in the key list's order.
 */
#include "launcher_fetch/trusted_keys.h"

#include "trust/trusted_key.h"

namespace launcher_fetch {

std::vector<std::string> trustedKeyIds() {
  std::vector<std::string> ids;
  for (const auto& key : updater::trustedKeys()) ids.push_back(key.KeyID);
  return ids;
}

}  // namespace launcher_fetch
