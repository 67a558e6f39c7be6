// File-system services. Paths are UTF-8. Every error names the operation, the path and
// the system's reason ("open C:\x\y: The system cannot find the file specified."), sets
// `notFound` when the system said file, path or network path not found, and `busy` when
// another process held the file in a way that usually passes in a moment: a sharing or
// lock violation, a file pending deletion, a running program's image (EBUSY, ETXTBSY on
// POSIX). A denial that comes from missing rights is never `busy`.
//
// Every operation here that changes the file system first calls announceMutation
// (launcher_platform/mutation_points.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"

namespace updater::platform {

// An open file: a descriptor on POSIX, a HANDLE on Windows, and the path it was opened
// by, which the errors of the operations on it name.
struct fileHandle {
  std::intptr_t native = -1;
  std::string path;
};

// Reads the whole file at `path` into memory.
result<std::string> readWholeFile(const std::string& path);
// Reads the file at `path` from its start until its end or until `limit` bytes have been
// read, whichever comes first; never holds more than `limit` bytes, whatever size the
// file claims or reaches while it is read.
result<std::string> readFileUpTo(const std::string& path, std::size_t limit);

result<fileHandle> openForReading(const std::string& path);
// Opens for reading so that no other process can write to the file while it stays open
// (Windows: no write sharing; POSIX has no such mode and opens it plainly).
result<fileHandle> openForReadingWithoutWriters(const std::string& path);
// Reads up to `capacity` bytes; 0 bytes means the end of the file.
result<std::size_t> readSome(fileHandle file, char* buffer, std::size_t capacity);

// Opens for reading and writing, created with `mode` (octal permission bits) or truncated.
result<fileHandle> createOrTruncate(const std::string& path, unsigned mode);
// Creates a new file for reading and writing with `mode`. Fails when any entry stands at
// `path` already, a symbolic link or junction included: nothing is ever followed or
// reused (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW without following a reparse point). The
// failure for an existing entry has `exists` set.
result<fileHandle> createExclusive(const std::string& path, unsigned mode);

// The permission bits of an open file (POSIX: st_mode & 07777); 0 on Windows, which has
// none to give.
result<unsigned> permissionsOf(fileHandle file);
// The same for the file or folder at `path`, following a link; 0 on Windows.
result<unsigned> permissionsAt(const std::string& path);
// Sets the permission bits of an open file exactly, whatever the umask (POSIX fchmod);
// nothing on Windows.
error setPermissions(fileHandle file, unsigned mode);
// Opens write-only in append mode, created with `mode` if missing.
result<fileHandle> openForAppend(const std::string& path, unsigned mode);
// Opens a log for appending, so that it is only ever a regular file of ours: a link at
// the name is never followed, the open never waits (a FIFO or a device there is
// refused, as is anything but a regular file), and the file must pass checkOwnedFile
// (launcher_platform/ownership.h). Created with `mode` when missing and `create` is set.
result<fileHandle> openLogForAppend(const std::string& path, unsigned mode, bool create);

// Appends every byte to a file opened with openForAppend whose size before the call is
// `sizeBefore`, as writeAll does, without asking the system where the file stands: a
// writer that keeps count (a download) spends no call on it.
error appendAll(fileHandle file, std::string_view bytes, std::int64_t sizeBefore);

// Writes every byte, retrying short writes.
error writeAll(fileHandle file, std::string_view bytes);
// Forces the file's data to stable storage.
error syncFile(fileHandle file);
error closeFile(fileHandle file);

// Creates `path` and every missing ancestor with `mode`; an existing directory is fine.
error makeDirectories(const std::string& path, unsigned mode);

// Succeeds when the path exists (file, directory or anything else).
error queryStatus(const std::string& path);

// The size in bytes of the file at `path` (a link is followed).
result<std::uint64_t> fileSizeAt(const std::string& path);

// The entries of a directory ("." and ".." left out), in no particular order. A symbolic
// link or junction is never reported as a directory.
struct directoryEntry {
  std::string name;
  bool isDirectory = false;
};
result<std::vector<directoryEntry>> listDirectory(const std::string& path);

// Deletes the file at `path` (clearing a read-only attribute first when needed) or
// else the empty directory of that name.
error removePath(const std::string& path);

// Deletes `path` and everything below it. A symbolic link, junction or other reparse
// point is removed itself and never followed.
error removeTree(const std::string& path);

// Renames `from` over `to` in one step, replacing an existing `to` (a read-only one too).
error renameReplace(const std::string& from, const std::string& to);

// Puts the complete file `temporary` in the place of `destination`, as renameReplace
// does, with one more way out: when `aside` is not empty and the destination cannot be
// replaced because a running program or another open file holds it (Windows; POSIX
// replaces such a file directly and never moves anything aside), the destination is
// renamed to `aside` (which must not exist) and the temporary file then takes its name.
// The temporary file is held open, with no sharing, from before the first of the two
// renames until after the second, and the second is made through that handle: no other
// process can open it in between, so the destination's name is empty only for that
// moment. When the second rename fails, the destination goes back to its name.
// `movedAside` is true when the destination now lies at `aside`. The error is the failing
// step's (`busy` when trying again may help).
struct replaceOutcome {
  error err;
  bool movedAside = false;
};
replaceOutcome replaceMovingAside(const std::string& temporary, const std::string& destination,
                                  const std::string& aside);

// Makes a completed rename in the directory holding `path` durable (no-op where the
// system journals renames itself).
error syncParentDirectory(const std::string& path);
// Makes the entries of the folder at `path` durable: a folder or file created in it, one
// removed from it (the same no-op).
error syncDirectory(const std::string& path);

// The bytes that this process may still write to the volume holding `path` (POSIX: the
// blocks free to unprivileged users; Windows: the free bytes available to this user,
// quotas included).
result<std::uint64_t> availableSpace(const std::string& path);

// A folder opened as itself: never through a symbolic link, junction or other reparse
// point at its own name (POSIX: O_DIRECTORY|O_NOFOLLOW; Windows: such an entry is
// refused). The operations below name entries relative to it and never follow a link
// in it: POSIX acts on the descriptor (openat, unlinkat); Windows holds the folder open
// without delete sharing, so that nobody can rename it away or put a link in its place
// while it is open, and refuses every reparse point it meets. `path` is the folder's
// path as it was opened, for messages.
struct folderHandle {
  std::intptr_t native = -1;
  std::string path;
};
result<folderHandle> openFolder(const std::string& path);
result<folderHandle> openFolderIn(const folderHandle& folder, const std::string& name);
void closeFolder(folderHandle& folder);

// Closes a file that is only read when it goes out of scope, unless close() closed it
// before. (A file that was written is closed by hand: the error of its close matters.)
class fileCloser {
 public:
  explicit fileCloser(fileHandle file) : file_(file) {}
  ~fileCloser() { close(); }
  fileCloser(const fileCloser&) = delete;
  fileCloser& operator=(const fileCloser&) = delete;
  void close() {
    if (open_) (void)closeFile(file_);
    open_ = false;
  }

