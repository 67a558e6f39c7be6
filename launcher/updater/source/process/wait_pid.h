// Waiting for another process to end, by its identifier.
#pragma once

#include <cstdint>

#include "launcher_platform/error.h"

namespace updater {

// One blocking wait of at most `timeoutNanoseconds`. A PID of 0 or less, or a process
// that cannot be opened (gone, or not ours to see), counts as ended.
error waitPID(std::int32_t pid, std::int64_t timeoutNanoseconds);

}  // namespace updater
