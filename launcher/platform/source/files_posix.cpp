#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "launcher_platform/files.h"
#include "launcher_platform/mutation_points.h"
#include "launcher_platform/ownership.h"

namespace updater::platform {
namespace {

// ENOTDIR from resolving a path means that one of its folders is a file: nothing can
// exist there, which Windows reports as "path not found".
error systemError(const char* operation, const std::string& path, int code) {
  error e = fail(std::string(operation) + " " + path + ": " + std::strerror(code));
  e.notFound = code == ENOENT || code == ENOTDIR;
  e.busy = code == EBUSY || code == ETXTBSY;
  e.noSpace = code == ENOSPC || code == EDQUOT;
  return e;
}

int descriptor(const fileHandle& file) { return static_cast<int>(file.native); }

// What an error on an open file names: its path, or the descriptor when it has none.
std::string subjectOf(const fileHandle& file) {
  return file.path.empty() ? "fd " + std::to_string(file.native) : file.path;
}

result<fileHandle> openWith(const std::string& path, int flags, unsigned mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return {{}, systemError("open", path, errno)};
  return {fileHandle{fd, path}, ok()};
}

// A large file is written out in the background, window by window, while the writer
// goes on: the data reaches the disk during the copy instead of all at once in the
// fsync that ends it. The fsync still decides when the data is safe; this only starts
// the write-out earlier (and never waits for it).
void startWriteBehindBetween(int fd, off_t before, off_t after) {
#ifdef __linux__
  constexpr off_t kWindow = 8 * 1024 * 1024;
  if (after < 0 || after / kWindow == before / kWindow) return;
  const off_t start = before / kWindow * kWindow;
  const off_t end = after / kWindow * kWindow;
  (void)::sync_file_range(fd, start, end - start, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)before;
  (void)after;
#endif
}

void startWriteBehind(int fd, off_t before) { startWriteBehindBetween(fd, before, ::lseek(fd, 0, SEEK_CUR)); }

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

result<std::string> readWholeFile(const std::string& path) { return readFileUpTo(path, SIZE_MAX); }

result<std::string> readFileUpTo(const std::string& path, std::size_t limit) {
  auto opened = openForReading(path);
  if (!opened) return {{}, opened.err};
  std::string content;
  char buffer[64 * 1024];
  while (content.size() < limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit - content.size());
    const ssize_t n = ::read(descriptor(opened.value), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(descriptor(opened.value));
      return {{}, systemError("read", path, code)};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(descriptor(opened.value));
  return {std::move(content), ok()};
}

result<fileHandle> openForReading(const std::string& path) {
  auto opened = openWith(path, O_RDONLY, 0);
  if (!opened) return opened;
  // A directory opens here but fails at the first read, whose error could not name the
  // path: refuse it at the open, as Windows does.
  struct stat info {};
  if (::fstat(descriptor(opened.value), &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(descriptor(opened.value));
    return {{}, systemError("open", path, EISDIR)};
  }
  return opened;
}

result<fileHandle> openForReadingWithoutWriters(const std::string& path) {
  // POSIX has no share modes: the caller hashes what it reads instead.
  return openForReading(path);
}

result<std::size_t> readSome(fileHandle file, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(descriptor(file), buffer, capacity);
    if (n >= 0) return {static_cast<std::size_t>(n), ok()};
    if (errno != EINTR) return {0, systemError("read", subjectOf(file), errno)};
  }
}

result<fileHandle> createOrTruncate(const std::string& path, unsigned mode) {
  announceMutation("create", path);
  return openWith(path, O_RDWR | O_CREAT | O_TRUNC, mode);
}

result<fileHandle> createExclusive(const std::string& path, unsigned mode) {
  announceMutation("create", path);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    const int code = errno;
    error e = systemError("create", path, code);
    e.exists = code == EEXIST;
    return {{}, e};
  }
  return {fileHandle{fd, path}, ok()};
}

result<unsigned> permissionsOf(fileHandle file) {
  struct stat info {};
  if (::fstat(descriptor(file), &info) != 0) return {0, systemError("stat", subjectOf(file), errno)};
  return {static_cast<unsigned>(info.st_mode & 07777), ok()};
}

result<unsigned> permissionsAt(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {0, systemError("stat", path, errno)};
  return {static_cast<unsigned>(info.st_mode & 07777), ok()};
}

error setPermissions(fileHandle file, unsigned mode) {
  if (::fchmod(descriptor(file), static_cast<mode_t>(mode & 07777)) != 0) {
    return systemError("chmod", subjectOf(file), errno);
  }
  return ok();
}

result<fileHandle> openForAppend(const std::string& path, unsigned mode) {
  return openWith(path, O_WRONLY | O_CREAT | O_APPEND, mode);
}

result<fileHandle> openLogForAppend(const std::string& path, unsigned mode, bool create) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one,
  // and one with a reader opens and is refused below; a regular file ignores the flag.
  auto opened = openWith(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), mode);
  if (!opened) return opened;
  if (auto e = checkOwnedFile(opened.value, path)) {
    ::close(descriptor(opened.value));
    return {{}, e};
  }
  return opened;
}

