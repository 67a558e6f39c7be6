// The files the signer writes. None of them replaces a file unless asked to, and a
// private key file is never replaced at all.
#pragma once

#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace updater::signer {

// Creates a new file that only its owner may read (mode 0600 on POSIX) and writes
// `bytes` to it. Never replaces an existing file; a file left half-written is removed.
error writeNewPrivateFile(const std::string& path, std::string_view bytes);

// Writes a file a command makes (mode 0644 on POSIX), making its folder and the missing
// ones above it (mode 0755) when they are not there. Without `replace`, an existing file
// of that name is refused, one that appears meanwhile included. With `replace`, the bytes
// go to "<path>.tmp" and are renamed over `path`, unless `path` holds a private key file.
error writeOutputFile(const std::string& path, std::string_view bytes, bool replace);

// True when both paths name one existing file (through links, other spellings or case).
bool sameExistingFile(const std::string& first, const std::string& second);

// Creates the folder that will hold `path`, and its missing ancestors, with `mode`.
error makeParentDirectories(const std::string& path, unsigned mode);

}  // namespace updater::signer
