#include "install/copy_file.h"

#include <memory>

#include "common/text.h"
#include "install/busy_retry.h"
#include "install/replace_through_temporary.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "trust/crypto.h"

namespace updater {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Linux keeps an installed launcher runnable (less the umask); Windows only takes
// from it that the file is writable.
constexpr unsigned kCopyMode = 0777;

// Streams the source into the temporary file, feeding `digest` on the way when given.
error streamBytes(platform::fileHandle from, platform::fileHandle to, crypto::sha256Stream* digest, std::int64_t& count) {
  auto buffer = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    auto piece = platform::readSome(from, buffer.get(), kBufferSize);
    if (!piece) return piece.err;
    if (piece.value == 0) return ok();
    if (digest != nullptr) crypto::sha256Update(*digest, buffer.get(), piece.value);
    count += static_cast<std::int64_t>(piece.value);
    if (auto e = platform::writeAll(to, std::string_view(buffer.get(), piece.value))) return e;
  }
}

bool isRunningProgram(const std::string& path) {
  const auto self = platform::runningProgramIdentity();
  if (!self) return false;
  const auto here = platform::identityOf(path);
  return here && here.value == self.value;
}

std::string fileNameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(platform::kPathSeparator == '\\' ? "\\/" : "/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "<name>.running" in `directory`, or "<name>.running-2" and so on when an earlier run
// left that one (a moved program stays until it has ended and someone removes it).
result<std::string> freeAsideName(const std::string& directory, const std::string& destination) {
  const std::string stem = platform::joinPath({directory, fileNameOf(destination) + ".running"});
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string candidate = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
    const error status = platform::queryStatus(candidate);
    if (status.notFound) return {candidate, ok()};
    if (status) return {{}, status};
  }
  return {{}, fail("move aside " + destination + ": no free name in " + directory)};
}

// Moves the running program at `destination` out of the way; `aside` is where it went.
error moveAsideIfRunning(const std::string& destination, const std::string& asideDirectory, std::string& aside) {
  if (asideDirectory.empty() || !isRunningProgram(destination)) return ok();
  auto name = freeAsideName(asideDirectory, destination);
  if (!name) return name.err;
  if (auto e = retryWhileBusy(destination, [&] { return platform::renameReplace(destination, name.value); })) return e;
  aside = name.value;
  return ok();
}

}  // namespace

placeOutcome placeFile(const std::string& source, const std::string& destination, const expectedContent* expected,
                       const std::string& asideDirectory) {
  placeOutcome outcome;
  auto opened = retryWhileBusy(source, [&] {
    return expected != nullptr ? platform::openForReadingWithoutWriters(source) : platform::openForReading(source);
  });
  if (!opened) {
    outcome.err = opened.err;
    return outcome;
  }
  crypto::sha256Stream digest;
  if (expected != nullptr) outcome.err = crypto::sha256Begin(digest);
  std::int64_t count = 0;
  const std::string temporary = destination + ".tmp";

  if (!outcome.err) outcome.err = platform::makeDirectories(platform::joinPath({destination, ".."}), 0755);
  if (!outcome.err) {
    outcome.err = writeTemporary(temporary, kCopyMode, [&](platform::fileHandle file) {
      return streamBytes(opened.value, file, expected != nullptr ? &digest : nullptr, count);
    });
  }
  (void)platform::closeFile(opened.value);
  if (outcome.err) return outcome;

  if (expected != nullptr) {
    // Bytes whose digest cannot be had count as not matching: they never take the name.
    const auto finished = crypto::sha256Finish(digest);
    if (!finished || count != expected->Size || !equalFold(expected->SHA256, crypto::lowerHexDigits(finished.value))) {
      (void)retryWhileBusy(temporary, [&] { return platform::removePath(temporary); });
      outcome.mismatch = true;
      return outcome;
    }
  }
  std::string aside;
  if ((outcome.err = moveAsideIfRunning(destination, asideDirectory, aside))) return outcome;
  outcome.err = renameIntoPlace(temporary, destination);
  // Never leave the name empty: the program goes back where it was.
  if (outcome.err && !aside.empty()) (void)platform::renameReplace(aside, destination);
  return outcome;
}

error copyFile(const std::string& source, const std::string& destination) {
  return placeFile(source, destination, nullptr, std::string()).err;
}

}  // namespace updater
