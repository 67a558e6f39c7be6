#include "update_signer/output_files.h"

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text_windows.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace updater::signer {

#ifdef _WIN32

error writeNewPrivateFile(const std::string& path, std::string_view bytes) {
  std::wstring widePath;
  if (const DWORD code = platform::longPathForm(path, widePath); code != ERROR_SUCCESS) {
    return fail("create " + path + ": " + platform::systemErrorText(code));
  }
  HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return fail("refusing to overwrite existing file: " + path);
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

error writeNewPrivateFile(const std::string& path, std::string_view bytes) {
  // O_EXCL also refuses a symbolic link of that name, dangling or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return fail("refusing to overwrite existing file: " + path);
    return fail("create " + path + ": " + std::strerror(errno));
  }
  // The mode given to open() is masked by the umask, which can only remove bits:
  // the file is at most owner-readable and owner-writable.
  error outcome = platform::writeAll(platform::fileHandle{fd}, bytes);
  if (!outcome && ::fsync(fd) != 0) outcome = fail("sync " + path + ": " + std::strerror(errno));
  if (::close(fd) != 0 && !outcome) outcome = fail("close " + path + ": " + std::strerror(errno));
  if (outcome) ::unlink(path.c_str());
  return outcome;
}

#endif

error writeOutputFile(const std::string& path, std::string_view bytes) {
  auto file = platform::createOrTruncate(path, 0644);
  if (!file) return file.err;
  error outcome = platform::writeAll(file.value, bytes);
  error closed = platform::closeFile(file.value);
  if (outcome) return outcome;
  return closed;
}

}  // namespace updater::signer
