/*
 * Opens the installed updater, makes the copy's folder and streams the bytes into a temporary file
 * that replaceThroughTemporary then puts in the copy's place. The source handle stays open through
 * the whole replacement and is closed once, whether or not that worked.
 */
#include "launcher_client/updater_copy.h"

#include "install/replace_through_temporary.h"
#include "launcher_client/install_paths.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace launcher_client {

using updater::error;
using updater::ok;
using updater::result;
namespace platform = updater::platform;

namespace {

error copyInto(platform::fileHandle source, platform::fileHandle destination) {
  char buffer[64 * 1024];
  for (;;) {
    auto read = platform::readSome(source, buffer, sizeof buffer);
    if (!read) return read.err;
    if (read.value == 0) return ok();
    // Writes only the bytes just read, so a short read puts no stale buffer content into the copy;
    // a read of zero bytes is the end of the file.
    if (auto e = platform::writeAll(destination, std::string_view(buffer, read.value))) return e;
  }
}

}  // namespace

result<std::string> copyUpdaterForRun(const std::string& installDir) {
  const std::string copy = updaterCopyPath(installDir);
  auto source = platform::openForReading(installedUpdaterPath(installDir));
  if (!source) return {{}, source.err};
  error failure = platform::makeDirectories(platform::joinPath({copy, ".."}), 0755);
  if (!failure) {
    failure = updater::replaceThroughTemporary(
        copy, 0755, [&](platform::fileHandle destination) { return copyInto(source.value, destination); });
  }
  (void)platform::closeFile(source.value);
  if (failure) return {{}, failure};
  return {copy, ok()};
}

}  // namespace launcher_client
