/*
 * Checks that an entry has the expected kind, belongs to this user or root, and gives group and
 * others no write bit. The checks stat by path, by name inside an open folder, or through an open
 * handle, then hand the result to one shared rule. Restricting a file is separate: it sets the
 * mode through the open descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_platform/ownership.h"

namespace updater::platform {
namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

error statFailure(const std::string& shown, int code) {
  error e = fail("stat " + shown + ": " + std::strerror(code));
  // ENOTDIR means a parent in the path is not a folder, so the entry cannot exist either.
  e.notFound = code == ENOENT || code == ENOTDIR;
  return e;
}

// The rule itself, on what lstat or fstat said about the entry.
error judge(const struct stat& info, const std::string& shown, entryKind kind) {
  if (S_ISLNK(info.st_mode)) return fail(shown + " is a symbolic link");
  if (kind == entryKind::folder && !S_ISDIR(info.st_mode)) return fail(shown + " is not a folder");
  if (kind == entryKind::file && !S_ISREG(info.st_mode)) return fail(shown + " is not a regular file");
  const uid_t self = ::geteuid();
  if (info.st_uid != self && info.st_uid != 0) {
    return fail(shown + " belongs to user " + std::to_string(info.st_uid) + ", not to this user (" +
                std::to_string(self) + ") or root");
  }
  // Mode 0664 leaves 0020 under this mask and is refused; 0644 leaves 0 and passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(shown + " may be changed by other users (mode " + octal(info.st_mode) + ")");
  }
  // Only files are held to one name, since a folder's link count often grows with its subfolders.
  if (kind == entryKind::file && info.st_nlink > 1) {
    return fail(shown + " has " + std::to_string(info.st_nlink) + " names (hard links)");
  }
  return ok();
}

int descriptorOf(const folderHandle& folder) { return static_cast<int>(folder.native); }

}  // namespace

error checkOwnedEntry(const std::string& path, entryKind kind) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return statFailure(path, errno);
  return judge(info, path, kind);
}

error checkOwnedEntryIn(const folderHandle& folder, const std::string& name, entryKind kind) {
  const std::string shown = folder.path + "/" + name;
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW the stat would describe a link's target, and the symbolic link
  // test in judge could not match.
  if (::fstatat(descriptorOf(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return statFailure(shown, errno);
  return judge(info, shown, kind);
}

error checkOwnedFolder(const folderHandle& folder) {
  struct stat info {};
  if (::fstat(descriptorOf(folder), &info) != 0) return statFailure(folder.path, errno);
  return judge(info, folder.path, entryKind::folder);
}

error checkOwnedFile(fileHandle file, const std::string& shown) {
  struct stat info {};
  if (::fstat(static_cast<int>(file.native), &info) != 0) return statFailure(shown, errno);
  return judge(info, shown, entryKind::file);
}

error restrictToOwner(fileHandle file, const std::string& shown) {
  struct stat info {};
  const int fd = static_cast<int>(file.native);
  if (::fstat(fd, &info) != 0) return statFailure(shown, errno);
  // The comparison is exact and includes the setuid, setgid and sticky bits, so a stricter 0400 is
  // also changed to 0600.
  if ((info.st_mode & 07777) == 0600) return ok();
  if (::fchmod(fd, 0600) != 0) return fail("chmod " + shown + ": " + std::strerror(errno));
  return ok();
}

}  // namespace updater::platform
