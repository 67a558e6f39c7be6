#include "update_signer/output_files.h"

#include <filesystem>
#include <system_error>

#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "update_signer/key_file.h"

#ifdef _WIN32
#include <windows.h>

#include "launcher_platform/wide_text_windows.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace updater::signer {

namespace {

constexpr const char* kRefusal = "refusing to overwrite existing file: ";

#ifdef _WIN32

// Creates `path` exclusively with `mode` and writes `bytes`; `refusal` is the message for a
// name that is taken. A file left half-written is removed.
error writeNewFile(const std::string& path, std::string_view bytes, unsigned mode, const std::string& refusal) {
  std::wstring widePath;
  if (const DWORD code = platform::longPathForm(path, widePath); code != ERROR_SUCCESS) {
    return fail("create " + path + ": " + platform::systemErrorText(code));
  }
  (void)mode;  // Windows files take their access from the folder
  HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return fail(refusal);
    }
    return fail("create " + path + ": " + platform::systemErrorText(code));
  }
  std::size_t written = 0;
  DWORD code = ERROR_SUCCESS;
  while (written < bytes.size()) {
    DWORD piece = 0;
    const std::size_t remaining = bytes.size() - written;
    const DWORD request = remaining > 0x10000000 ? 0x10000000 : static_cast<DWORD>(remaining);
    if (!WriteFile(file, bytes.data() + written, request, &piece, nullptr) || piece == 0) {
      code = GetLastError();
      break;
    }
    written += piece;
  }
  if (code == ERROR_SUCCESS && !FlushFileBuffers(file)) code = GetLastError();
  CloseHandle(file);
  if (code != ERROR_SUCCESS) {
    DeleteFileW(widePath.c_str());
    return fail("write " + path + ": " + platform::systemErrorText(code));
  }
  return ok();
}

#else

// Creates `path` exclusively with `mode` and writes `bytes`; `refusal` is the message for a
// name that is taken. A file left half-written is removed.
error writeNewFile(const std::string& path, std::string_view bytes, unsigned mode, const std::string& refusal) {
  // O_EXCL also refuses a symbolic link of that name, dangling or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    if (errno == EEXIST) return fail(refusal);
    return fail("create " + path + ": " + std::strerror(errno));
  }
  // The mode given to open() is masked by the umask, which can only remove bits.
  error outcome = platform::writeAll(platform::fileHandle{fd, path}, bytes);
  if (!outcome && ::fsync(fd) != 0) outcome = fail("sync " + path + ": " + std::strerror(errno));
  if (::close(fd) != 0 && !outcome) outcome = fail("close " + path + ": " + std::strerror(errno));
  if (outcome) ::unlink(path.c_str());
  return outcome;
}

#endif

// Whether `path` holds a private key file; a file that cannot be read is an error, since
// it cannot be told apart. A key file is a few hundred bytes: a larger file is not read
// to the end.
result<bool> holdsPrivateKeyFile(const std::string& path) {
  constexpr std::size_t kLargestKeyFile = 64 * 1024;
  auto file = platform::openForReading(path);
  if (!file) {
    if (file.err.notFound) return {false, ok()};
    return {false, file.err};
  }
  std::string text(kLargestKeyFile + 1, '\0');
  std::size_t filled = 0;
  error failure;
  while (filled < text.size()) {
    auto got = platform::readSome(file.value, text.data() + filled, text.size() - filled);
    if (!got) failure = got.err;
    if (!got || got.value == 0) break;
    filled += got.value;
  }
  (void)platform::closeFile(file.value);
  text.resize(filled);
  const bool found = !failure && filled <= kLargestKeyFile && holdsPrivateKey(text);
  wipe(text);
  return {found, failure};
}

std::filesystem::path nativePath(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

}  // namespace

error writeNewPrivateFile(const std::string& path, std::string_view bytes) {
  return writeNewFile(path, bytes, 0600, kRefusal + path);
}

error writeOutputFile(const std::string& path, std::string_view bytes, bool replace) {
  // A missing folder is made, as keygen makes the folder of a key file.
  if (error made = makeParentDirectories(path, 0755)) return fail("cannot make the folder of " + path + ": " + made.message);
  if (!replace) return writeNewFile(path, bytes, 0644, kRefusal + path + " (give --force to replace it)");
  // A key file given as the output by mistake would be lost for good: --force is no
  // licence for that.
  auto isKey = holdsPrivateKeyFile(path);
  if (!isKey) return fail("cannot tell whether " + path + " holds a private key, so it stays: " + isKey.err.message);
  if (isKey.value) {
    return fail("refusing to overwrite a private key file, --force or not: " + path);
  }
  return replaceThroughTemporary(path, 0644, [&](platform::fileHandle file) { return platform::writeAll(file, bytes); });
}

bool sameExistingFile(const std::string& first, const std::string& second) {
  std::error_code failure;
  return std::filesystem::equivalent(nativePath(first), nativePath(second), failure) && !failure;
}

error makeParentDirectories(const std::string& path, unsigned mode) {
  return platform::makeDirectories(platform::joinPath({path, ".."}), mode);
}

}  // namespace updater::signer
