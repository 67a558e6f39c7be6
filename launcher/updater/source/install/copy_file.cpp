#include "install/copy_file.h"

#include <memory>

#include "install/replace_through_temporary.h"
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
  return replaceThroughTemporary(destination, kCopyMode,
                                 [&](platform::fileHandle temporary) { return streamBytes(source, temporary); });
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
