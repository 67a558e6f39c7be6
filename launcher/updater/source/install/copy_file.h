// The one copy of the install transaction: the bytes go to "<destination>.tmp" beside
// the destination, are forced to stable storage, and the complete file is renamed over
// the destination in one step. At every moment the destination holds its complete old
// bytes or its complete new bytes. Errors are the failing step's own, unchanged. Opening
// the source, creating the temporary file and the rename are tried again while another
// process holds a file for a moment (install/busy_retry.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace updater {

error copyFile(const std::string& source, const std::string& destination);

// What a copy must hold before it may take the destination's name.
struct expectedContent {
  std::int64_t Size = 0;
  std::string SHA256;  // hexadecimal, either case
};

struct placeOutcome {
  error err;              // a step failed (open, create, write, sync, close, move aside, rename)
  bool mismatch = false;  // the bytes copied were not the expected ones: nothing was put in place
};

// copyFile with two more duties:
// - With `expected`, the source is opened so that nobody can write to it meanwhile
//   (where the system allows), the bytes are hashed as they pass, and the copy is renamed
//   into place only when its size and SHA-256 match; otherwise it is removed.
// - When the destination is the very file this process runs from (same file identity,
//   whatever its name), that file is first renamed into `asideDirectory` under a name of
//   its own ("<name>.running", "<name>.running-2", ...): Windows refuses to replace or
//   delete a running program's file but lets it be renamed. If the rename into place
//   then fails, the moved file is put back. An empty `asideDirectory` moves nothing.
placeOutcome placeFile(const std::string& source, const std::string& destination, const expectedContent* expected,
                       const std::string& asideDirectory);

}  // namespace updater
