// Random bytes from the operating system's generator, for secrets such as one-time tokens.
#pragma once

#include <cstddef>
#include <string>

#include "launcher_platform/error.h"

namespace updater::platform {

// `count` bytes from the system's cryptographic generator; an error when it has none
// to give, never weaker bytes.
result<std::string> randomBytes(std::size_t count);

}  // namespace updater::platform
