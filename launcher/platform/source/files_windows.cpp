// File-system services on the wide Win32 API. Every path goes through longPathForm, so
// names past 260 characters work; messages name the path as the caller gave it.
#include "launcher_platform/files.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "launcher_platform/mutation_points.h"
#include "launcher_platform/ownership.h"
#include "launcher_platform/wide_text_windows.h"

namespace updater::platform {
namespace {

// The largest single ReadFile/WriteFile we issue: far larger requests are refused by
// some redirectors (network shares), and smaller ones cost nothing measurable.
constexpr DWORD kMaxTransfer = 16u * 1024u * 1024u;

// The attributes that SetFileAttributes and FILE_BASIC_INFO accept.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

bool isNotFoundCode(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

// Codes that only ever mean that another process holds the file for now.
bool isBusyCode(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE ||
         code == ERROR_DELETE_PENDING;
}

// ERROR_ACCESS_DENIED stands for many native statuses: missing rights (STATUS_ACCESS_DENIED),
// but also a file pending deletion, a read-only or running program's file that cannot be
// deleted (STATUS_CANNOT_DELETE), and the replacement of a file that another process has
// open. The native status of the failed call tells some of them apart; it is the thread's
// last status (RtlGetLastNtStatus), which each call below clears first, so that a status
// left by an earlier call is never taken for the cause of this one.
constexpr LONG kStatusSharingViolation = static_cast<LONG>(0xC0000043);
constexpr LONG kStatusFileLockConflict = static_cast<LONG>(0xC0000054);
constexpr LONG kStatusLockNotGranted = static_cast<LONG>(0xC0000055);
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
constexpr LONG kStatusUserMappedFile = static_cast<LONG>(0xC0000243);

bool isPassingStatus(LONG status) {
  return status == kStatusSharingViolation || status == kStatusFileLockConflict || status == kStatusLockNotGranted ||
         status == kStatusDeletePending || status == kStatusUserMappedFile;
}

// The two ntdll functions that read and set the thread's last native status, found once.
struct nativeStatusFunctions {
  using getFunction = LONG(WINAPI*)();
  using setFunction = ULONG(WINAPI*)(LONG);  // RtlNtStatusToDosError records its argument
  getFunction get = nullptr;
  setFunction set = nullptr;
};

const nativeStatusFunctions& nativeStatus() {
  static const nativeStatusFunctions functions = [] {
    nativeStatusFunctions found;
    if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      // The detour through void(*)() keeps the cast free of function-type warnings.
      found.get = reinterpret_cast<nativeStatusFunctions::getFunction>(
          reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetLastNtStatus")));
      found.set = reinterpret_cast<nativeStatusFunctions::setFunction>(
          reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return functions;
}

// Why a system call on a file failed: its Win32 code and, where known, its native status.
struct failureCause {
  DWORD code = ERROR_SUCCESS;
  LONG status = 0;
  bool failed() const { return code != ERROR_SUCCESS; }
};

// Runs `call` (true on success) and says why it failed, if it did.
template <class Call>
failureCause runCall(Call call) {
  const nativeStatusFunctions& status = nativeStatus();
  if (status.set != nullptr && status.get != nullptr) (void)status.set(0);
  if (call()) return {};
  const DWORD code = GetLastError();
  failureCause cause;
  cause.code = code != ERROR_SUCCESS ? code : static_cast<DWORD>(ERROR_GEN_FAILURE);
  cause.status = status.get != nullptr ? status.get() : 0;
  return cause;
}

// Whether another process holds the file at `path` so that it cannot be replaced,
// renamed or deleted for now. Any open of it that reads, writes or deletes collides with
// an open that shares nothing; a running program's file is no open at all, but the system
// refuses to open it for writing with a sharing violation (so does wine). A folder, or a
// file that we may not even open, is never counted as held.
bool heldByAnother(const std::wstring& path) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  const failureCause missing = runCall([&] {
    attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
  });
  if (missing.failed()) return missing.status == kStatusDeletePending;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  auto opens = [&](DWORD access, DWORD share) {
    HANDLE probe = INVALID_HANDLE_VALUE;
    const failureCause cause = runCall([&] {
      probe = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      return probe != INVALID_HANDLE_VALUE;
    });
    if (!cause.failed()) CloseHandle(probe);
    return cause;
  };
  const failureCause alone = opens(DELETE, 0);
  if (alone.code == ERROR_SHARING_VIOLATION || isPassingStatus(alone.status)) return true;
  return opens(FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).code == ERROR_SHARING_VIOLATION;
}

using holderList = std::initializer_list<const std::wstring*>;

// Whether a failure passes in a moment. A denial counts only when its native status says
// so or when one of `holders` (the existing files whose being held would explain it) is
// held by another process right now; any other denial comes from missing rights (or a
// folder in the way) and lasts.
bool passes(const failureCause& cause, holderList holders) {
  if (isBusyCode(cause.code)) return true;
  if (cause.code != ERROR_ACCESS_DENIED) return false;
  if (isPassingStatus(cause.status)) return true;
  for (const std::wstring* holder : holders) {
    if (heldByAnother(*holder)) return true;
  }
  return false;
}

// A failure judged for `busy` and, for a denial that nothing explains, the outcome of one
// more try made at once: the holder behind it may have let go between the failure and our
// look at the file.
struct judgedFailure {
  failureCause cause;
  bool busy = false;
  bool failed() const { return cause.failed(); }
};

template <class Call>
judgedFailure judge(failureCause cause, Call call, holderList holders) {
  if (!cause.failed()) return {};
  bool busy = passes(cause, holders);
  if (!busy && cause.code == ERROR_ACCESS_DENIED) {
    cause = runCall(call);
    if (!cause.failed()) return {};
    busy = passes(cause, holders);
  }
  return {cause, busy};
}

error failureWith(std::string_view operation, std::string_view subject, DWORD code, bool busy) {
  error failure = fail(std::string(operation) + " " + std::string(subject) + ": " + systemErrorText(code));
  failure.notFound = isNotFoundCode(code);
  failure.busy = busy;
  failure.noSpace = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
  return failure;
}

error systemFailure(std::string_view operation, std::string_view subject, DWORD code) {
  return failureWith(operation, subject, code, isBusyCode(code));
}

error systemFailure(std::string_view operation, std::string_view subject, const failureCause& cause,
                    holderList holders = {}) {
  return failureWith(operation, subject, cause.code, passes(cause, holders));
}

error systemFailure(std::string_view operation, std::string_view subject, const judgedFailure& judged) {
  return failureWith(operation, subject, judged.cause.code, judged.busy);
}

// Operations on an open handle name the path it was opened by; a handle without one
// is named by its value.
error handleFailure(std::string_view operation, const fileHandle& file, DWORD code) {
  return systemFailure(operation, file.path.empty() ? "handle " + std::to_string(file.native) : file.path, code);
}

HANDLE toHandle(const fileHandle& file) { return reinterpret_cast<HANDLE>(file.native); }
fileHandle fromHandle(HANDLE handle, const std::string& path = {}) {
  return fileHandle{reinterpret_cast<std::intptr_t>(handle), path};
}

// -1 is also the pseudo-handle of our own process: never hand it to the system as a file.
bool isUsable(fileHandle file) { return file.native != -1 && file.native != 0; }

// Closes a handle when it goes out of scope (error paths included).
class scopedHandle {
 public:
  scopedHandle() = default;
  explicit scopedHandle(HANDLE handle) : handle_(handle) {}
  scopedHandle(const scopedHandle&) = delete;
  scopedHandle& operator=(const scopedHandle&) = delete;
  scopedHandle(scopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  scopedHandle& operator=(scopedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~scopedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Length of the part of a path that names the volume: "\\?\C:\", "\\?\UNC\server\share\",
// "C:\" and the like, with its separator. Nothing above it can be created or removed.
std::size_t rootLength(std::wstring_view path) {
  auto afterElements = [&](std::size_t start, int count) {
    std::size_t position = start;
    for (int element = 0; element < count; ++element) {
      const std::size_t separator = path.find(L'\\', position);
      if (separator == std::wstring_view::npos) return path.size();
      position = separator + 1;
    }
    return position;
  };
  if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\") || startsWith(path, L"\\??\\")) {
    if (path.size() >= 8 && (path[4] == L'U' || path[4] == L'u') && (path[5] == L'N' || path[5] == L'n') &&
        (path[6] == L'C' || path[6] == L'c') && path[7] == L'\\') {
      return afterElements(8, 2);
    }
    return afterElements(4, 1);
  }
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
  if (path.size() >= 2 && path[1] == L':') return 2;
  if (startsWith(path, L"\\\\")) return afterElements(2, 2);
  return (!path.empty() && path[0] == L'\\') ? 1 : 0;
}

// Removes separators that end the path above its root, so that names can be appended.
void trimTrailingSeparators(std::wstring& path) {
  const std::size_t root = rootLength(path);
  while (path.size() > root && path.back() == L'\\') path.pop_back();
}

std::wstring joinWide(const std::wstring& directory, std::wstring_view name) {
  std::wstring joined = directory;
  if (joined.empty() || joined.back() != L'\\') joined.push_back(L'\\');
  joined.append(name);
  return joined;
}

std::string joinShown(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (joined.empty() || (joined.back() != '\\' && joined.back() != '/')) joined.push_back('\\');
  joined.append(name);
  return joined;
}

// Sets the attributes of the entry itself. SetFileAttributesW would follow a symbolic
// link and change its target, which may lie outside the tree we are working on.
bool setEntryAttributes(const std::wstring& path, DWORD attributes) {
  scopedHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (entry.get() == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO info{};  // zero times mean "leave unchanged"
  const DWORD settable = attributes & kSettableAttributes;
  info.FileAttributes = settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(entry.get(), FileBasicInfo, &info, sizeof info) != FALSE;
}

// Deletes one entry: DeleteFileW for a file, RemoveDirectoryW for an (empty) directory;
// both remove a symbolic link or junction itself. When the system refuses because the
// entry is read-only, the attribute is cleared and the removal tried once more (and the
// attribute put back when asked and the removal still fails). Returns why it failed.
failureCause removeEntry(const std::wstring& path, DWORD attributes, bool restoreOnFailure) {
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  auto attempt = [&] { return (directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) != FALSE; };
  const failureCause cause = runCall(attempt);
  if (cause.code != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return cause;
  if (!setEntryAttributes(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return cause;
  const failureCause retry = runCall(attempt);
  if (retry.failed() && restoreOnFailure) setEntryAttributes(path, attributes);
  return retry;
}

result<fileHandle> openPath(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) {
    return {fileHandle{}, systemFailure("open", path, code)};
  }
  // No security attributes: our file handles are never inheritable.
  HANDLE handle = INVALID_HANDLE_VALUE;
  const failureCause cause = runCall([&] {
    handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (cause.failed()) return {fileHandle{}, systemFailure("open", path, cause)};
  return {fromHandle(handle, path), ok()};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The owner, SYSTEM and Administrators with full access, and nobody else: nothing is
// inherited from the folder.
constexpr const wchar_t* kOwnerOnly = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

// Where lockFile locks its byte: 1 GiB into the file, a place that every file system and
// network share accepts and that no content of the (empty) lock file ever reaches.
constexpr DWORD kLockOffset = 0x40000000;

}  // namespace

result<std::string> readWholeFile(const std::string& path) { return readFileUpTo(path, SIZE_MAX); }

result<std::string> readFileUpTo(const std::string& path, std::size_t limit) {
  auto opened = openForReading(path);
  if (!opened) return {std::string(), opened.err};
  scopedHandle file(toHandle(opened.value));

  std::string content;
  try {
    // The size only sizes the reads and the allocation: the file is read until its end
    // or the limit, whichever comes first, however large it turns out to be. Past the
    // expected size (or without one) the reads go in pieces of kTailChunk, which also
    // serves the read that finds the end.
    constexpr std::size_t kTailChunk = 64u * 1024u;
    std::size_t expected = 0;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
      const auto claimed = static_cast<unsigned long long>(size.QuadPart);
      expected = claimed < limit ? static_cast<std::size_t>(claimed) : limit;
      if (expected > content.max_size() - kTailChunk) {
        return {std::string(), systemFailure("read", path, ERROR_FILE_TOO_LARGE)};
      }
      content.reserve(expected + std::min(kTailChunk, limit - expected));
    }
    while (content.size() < limit) {
      const std::size_t filled = content.size();
      const std::size_t wanted = filled < expected ? std::min<std::size_t>(expected - filled, kMaxTransfer)
                                                   : std::min(kTailChunk, limit - filled);
      if (filled > content.max_size() - wanted)
        return {std::string(), systemFailure("read", path, ERROR_FILE_TOO_LARGE)};
      content.resize(filled + wanted);
      DWORD got = 0;
      if (!ReadFile(file.get(), content.data() + filled, static_cast<DWORD>(wanted), &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE)
          return {std::string(), systemFailure("read", path, code)};
        got = 0;
      }
      content.resize(filled + got);
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    return {std::string(), systemFailure("read", path, ERROR_NOT_ENOUGH_MEMORY)};
  }

  if (!CloseHandle(file.release())) return {std::string(), systemFailure("close", path, GetLastError())};
  return {std::move(content), ok()};
}

result<fileHandle> openForReading(const std::string& path) {
  // Others may go on writing, renaming or deleting: we only take a snapshot.
  return openPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
}

result<fileHandle> openForReadingWithoutWriters(const std::string& path) {
  // Others may read, rename or delete it, but nobody can change its bytes meanwhile.
  return openPath(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
}

result<std::size_t> readSome(fileHandle file, char* buffer, std::size_t capacity) {
  if (!isUsable(file)) return {0, handleFailure("read", file, ERROR_INVALID_HANDLE)};
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, kMaxTransfer));
  DWORD got = 0;
  if (!ReadFile(toHandle(file), buffer, wanted, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {0, ok()};
    return {0, handleFailure("read", file, code)};
  }
  return {static_cast<std::size_t>(got), ok()};
}

result<fileHandle> createOrTruncate(const std::string& path, unsigned /*mode*/) {
  announceMutation("create", path);
  // Windows has no permission bits to give: the file is created writable for its owner
  // and inherits the directory's access rules.
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) {
    return {fileHandle{}, systemFailure("open", path, code)};
  }
  // OPEN_ALWAYS and then SetEndOfFile rather than CREATE_ALWAYS: CREATE_ALWAYS refuses an
  // existing file whose hidden or system attribute the call does not repeat.
  HANDLE handle = INVALID_HANDLE_VALUE;
  auto open = [&] {
    handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  };
  failureCause cause = runCall(open);
  if (cause.failed()) {
    // A read-only file is replaced as a whole anyway, so its attribute does not stand in
    // the way of truncating it. The open follows a link, and so does this attribute change.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (cause.code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      cause = runCall(open);
    }
    if (cause.failed()) return {fileHandle{}, systemFailure("open", path, cause)};
  }
  // A fresh handle is at offset 0, so this truncates an existing file to nothing.
  if (!SetEndOfFile(handle)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    return {fileHandle{}, systemFailure("open", path, code)};
  }
  return {fromHandle(handle, path), ok()};
}

result<fileHandle> createExclusive(const std::string& path, unsigned /*mode*/) {
  announceMutation("create", path);
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) {
    return {fileHandle{}, systemFailure("create", path, code)};
  }
  // CREATE_NEW fails on any entry at the name; OPEN_REPARSE_POINT keeps a link there from
  // being followed to create its target.
  HANDLE handle = INVALID_HANDLE_VALUE;
  const failureCause cause = runCall([&] {
    handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (cause.failed()) {
    // A name pending deletion says access denied with a passing status: busy, not exists.
    error failure = systemFailure("create", path, cause);
    failure.exists = cause.code == ERROR_FILE_EXISTS || cause.code == ERROR_ALREADY_EXISTS;
    return {fileHandle{}, failure};
  }
  return {fromHandle(handle, path), ok()};
}

result<unsigned> permissionsOf(fileHandle /*file*/) { return {0u, ok()}; }

result<unsigned> permissionsAt(const std::string& /*path*/) { return {0u, ok()}; }

error setPermissions(fileHandle /*file*/, unsigned /*mode*/) { return ok(); }

result<fileHandle> openForAppend(const std::string& path, unsigned /*mode*/) {
  // FILE_APPEND_DATA alone makes every write land at the current end of the file, even
  // with other writers: the system's equivalent of O_APPEND.
  return openPath(path, FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS);
}

result<fileHandle> openLogForAppend(const std::string& path, unsigned /*mode*/, bool create) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) {
    return {fileHandle{}, systemFailure("open", path, code)};
  }
  // A reparse point at the name is opened as itself, and then refused as no regular file.
  HANDLE handle = INVALID_HANDLE_VALUE;
  const failureCause cause = runCall([&] {
    handle = CreateFileW(wide.c_str(), FILE_APPEND_DATA | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                         nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (cause.failed()) return {fileHandle{}, systemFailure("open", path, cause)};
  if (error refused = checkOwnedFile(fromHandle(handle), path)) {
    CloseHandle(handle);
    return {fileHandle{}, refused};
  }
  return {fromHandle(handle), ok()};
}

error writeAll(fileHandle file, std::string_view bytes) {
  announceMutation("write", "handle " + std::to_string(file.native));
  if (!isUsable(file)) return handleFailure("write", file, ERROR_INVALID_HANDLE);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!WriteFile(toHandle(file), bytes.data(), chunk, &written, nullptr))
      return handleFailure("write", file, GetLastError());
    // A write that reports success without progress would otherwise loop forever.
    if (written == 0) return handleFailure("write", file, ERROR_WRITE_FAULT);
    bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
  }
  return ok();
}

error syncFile(fileHandle file) {
  announceMutation("sync", "handle " + std::to_string(file.native));
  if (!isUsable(file)) return handleFailure("sync", file, ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(toHandle(file))) return handleFailure("sync", file, GetLastError());
  return ok();
}

error closeFile(fileHandle file) {
  if (!isUsable(file)) return handleFailure("close", file, ERROR_INVALID_HANDLE);
  if (!CloseHandle(toHandle(file))) return handleFailure("close", file, GetLastError());
  return ok();
}

error makeDirectories(const std::string& path, unsigned /*mode*/) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) return systemFailure("mkdir", path, code);
  trimTrailingSeparators(wide);
  const std::size_t root = rootLength(wide);

  // Walk up to the nearest existing ancestor, then create the missing ones downwards.
  std::vector<std::wstring> missing;
  std::wstring current = wide;
  for (;;) {
    const DWORD attributes = GetFileAttributesW(current.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
      return systemFailure("mkdir", path, ERROR_ALREADY_EXISTS);  // a file is in the way
    }
    const DWORD code = GetLastError();
    if (!isNotFoundCode(code)) return systemFailure("mkdir", path, code);
    missing.push_back(current);
    if (current.size() <= root) break;  // not even the volume exists: CreateDirectoryW says why
    const std::size_t separator = current.find_last_of(L'\\');
    if (separator == std::wstring::npos) break;
    current.resize(std::max(separator, root));
    trimTrailingSeparators(current);
  }

  if (!missing.empty()) announceMutation("mkdir", path);
  for (auto directory = missing.rbegin(); directory != missing.rend(); ++directory) {
    const failureCause cause = runCall([&] { return CreateDirectoryW(directory->c_str(), nullptr) != FALSE; });
    if (!cause.failed()) continue;
    // Someone else may have created it in the meantime, which is just as good.
    if (cause.code == ERROR_ALREADY_EXISTS) {
      const DWORD attributes = GetFileAttributesW(directory->c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    }
    return systemFailure("mkdir", path, cause);
  }
  return ok();
}

error queryStatus(const std::string& path) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) return systemFailure("stat", path, code);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
    return systemFailure("stat", path, GetLastError());
  return ok();
}

result<std::uint64_t> fileSizeAt(const std::string& path) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) return {0, systemFailure("stat", path, code)};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return {0, systemFailure("stat", path, GetLastError())};
  }
  return {(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, ok()};
}

result<std::vector<directoryEntry>> listDirectory(const std::string& path) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS)
    return {{}, systemFailure("open", path, code)};
  trimTrailingSeparators(wide);
  std::vector<directoryEntry> entries;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(joinWide(wide, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return {std::move(entries), ok()};
    return {{}, systemFailure("open", path, code)};
  }
  for (;;) {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") {
      const DWORD attributes = found.dwFileAttributes;
      entries.push_back({narrowToUtf8(name), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                                 (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0});
    }
    if (!FindNextFileW(search, &found)) break;
  }
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return {{}, systemFailure("read", path, code)};
  return {std::move(entries), ok()};
}

error removePath(const std::string& path) {
  announceMutation("remove", path);
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) return systemFailure("remove", path, code);
  auto remove = [&] { return DeleteFileW(wide.c_str()) != FALSE; };
  const failureCause cause = runCall(remove);
  if (!cause.failed()) return ok();
  if (isNotFoundCode(cause.code)) return systemFailure("remove", path, cause.code);
  // Find out why: a directory (DeleteFileW refuses those) or a read-only file.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return systemFailure("remove", path, cause);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (const failureCause removal = removeEntry(wide, attributes, true); removal.failed()) {
      return systemFailure("remove", path, removal);
    }
    return ok();
  }
  if (cause.code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      setEntryAttributes(wide, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    const judgedFailure retry = judge(runCall(remove), remove, {&wide});
    if (!retry.failed()) return ok();
    setEntryAttributes(wide, attributes);  // leave the file as it was found
    return systemFailure("remove", path, retry);
  }
  // A running program's file, or one that another process holds, is busy; a file that we
  // may not delete is not.
  return systemFailure("remove", path, judge(cause, remove, {&wide}));
}

error removeTree(const std::string& path) {
  announceMutation("remove", path);
  std::wstring rootWide;
  if (const DWORD code = longPathForm(path, rootWide); code != ERROR_SUCCESS)
    return systemFailure("remove", path, code);
  trimTrailingSeparators(rootWide);

  const DWORD rootAttributes = GetFileAttributesW(rootWide.c_str());
  if (rootAttributes == INVALID_FILE_ATTRIBUTES) return systemFailure("remove", path, GetLastError());
  if ((rootAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (rootAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (const failureCause cause = removeEntry(rootWide, rootAttributes, false); cause.failed()) {
      return systemFailure("remove", path, cause, {&rootWide});
    }
    return ok();
  }

  // Depth first with an explicit stack, so that a deep tree cannot exhaust ours. Each
  // directory being emptied stays open without delete sharing: while we work below it,
  // nobody can rename it away or put a link in its place, so every path we build runs
  // through the very directories we checked.
  struct pendingDirectory {
    std::wstring wide;
    std::string shown;
    bool isRoot = false;
    bool listed = false;
    DWORD attributes = 0;
    scopedHandle pin;
  };
  std::vector<pendingDirectory> stack;
  // Whatever cannot be removed (a running program, a file another process holds) stays;
  // everything else goes, and the first failure is reported.
  error first;
  auto remember = [&first](error failure) {
    if (!first) first = std::move(failure);
  };
  try {
    stack.push_back(pendingDirectory{rootWide, path, true, false, 0, scopedHandle()});
    while (!stack.empty()) {
      if (stack.back().listed) {
        pendingDirectory& done = stack.back();
        done.pin.reset();  // our own handle would block the removal
        const failureCause cause = removeEntry(done.wide, done.attributes, false);
        if (cause.failed() && (done.isRoot || !isNotFoundCode(cause.code))) {
          remember(systemFailure("remove", done.shown, cause));
        }
        stack.pop_back();
        continue;
      }

      pendingDirectory& current = stack.back();
      current.listed = true;
      scopedHandle pin(CreateFileW(current.wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (pin.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A subdirectory that vanished since the listing is already gone: fine.
        if (current.isRoot || !isNotFoundCode(code)) remember(systemFailure("remove", current.shown, code));
        stack.pop_back();
        continue;
      }
      BY_HANDLE_FILE_INFORMATION information{};
      if (!GetFileInformationByHandle(pin.get(), &information)) {
        remember(systemFailure("remove", current.shown, GetLastError()));
        stack.pop_back();
        continue;
      }
      current.attributes = information.dwFileAttributes;
      // The name is asked too: not every file system that emulates Windows reports a
      // link on a handle opened without following it.
      const DWORD byName = GetFileAttributesW(current.wide.c_str());
      if (byName != INVALID_FILE_ATTRIBUTES) current.attributes |= byName & FILE_ATTRIBUTE_REPARSE_POINT;
      if ((current.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          (current.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Replaced by a link (or a file) since it was listed: remove that entry itself,
        // never what it points to. The pass for listed entries does it.
        continue;
      }
      current.pin = std::move(pin);

      std::vector<pendingDirectory> subdirectories;
      WIN32_FIND_DATAW found{};
      const HANDLE search = FindFirstFileExW(joinWide(current.wide, L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
      if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES)
          remember(systemFailure("remove", current.shown, code));
      } else {
        for (;;) {
          const std::wstring_view name(found.cFileName);
          if (name != L"." && name != L"..") {
            std::wstring childWide = joinWide(current.wide, name);
            std::string childShown = joinShown(current.shown, narrowToUtf8(name));
            const DWORD attributes = found.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
              subdirectories.push_back(
                  pendingDirectory{std::move(childWide), std::move(childShown), false, false, 0, scopedHandle()});
            } else {
              // Files, and links or junctions of either kind: removed themselves.
              const failureCause cause = removeEntry(childWide, attributes, false);
              if (cause.failed() && !isNotFoundCode(cause.code)) {
                remember(systemFailure("remove", childShown, cause, {&childWide}));
              }
            }
          }
          if (!FindNextFileW(search, &found)) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES) remember(systemFailure("remove", current.shown, code));
            break;
          }
        }
        FindClose(search);
      }
      // `current` must not be used past this point: the pushes may move the stack.
      for (auto& subdirectory : subdirectories) stack.push_back(std::move(subdirectory));
    }
  } catch (const std::bad_alloc&) {
    return systemFailure("remove", path, ERROR_NOT_ENOUGH_MEMORY);
  }
  return first;
}

error renameReplace(const std::string& from, const std::string& to) {
  announceMutation("rename", from + " -> " + to);
  const std::string subject = from + " " + to;
  std::wstring wideFrom;
  std::wstring wideTo;
  if (const DWORD code = longPathForm(from, wideFrom); code != ERROR_SUCCESS)
    return systemFailure("rename", subject, code);
  if (const DWORD code = longPathForm(to, wideTo); code != ERROR_SUCCESS) return systemFailure("rename", subject, code);

  // MoveFileExW will not replace a read-only file: clear the attribute of the entry
  // itself first, and put it back if the rename fails after all.
  const DWORD attributes = GetFileAttributesW(wideTo.c_str());
  bool cleared = false;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    cleared = setEntryAttributes(wideTo, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  // WRITE_THROUGH: the call returns only once the rename is on disk.
  auto rename = [&] {
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  };
  // Replacing a file that another process has open, or a running program's file, is
  // refused as access denied (STATUS_ACCESS_DENIED, like missing rights): only a look at
  // the two files tells the passing case. A source held without delete sharing gives a
  // sharing violation of its own.
  const judgedFailure failure = judge(runCall(rename), rename, {&wideTo, &wideFrom});
  if (!failure.failed()) return ok();
  if (cleared) setEntryAttributes(wideTo, attributes);
  return systemFailure("rename", subject, failure);
}

namespace {

// The native form of a path from longPathForm ("\\?\C:\x" becomes "\??\C:\x"), which a
// rename through a handle takes whether or not the system converts the name itself.
std::wstring nativePathForm(const std::wstring& wide) {
  if (startsWith(wide, L"\\\\?\\") || startsWith(wide, L"\\\\.\\")) return L"\\??\\" + wide.substr(4);
  return wide;
}

// Gives the file open as `held` (with DELETE access) the name `to`, replacing a file there.
failureCause renameHeld(HANDLE held, const std::wstring& to) {
  const std::wstring target = nativePathForm(to);
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
  std::vector<unsigned char> buffer;
  try {
    buffer.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return {ERROR_NOT_ENOUGH_MEMORY, 0};
  }
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(target.begin(), target.end(), info->FileName);
  return runCall(
      [&] { return SetFileInformationByHandle(held, FileRenameInfo, info, static_cast<DWORD>(size)) != FALSE; });
}

}  // namespace

replaceOutcome replaceMovingAside(const std::string& temporary, const std::string& destination,
                                  const std::string& aside) {
  replaceOutcome outcome;
  outcome.err = renameReplace(temporary, destination);
  if (!outcome.err || aside.empty() || !outcome.err.busy) return outcome;

  std::wstring wideTemporary;
  std::wstring wideDestination;
  std::wstring wideAside;
  for (const auto& [path, wide] : {std::pair{&temporary, &wideTemporary}, std::pair{&destination, &wideDestination},
                                   std::pair{&aside, &wideAside}}) {
    if (const DWORD code = longPathForm(*path, *wide); code != ERROR_SUCCESS) {
      outcome.err = systemFailure("rename", destination + " " + aside, code);
      return outcome;
    }
  }

  // Held with no sharing from here until it has the destination's name, so that nobody
  // (a scanner, an indexer) can open it between the two renames and keep the second one
  // from happening. A scanner that holds it now makes this a busy failure, nothing moved.
  HANDLE opened = INVALID_HANDLE_VALUE;
  const failureCause holding = runCall([&] {
    opened = CreateFileW(wideTemporary.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return opened != INVALID_HANDLE_VALUE;
  });
  if (holding.failed()) {
    outcome.err = systemFailure("open", temporary, holding);
    return outcome;
  }
  const scopedHandle held(opened);

  // A running program's file, or one open with delete sharing, can be renamed; one held
  // without delete sharing cannot, and then nothing has changed.
  announceMutation("rename", destination + " -> " + aside);
  const failureCause movingAside =
      runCall([&] { return MoveFileExW(wideDestination.c_str(), wideAside.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE; });
  if (movingAside.failed()) {
    outcome.err = systemFailure("rename", destination + " " + aside, movingAside, {&wideDestination});
    return outcome;
  }

  announceMutation("rename", temporary + " -> " + destination);
  const failureCause taking = renameHeld(held.get(), wideDestination);
  if (!taking.failed()) {
    outcome.err = ok();
    outcome.movedAside = true;
    return outcome;
  }
  outcome.err = systemFailure("rename", temporary + " " + destination, taking, {&wideDestination});
  // The name must not stay empty: the file that had it takes it back.
  announceMutation("rename", aside + " -> " + destination);
  outcome.movedAside = !MoveFileExW(wideAside.c_str(), wideDestination.c_str(), MOVEFILE_WRITE_THROUGH);
  return outcome;
}

error syncParentDirectory(const std::string& /*path*/) {
  // NTFS journals its metadata, and MoveFileExW with MOVEFILE_WRITE_THROUGH already
  // waited for the rename; a directory cannot be flushed on Windows anyway.
  return ok();
}

error syncDirectory(const std::string& /*path*/) {
  // As above: NTFS journals the creation and removal of entries.
  return ok();
}

result<std::uint64_t> availableSpace(const std::string& path) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS)
    return {0, systemFailure("statvfs", path, code)};
  // The call wants a folder: that of a file, or the path itself.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const std::size_t separator = wide.find_last_of(L'\\');
    if (separator != std::wstring::npos) wide.resize(separator);
  }
  if (wide.empty() || wide.back() != L'\\') wide.push_back(L'\\');
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
    return {0, systemFailure("statvfs", path, GetLastError())};
  }
  return {static_cast<std::uint64_t>(available.QuadPart), ok()};
}

namespace {

// Opens the folder at `wide` as itself, held without delete sharing; a reparse point or
// anything but a folder is refused.
result<folderHandle> openFolderWide(const std::wstring& wide, const std::string& shown) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  const failureCause cause = runCall([&] {
    handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (cause.failed()) return {{}, systemFailure("open", shown, cause)};
  scopedHandle folder(handle);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(folder.get(), &information))
    return {{}, systemFailure("open", shown, GetLastError())};
  DWORD attributes = information.dwFileAttributes;
  const DWORD byName = GetFileAttributesW(wide.c_str());
  if (byName != INVALID_FILE_ATTRIBUTES) attributes |= byName & FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return {{}, fail(shown + " is a link, junction or other reparse point")};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {{}, systemFailure("open", shown, ERROR_DIRECTORY)};
  return {folderHandle{reinterpret_cast<std::intptr_t>(folder.release()), shown}, ok()};
}

}  // namespace

result<folderHandle> openFolder(const std::string& path) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS)
    return {{}, systemFailure("open", path, code)};
  trimTrailingSeparators(wide);
  return openFolderWide(wide, path);
}

result<folderHandle> openFolderIn(const folderHandle& folder, const std::string& name) {
  return openFolder(joinShown(folder.path, name));
}

void closeFolder(folderHandle& folder) {
  if (folder.native != -1 && folder.native != 0) CloseHandle(reinterpret_cast<HANDLE>(folder.native));
  folder.native = -1;
}

result<std::vector<directoryEntry>> listFolder(const folderHandle& folder) { return listDirectory(folder.path); }

error removeEntryIn(const folderHandle& folder, const std::string& name) {
  return removePath(joinShown(folder.path, name));
}

error removeTreeIn(const folderHandle& folder, const std::string& name) {
  return removeTree(joinShown(folder.path, name));
}

namespace {

result<fileIdentity> identityOfWide(const std::wstring& wide, const std::string& shown) {
  // Attributes only, and no sharing denied: a running program or a held file still answers.
  scopedHandle entry(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (entry.get() == INVALID_HANDLE_VALUE) return {{}, systemFailure("stat", shown, GetLastError())};
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(entry.get(), &information)) return {{}, systemFailure("stat", shown, GetLastError())};
  return {fileIdentity{information.dwVolumeSerialNumber, information.nFileIndexLow, information.nFileIndexHigh}, ok()};
}

}  // namespace

result<fileIdentity> identityOf(const std::string& path) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS)
    return {{}, systemFailure("stat", path, code)};
  return identityOfWide(wide, path);
}

