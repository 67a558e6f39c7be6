#include "install/copy_file.h"

#include <memory>

#include "platform/files.h"
#include "platform/paths.h"

namespace updater {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Linux keeps an installed launcher runnable (less the umask); Windows only takes
// from it that the file is writable.
constexpr unsigned kCopyMode = 0777;

error streamBytes(platform::fileHandle from, platform::fileHandle to) {
  auto buffer = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    auto piece = platform::readSome(from, buffer.get(), kBufferSize);
    if (!piece) return piece.err;
    if (piece.value == 0) return ok();
    if (auto e = platform::writeAll(to, std::string_view(buffer.get(), piece.value))) return e;
  }
}

error copyOpened(platform::fileHandle source, const std::string& destination) {
  if (auto e = platform::makeDirectories(platform::joinPath({destination, ".."}), 0755)) return e;
  const std::string temporary = destination + ".tmp";
  auto created = platform::createOrTruncate(temporary, kCopyMode);
  if (!created) return created.err;

  error copyError = streamBytes(source, created.value);
  if (!copyError) copyError = platform::syncFile(created.value);
  const error closeError = platform::closeFile(created.value);
  if (copyError || closeError) {
    (void)platform::removePath(temporary);
    return copyError ? copyError : closeError;
  }
  // The rename replaces the destination atomically; if it fails the old destination
  // stays in place beside the complete temporary file.
  if (auto e = platform::renameReplace(temporary, destination)) return e;
  (void)platform::syncParentDirectory(destination);
  return ok();
}

}  // namespace

error copyFile(const std::string& source, const std::string& destination) {
  auto opened = platform::openForReading(source);
  if (!opened) return opened.err;
  const error result = copyOpened(opened.value, destination);
  (void)platform::closeFile(opened.value);
  return result;
}

}  // namespace updater
