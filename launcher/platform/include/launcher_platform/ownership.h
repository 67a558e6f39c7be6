// Whether an entry of an install may be trusted: only its owner can have put it there.
// The updater and the launcher kit act on what they find in an install (they read its
// journal and records, restore from its backups, run a copy of the updater, remove
// folders); anything another account could have planted or changed there is refused.
//
// An entry passes when it is of the kind asked for, is no symbolic link, junction or other
// reparse point, belongs to this process's effective user or to root (Windows: to the
// user, to Administrators, to SYSTEM or to TrustedInstaller), and nobody else may change
// it: POSIX, no group or other write bit; Windows, no entry of its access control list
// grants another account the right to write, append, delete, change attributes, or
// change its permissions or owner (inheritable entries included, since what they grant
// reaches every file made in a folder; CREATOR OWNER and OWNER RIGHTS stand for the
// owner). A file must also have a single name (no other hard link to it).
//
// Every refusal names the path and says why, in words a person can act on; `notFound` is
// set when nothing stands at the path.
#pragma once

#include <string>

#include "launcher_platform/error.h"
#include "launcher_platform/files.h"

namespace updater::platform {

enum class entryKind { folder, file };

// The entry at `path` itself (a link at the name is never followed).
error checkOwnedEntry(const std::string& path, entryKind kind);

// The entry `name` in an open folder.
error checkOwnedEntryIn(const folderHandle& folder, const std::string& name, entryKind kind);

// An open folder, and an open file (`shown` names it in the message).
error checkOwnedFolder(const folderHandle& folder);
error checkOwnedFile(fileHandle file, const std::string& shown);

// Leaves the open file readable and writable by its owner alone (POSIX: mode 0600;
// Windows: an access control list of its own, not inherited, for the owner, SYSTEM and
// Administrators). For a lock that nobody else may take.
error restrictToOwner(fileHandle file, const std::string& shown);

}  // namespace updater::platform
