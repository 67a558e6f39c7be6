// The updater's exit statuses, by name: the one list that the updater ends with
// (launcher_contract/exit_status.h), which a launcher compares with. Header-only,
// portable C++17, without dependencies.
#pragma once

#include "launcher_contract/exit_status.h"

namespace launcher_client {

namespace exit_status = ::updater::exit_status;

}  // namespace launcher_client
