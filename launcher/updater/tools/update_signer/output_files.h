// The files the signer writes.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace updater::signer {

// Creates a new file that only its owner may read (mode 0600 on POSIX) and writes
// `bytes` to it. Never replaces an existing file; a file left half-written is removed.
error writeNewPrivateFile(const std::string& path, std::string_view bytes);

// Writes `bytes` to `path`, replacing any file of that name.
error writeOutputFile(const std::string& path, std::string_view bytes);

}  // namespace updater::signer