error writeAll(fileHandle file, std::string_view bytes) {
  announceMutation("write", "handle " + std::to_string(file.native));
  const off_t before = ::lseek(descriptor(file), 0, SEEK_CUR);
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor(file), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", subjectOf(file), errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (before >= 0) startWriteBehind(descriptor(file), before);
  return ok();
}

error syncFile(fileHandle file) {
  announceMutation("sync", "handle " + std::to_string(file.native));
  if (::fsync(descriptor(file)) != 0) return systemError("sync", subjectOf(file), errno);
  return ok();
}

error closeFile(fileHandle file) {
  if (::close(descriptor(file)) != 0 && errno != EINTR) {
    return systemError("close", subjectOf(file), errno);
  }
  return ok();
}

error makeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return ok();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return ok();
    error e = systemError("mkdir", path, ENOTDIR);
    e.notFound = false;  // something is there, only not a directory
    return e;
  }
  const std::string parent = parentOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto e = makeDirectories(parent, mode)) return e;
  }
  announceMutation("mkdir", path);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int code = errno;
    // Another writer may have made it meanwhile; only a directory is acceptable.
    if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok();
    return systemError("mkdir", path, code);
  }
  return ok();
}

error queryStatus(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return systemError("stat", path, errno);
  return ok();
}

result<std::uint64_t> fileSizeAt(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {0, systemError("stat", path, errno)};
  return {static_cast<std::uint64_t>(info.st_size), ok()};
}

namespace {

// The entries of an open directory stream, which is closed here; a link is never taken
// for a directory.
result<std::vector<directoryEntry>> readEntries(DIR* dir, const std::string& shown) {
  std::vector<directoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int code = errno;
      ::closedir(dir);
      if (code != 0) return {{}, systemError("read", shown, code)};
      return {std::move(entries), ok()};
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    const bool directory =
        ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    entries.push_back({name, directory});
  }
}

}  // namespace

result<std::vector<directoryEntry>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return {{}, systemError("open", path, errno)};
  return readEntries(dir, path);
}

error removePath(const std::string& path) {
  announceMutation("remove", path);
  if (::unlink(path.c_str()) == 0) return ok();
  const int code = errno;
  // Linux says EISDIR (some systems EPERM) for a directory: then try it as an empty one.
  if (code == EISDIR || code == EPERM) {
    if (::rmdir(path.c_str()) == 0) return ok();
    if (errno != ENOTDIR) return systemError("remove", path, errno);
  }
  return systemError("remove", path, code);
}

namespace {

error removeEntryAt(int parentFd, const std::string& name, const std::string& shown);

// Removes everything in the directory open at `directoryFd` (closed here). Entries are
// reached through that descriptor, never by their path again: a folder swapped for a
// link while we work cannot lead the removal out of the tree.
error emptyDirectory(int directoryFd, const std::string& shown) {
  DIR* dir = ::fdopendir(directoryFd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(directoryFd);
    return systemError("open", shown, code);
  }
  error first;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && !first) first = systemError("read", shown, errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto e = removeEntryAt(::dirfd(dir), name, shown + "/" + name); e && !first) first = e;
  }
  ::closedir(dir);
  return first;
}

// A file or link is unlinked as the entry it is; a directory is opened without
// following a link, emptied and removed. An entry that vanished meanwhile is gone.
error removeEntryAt(int parentFd, const std::string& name, const std::string& shown) {
  if (::unlinkat(parentFd, name.c_str(), 0) == 0) return ok();
  int code = errno;
  if (code == ENOENT) return ok();
  if (code != EISDIR && code != EPERM) return systemError("remove", shown, code);
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    code = errno;
    return code == ENOENT ? ok() : systemError("open", shown, code);
  }
  if (auto e = emptyDirectory(fd, shown)) return e;
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return systemError("remove", shown, errno);
  }
  return ok();
}

}  // namespace

error removeTreeIn(const folderHandle& folder, const std::string& name) {
  const std::string shown = folder.path + "/" + name;
  announceMutation("remove", shown);
  const int fd = static_cast<int>(folder.native);
  struct stat info {};
  if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return systemError("stat", shown, errno);
  return removeEntryAt(fd, name, shown);
}

error removeTree(const std::string& path) {
  announceMutation("remove", path);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return systemError("stat", path, errno);
  // lstat never follows a link: a link is removed as the entry it is.
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
    return ok();
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  if (auto e = emptyDirectory(fd, path)) return e;
  if (::rmdir(path.c_str()) != 0) return systemError("remove", path, errno);
  return ok();
}

