// The install's own id, "<install>/updates/launcher_install_id.txt": 128 random bits as 32
// lowercase hexadecimal digits (and a line feed), made at the first use and readable and
// writable by its owner only. The fetch library's check decides with it, on the install,
// whether the install is in a staged roll-out's share (docs/publishing.md, "Staged
// roll-outs"). It never leaves the install: nothing the kit sends or writes elsewhere
// holds it, and the attempt report names the share, not the id.
#pragma once

#include <string>

#include "launcher_client/error.h"

namespace launcher_client {

// The id, made when the install has none (or holds something else in its place: a file
// cut short, edited by hand) from the system's cryptographic generator, written through a
// temporary file and a rename with mode 0600. Two starts that make it at once end with
// one of the two ids on disk; each check uses the one it read back.
result<std::string> installId(const std::string& installDir);

// Gives the install the id `id` (32 lowercase hexadecimal digits), replacing the one it
// had: for tests that need installs of known buckets, and for an install copied from an
// image, which must not share its id with the others (deleting the file does the same,
// with a new random id at the next check).
error setInstallId(const std::string& installDir, const std::string& id);

}  // namespace launcher_client
