#include "install/file_placement.h"

#include <memory>

#include "launcher_platform/text.h"
#include "launcher_contract/busy_retry.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_platform/random.h"
#include "trust/crypto.h"
#include "trust/file_digest.h"
#include "trust/manifest.h"

namespace updater {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Linux keeps an installed launcher runnable (less the umask); Windows only takes
// from it that the file is writable.
constexpr unsigned kRunnableMode = 0777;
constexpr std::string_view kAsideMark = ".running";
// Write for group and others (POSIX): never on a copy of ours.
constexpr unsigned kOthersWrite = 0022;

// Streams the source into the temporary file, feeding `digest` on the way when given.
error streamBytes(platform::fileHandle from, platform::fileHandle to, crypto::sha256Stream* digest,
                  std::int64_t& count) {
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

// "<folder>/<name>.running-<8 hex digits>", a name that nothing holds yet. The random part
// keeps the names of all runs apart; a taken one only means drawing again.
result<std::string> freeAsideName(const std::string& folder, const std::string& destination) {
  error last = fail("move aside " + destination + ": no free name in " + folder);
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto random = platform::randomBytes(4);
    const std::string suffix = random ? crypto::lowerHexDigits(random.value) : std::to_string(attempt);
    const std::string candidate =
        platform::joinPath({folder, lastPathElement(destination) + std::string(kAsideMark) + "-" + suffix});
    const error status = platform::queryStatus(candidate);
    if (status.notFound) return {candidate, ok()};
    if (status) last = status;
  }
  return {{}, last};
}

// The folders a held destination may be moved to: the one asked for, then its own.
std::vector<std::string> asideFolders(const std::string& destination, const std::string& preferred) {
  if (preferred.empty()) return {};
  const std::string beside = platform::joinPath({destination, ".."});
  if (platform::samePathText(platform::joinPath({preferred}), beside)) return {beside};
  return {preferred, beside};
}

// Renames the complete temporary file over the destination. With aside folders, a
// destination that a running program holds is moved into the first of them that takes
// it (another volume refuses the rename), with no pause: such a holder does not let go
// in a moment. Without them, a held destination is waited for a while (a scanner lets go).
placeOutcome putInPlace(const std::string& temporary, const std::string& destination,
                        const std::vector<std::string>& folders) {
  placeOutcome outcome;
  if (folders.empty()) {
    outcome.err = renameIntoPlace(temporary, destination);
    return outcome;
  }
  outcome.err = retryWhileBusy(destination, [&] {
    error last;
    for (const auto& folder : folders) {
      auto aside = freeAsideName(folder, destination);
      if (!aside) {
        last = aside.err;
        continue;
      }
      const platform::replaceOutcome replaced = platform::replaceMovingAside(temporary, destination, aside.value);
      if (!replaced.err) {
        if (replaced.movedAside) outcome.movedAsideTo = aside.value;
        return ok();
      }
      last = replaced.err;
      // A holder that keeps even the move aside from happening may let go in a moment;
      // any other failure may be the folder's (another volume): the next one is tried.
      if (last.busy) break;
    }
    return last;
  });
  if (!outcome.err) (void)platform::syncParentDirectory(destination);
  return outcome;
}

}  // namespace

bool isMovedAsideName(const std::string& fileName) {
  const std::size_t mark = fileName.rfind(kAsideMark);
  if (mark == std::string::npos || mark == 0) return false;
  const std::string_view rest = std::string_view(fileName).substr(mark + kAsideMark.size());
  return rest.empty() || rest.front() == '-';
}