result<fileIdentity> runningProgramIdentity() {
  // The loader keeps the name the program was started under; asked before anyone renames
  // the file, it leads to the very file we run from.
  static const result<fileIdentity> self = []() -> result<fileIdentity> {
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) return {{}, systemFailure("stat", "<this program>", GetLastError())};
    name.resize(length);
    std::wstring wide;
    const std::string shown = narrowToUtf8(name);
    if (const DWORD code = longPathForm(shown, wide); code != ERROR_SUCCESS)
      return {{}, systemFailure("stat", shown, code)};
    return identityOfWide(wide, shown);
  }();
  return self;
}

// Windows keeps no position that a write must ask for: the same as writeAll.
error appendAll(fileHandle file, std::string_view bytes, std::int64_t) { return writeAll(file, bytes); }

fileLock lockFile(const std::string& path) {
  fileLock lock;
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) {
    lock.err = systemFailure("lock", path, code);
    return lock;
  }
  // Read access is all a byte-range lock needs, and the least that a reader's sharing
  // must allow: a process that opens the file only to read it (sharing reading at least)
  // never keeps us from opening it, nor we it. Delete sharing is left out on purpose: as
  // long as the lock is held, nobody can delete or rename the file and let a second
  // holder lock a new file under the same name. A link at the path is opened itself.
  // A lock made here is for its owner alone from the start (an access control list of
  // its own, not inherited); one that is there already is made so below.
  SECURITY_ATTRIBUTES ownerOnly{};
  ownerOnly.nLength = sizeof ownerOnly;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1, &descriptor, nullptr)) {
    ownerOnly.lpSecurityDescriptor = descriptor;
  }
  HANDLE opened = INVALID_HANDLE_VALUE;
  const failureCause opening = runCall([&] {
    opened = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         descriptor != nullptr ? &ownerOnly : nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return opened != INVALID_HANDLE_VALUE;
  });
  if (descriptor != nullptr) LocalFree(descriptor);
  if (opening.failed()) {
    lock.err = systemFailure("lock", path, opening);
    return lock;
  }
  scopedHandle file(opened);
  // Only a file of ours, and one that nobody else may open: a reader could take the lock
  // first and hold it for as long as it likes.
  error unusable = checkOwnedFile(fromHandle(file.get()), path);
  if (!unusable) unusable = restrictToOwner(fromHandle(file.get()), path);
  if (unusable) {
    lock.err = unusable;
    return lock;
  }
  // One byte far past any content, so that the lock (which Windows enforces on reads and
  // writes of its range) never stands in a reader's way; only another lock of the same
  // byte conflicts with it. The system drops it with the handle.
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  const failureCause locking = runCall([&] {
    return LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
  });
  if (locking.failed()) {
    if (locking.code == ERROR_LOCK_VIOLATION) {
      lock.heldElsewhere = true;
    } else {
      lock.err = systemFailure("lock", path, locking);
    }
    return lock;
  }
  lock.handle = fromHandle(file.release());
  return lock;
}

}  // namespace updater::platform