error renameReplace(const std::string& from, const std::string& to) {
  announceMutation("rename", from + " -> " + to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    error e = fail("rename " + from + " " + to + ": " + std::strerror(code));
    e.notFound = code == ENOENT;
    e.busy = code == EBUSY || code == ETXTBSY;
    return e;
  }
  return ok();
}

replaceOutcome replaceMovingAside(const std::string& temporary, const std::string& destination,
                                  const std::string& /*aside*/) {
  // A rename replaces the name of a file that a running program or an open file holds:
  // the holder keeps the old file, and nothing needs to move aside.
  return {renameReplace(temporary, destination), false};
}

error syncParentDirectory(const std::string& path) { return syncDirectory(parentOf(path)); }

error syncDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  error result = ok();
  if (::fsync(fd) != 0) result = systemError("sync", path, errno);
  ::close(fd);
  return result;
}

result<std::uint64_t> availableSpace(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return {0, systemError("statvfs", path, errno)};
  return {static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize), ok()};
}

namespace {

result<folderHandle> folderFrom(int fd, std::string shown) {
  if (fd < 0) {
    const int code = errno;
    // O_NOFOLLOW refuses a link at the name with ELOOP, O_DIRECTORY anything else with ENOTDIR.
    if (code == ELOOP) return {{}, fail(shown + " is a symbolic link")};
    if (code == ENOTDIR) {
      struct stat info {};
      error e = systemError("open", shown, code);
      if (::lstat(shown.c_str(), &info) == 0) e.notFound = false;
      return {{}, e};
    }
    return {{}, systemError("open", shown, code)};
  }
  return {folderHandle{fd, std::move(shown)}, ok()};
}

}  // namespace

result<folderHandle> openFolder(const std::string& path) {
  return folderFrom(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), path);
}

result<folderHandle> openFolderIn(const folderHandle& folder, const std::string& name) {
  return folderFrom(
      ::openat(static_cast<int>(folder.native), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
      folder.path + "/" + name);
}

void closeFolder(folderHandle& folder) {
  if (folder.native >= 0) ::close(static_cast<int>(folder.native));
  folder.native = -1;
}

result<std::vector<directoryEntry>> listFolder(const folderHandle& folder) {
  // A descriptor of its own for the listing, which closedir closes.
  const int fd = ::openat(static_cast<int>(folder.native), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, systemError("open", folder.path, errno)};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return {{}, systemError("open", folder.path, code)};
  }
  return readEntries(dir, folder.path);
}

error removeEntryIn(const folderHandle& folder, const std::string& name) {
  const std::string shown = folder.path + "/" + name;
  announceMutation("remove", shown);
  const int fd = static_cast<int>(folder.native);
  if (::unlinkat(fd, name.c_str(), 0) == 0) return ok();
  const int code = errno;
  if (code == EISDIR || code == EPERM) {
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) return ok();
    if (errno != ENOTDIR) return systemError("remove", shown, errno);
  }
  return systemError("remove", shown, code);
}

namespace {

fileIdentity identityFrom(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 0};
}

}  // namespace

result<fileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {{}, systemError("stat", path, errno)};
  return {identityFrom(info), ok()};
}

result<fileIdentity> runningProgramIdentity() {
  // The link names the inode we run from even after that file was renamed or replaced.
  static const result<fileIdentity> self = identityOf("/proc/self/exe");
  return self;
}

error appendAll(fileHandle file, std::string_view bytes, std::int64_t sizeBefore) {
  announceMutation("write", "handle " + std::to_string(file.native));
  const off_t before = static_cast<off_t>(sizeBefore);
  off_t after = before;
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor(file), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", subjectOf(file), errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    after += static_cast<off_t>(n);
  }
  startWriteBehindBetween(descriptor(file), before, after);
  return ok();
}

fileLock lockFile(const std::string& path) {
  fileLock lock;
  // Only the owner may open it at all; a reader could not hold the flock against us anyway.
  auto opened = openWith(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!opened) {
    lock.err = opened.err;
    return lock;
  }
  const int fd = descriptor(opened.value);
  // Only a file of ours, and one that nobody else may open: a reader could take the
  // flock first and hold it for as long as it likes.
  error unusable = checkOwnedFile(opened.value, path);
  if (!unusable) unusable = restrictToOwner(opened.value, path);
  if (unusable) {
    ::close(fd);
    lock.err = unusable;
    return lock;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      lock.heldElsewhere = true;
    } else {
      lock.err = systemError("lock", path, code);
    }
    return lock;
  }
  lock.handle = opened.value;
  return lock;
}

}  // namespace updater::platform