placeOutcome placeFile(const std::string& source, const std::string& destination, const placeRequest& request) {
  placeOutcome outcome;
  const expectedContent* expected = request.Expected;
  auto opened = retryWhileBusy(source, [&] {
    return expected != nullptr ? platform::openForReadingWithoutWriters(source) : platform::openForReading(source);
  });
  if (!opened) {
    outcome.err = opened.err;
    return outcome;
  }
  // The source is closed as soon as its bytes are in, or when the placement ends.
  platform::fileCloser sourceFile(opened.value);
  const bool hashing = expected != nullptr || request.Digest;
  crypto::sha256Stream digest;
  if (hashing) outcome.err = crypto::sha256Begin(digest);
  unsigned mode = kRunnableMode;
  bool exactMode = false;
  if (!outcome.err && request.KeepMode) {
    auto sourceMode = platform::permissionsOf(opened.value);
    if (sourceMode && sourceMode.value != 0) {
      mode = sourceMode.value & ~kOthersWrite;
      exactMode = true;
    }
  }
  std::int64_t count = 0;
  if (!outcome.err) outcome.err = platform::makeDirectories(platform::joinPath({destination, ".."}), 0755);
  if (outcome.err) return outcome;

  const auto fill = [&](platform::fileHandle file) {
    error e;
    // The umask must not narrow the mode of a file that is put back as it was.
    if (exactMode) e = platform::setPermissions(file, mode);
    if (!e) e = streamBytes(opened.value, file, hashing ? &digest : nullptr, count);
    sourceFile.close();
    return e;
  };
  // The copy is complete and closed: its digest decides whether it may take the name.
  const auto admit = [&]() -> error {
    if (!hashing) return ok();
    const auto finished = crypto::sha256Finish(digest);
    if (finished) {
      outcome.Size = count;
      outcome.SHA256 = crypto::lowerHexDigits(finished.value);
    } else if (expected == nullptr) {
      return finished.err;
    }
    // Bytes whose digest cannot be had count as not matching: they never take the name.
    if (expected != nullptr && (!finished || count != expected->Size || !equalFold(expected->SHA256, outcome.SHA256))) {
      outcome.mismatch = true;
      return fail("copy of " + source + " does not match");
    }
    return ok();
  };
  const auto folders = asideFolders(destination, request.AsideFolder);
  const auto rename = [&](const std::string& temporary, const std::string& target) {
    const placeOutcome placed = putInPlace(temporary, target, folders);
    outcome.movedAsideTo = placed.movedAsideTo;
    return placed.err;
  };
  const error placed = replaceThroughTemporary(destination, mode, fill, admit, rename);
  if (!outcome.mismatch) outcome.err = placed;
  return outcome;
}

placeOutcome moveIntoPlace(const std::string& source, const std::string& destination, const placeRequest& request) {
  placeOutcome outcome;
  if (request.Expected != nullptr) {
    const fileDigest held = shaFile(source);
    if (held.Err) {
      outcome.err = held.Err;
      return outcome;
    }
    if (held.Count != request.Expected->Size || !equalFold(request.Expected->SHA256, held.Digest)) {
      outcome.mismatch = true;
      return outcome;
    }
  }
  return putInPlace(source, destination, asideFolders(destination, request.AsideFolder));
}

error copyFile(const std::string& source, const std::string& destination) {
  placeRequest request;
  request.KeepMode = true;
  return placeFile(source, destination, request).err;
}

placeOutcome removeFile(const std::string& destination, const std::string& asideFolder) {
  placeOutcome outcome;
  error removed = platform::removePath(destination);
  if (!removed || removed.notFound) return outcome;
  const auto folders = asideFolders(destination, asideFolder);
  if (!removed.busy || folders.empty()) {
    outcome.err = retryWhileBusy(destination, [&] {
      error e = platform::removePath(destination);
      return e.notFound ? ok() : e;
    });
    return outcome;
  }
  // A running program's file cannot be deleted, but it can be renamed: out of the way, it
  // goes once its program has ended (removeMovedAside).
  for (const auto& folder : folders) {
    auto aside = freeAsideName(folder, destination);
    if (!aside) {
      outcome.err = aside.err;
      continue;
    }
    outcome.err = platform::renameReplace(destination, aside.value);
    if (!outcome.err) {
      outcome.movedAsideTo = aside.value;
      (void)platform::removePath(aside.value);
      return outcome;
    }
  }
  return outcome;
}

}  // namespace updater