 private:
  fileHandle file_;
  bool open_ = true;
};

// Closes a folder when it goes out of scope.
class folderCloser {
 public:
  explicit folderCloser(folderHandle& folder) : folder_(folder) {}
  ~folderCloser() { closeFolder(folder_); }
  folderCloser(const folderCloser&) = delete;
  folderCloser& operator=(const folderCloser&) = delete;

 private:
  folderHandle& folder_;
};

// The entries of an open folder, as listDirectory gives them.
result<std::vector<directoryEntry>> listFolder(const folderHandle& folder);
// Deletes the entry `name` of the folder: a file or a link as itself, or an empty folder.
error removeEntryIn(const folderHandle& folder, const std::string& name);
// Deletes the entry `name` of the folder and, for a folder, everything below it, as
// removeTree does: nothing outside it is ever reached.
error removeTreeIn(const folderHandle& folder, const std::string& name);

// What makes a file the same file whatever name it is reached by: the volume and the
// file index (Windows), the device and the inode (POSIX).
struct fileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t indexLow = 0;
  std::uint64_t indexHigh = 0;
  bool operator==(const fileIdentity&) const = default;
};
result<fileIdentity> identityOf(const std::string& path);

// The file this process was started from, judged at the first call: renaming that file
// later does not change the answer.
result<fileIdentity> runningProgramIdentity();

// An exclusive lock on the file at `path` (created when missing, mode 0600 on POSIX) for
// as long as the handle stays open; the system drops it when the holder ends, however it
// ends. Only another lock conflicts with it: a process that merely opens or reads the
// file (a scanner, an indexer, a backup tool) never makes it `heldElsewhere`. Windows
// opens the file for reading, sharing reading and writing (not deletion, so that nobody
// can delete it under a holder), and takes a byte-range lock (LockFileEx); POSIX takes an
// flock. A link at the path is never followed; the file must be a regular file of ours
// (checkOwnedFile), and it is left for its owner alone (restrictToOwner), so that no
// other account can open it to take the lock first.
struct fileLock {
  fileHandle handle;
  bool heldElsewhere = false;  // another process holds it (no error then)
  error err;
};
fileLock lockFile(const std::string& path);

}  // namespace updater::platform
