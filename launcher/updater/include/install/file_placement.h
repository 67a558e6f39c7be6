// Putting a copy of a file in place so that its name always holds complete bytes, old or
// new: through the temporary file of install/replace_through_temporary.h ("<destination>.tmp",
// forced to stable storage, renamed over the destination), to which a placement adds the
// check of the bytes before they take the name and the move aside of a held destination.
// Errors are the failing step's own, unchanged. Opening the source, creating the
// temporary file and the rename are tried again while another process holds a file for
// a moment (install/busy_retry.h).
#pragma once

#include <cstdint>
#include <string>

#include "launcher_platform/error.h"

namespace updater {

// What a copy must hold before it may take the destination's name.
struct expectedContent {
  std::int64_t Size = 0;
  std::string SHA256;  // hexadecimal, either case
};

struct placeRequest {
  // The source is opened so that nobody can write to it meanwhile (where the system
  // allows), its bytes are hashed as they pass, and the copy takes the name only when
  // its size and SHA-256 match; otherwise it is removed. Null: copied as it is.
  const expectedContent* Expected = nullptr;
  // The copy gets the source's permission bits (POSIX), as a backup and a restored file
  // must, less write for group and others: a copy of ours that others could change would
  // fail the ownership rule (launcher_platform/ownership.h) when it is to be put back. Otherwise
  // it is made runnable (0777 less the umask).
  bool KeepMode = false;
  // Where the destination may go when a running program holds it and it cannot be
  // replaced (Windows): tried first in this folder, then beside the destination, under
  // a name of its own ("<name>.running-<random>"). Empty: the destination is never moved,
  // and a held one makes the placement fail.
  std::string AsideFolder;
  // The size and SHA-256 of the bytes copied are reported (a backup records them).
  bool Digest = false;
};

struct placeOutcome {
  error err;                 // a step failed (open, create, write, sync, close, move aside, rename)
  bool mismatch = false;     // the bytes copied were not the expected ones: nothing was put in place
  std::string movedAsideTo;  // where the held destination went, when it was moved
  std::int64_t Size = 0;     // with `Digest` or `Expected`: what was copied
  std::string SHA256;        // lower-case hexadecimal
};

placeOutcome placeFile(const std::string& source, const std::string& destination, const placeRequest& request);

// Puts the file `source` itself in the place of `destination` by a rename, which needs
// no room on the volume: for a restore that finds the disk full. With `Expected`, the
// source must first hold those bytes (else `mismatch`, and nothing moves); `AsideFolder`
// as for placeFile. `source` is gone afterwards. Only within one volume.
placeOutcome moveIntoPlace(const std::string& source, const std::string& destination, const placeRequest& request);

// A plain placement: the bytes of `source`, nothing checked, the source's mode kept.
error copyFile(const std::string& source, const std::string& destination);

// Removes the file at `destination`; when a running program holds it (Windows), it is
// moved aside as placeFile would move it, so that the name is free all the same.
// Nothing there is no failure.
placeOutcome removeFile(const std::string& destination, const std::string& asideFolder);

// The mark of the name of a file moved aside: "<name>.running-<random>". Files whose name
// carries it may be removed once their program has ended.
bool isMovedAsideName(const std::string& fileName);

}  // namespace updater
