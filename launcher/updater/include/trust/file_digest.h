// File digests: SHA-256 of a file streamed in 32 KiB pieces, and the test of a file
// against a manifest entry's size and digest.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_platform/error.h"
#include "trust/manifest.h"

namespace updater {

struct fileDigest {
  std::string Digest;      // 64 lowercase hexadecimal digits; empty on error
  std::int64_t Count = 0;  // bytes read; 0 on error
  error Err;
};

fileDigest shaFile(const std::string& path);

// True when the file has the entry's Size and SHA256 (any case); never says why not.
bool matches(const std::string& path, const updateFile& entry);

}  // namespace updater
