// The record of the last update that succeeded, "<install>/updates/launcher_last_update.json".
// Only a confirmed update writes it; a failed one leaves the previous record in place.
#pragma once

#include <string>

#include "common/error.h"
#include "install/update_state.h"

namespace launcher_client {

// The record: when the update began (UTC, RFC 3339), the release and its sequence, the
// rollback directory that holds the files it replaced, and the four targets. An error
// when there is none (never updated: `err.notFound` is set) or it is damaged.
updater::result<updater::updateState> readLastUpdate(const std::string& installDir);

}  // namespace launcher_client
