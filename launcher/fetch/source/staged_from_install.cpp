/*
 * Fills staged files from the install, either by copying an installed file or by decoding a patch
 * against its bytes. Both ways write through a partialFile, which hashes what is appended, and end
 * in placeWhenItMatches, where the size and digest decide whether the partial takes its staged
 * name. readInstalledFile comes before a decode: it hashes the installed file and may keep the
 * bytes that decodeInstalledPatch takes as its source.
 */
#include "staged_from_install.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "launcher_platform/text.h"
#include "partial_file.h"
#include "launcher_platform/files.h"
#include "trust/crypto.h"
#include "trust/patch_decoder.h"

namespace launcher_fetch::detail {
namespace {

namespace platform = updater::platform;
using updater::fail;
using updater::ok;

// Read size for both the copy and the hashing pass: 262144 bytes.
constexpr std::size_t kCopyPiece = 256 * 1024;

// The digests are compared as plain strings, so blanks around the manifest's value and upper-case
// hex digits are evened out first.
std::string wantedDigest(const updater::updateFile& entry) {
  return updater::lowerCase(updater::trimSpace(entry.SHA256));
}

// The finished partial file under its staged name, when it is the manifest's file.
updater::error placeWhenItMatches(partialFile& part, const updater::updateFile& entry, const stagedFile& staged,
                                  const std::string& what) {
  auto digest = part.finish();
  if (!digest) return digest.err;
  // A wrong size is reported ahead of a wrong digest, since it tells more when both differ.
  if (part.size() != entry.Size || digest.value != wantedDigest(entry)) {
    const std::string why =
        part.size() != entry.Size
            ? what + " has " + std::to_string(part.size()) + " bytes, the manifest says " + std::to_string(entry.Size)
            : what + " has the SHA-256 " + digest.value + ", the manifest says " + entry.SHA256;
    (void)part.restart();
    return fail(why);
  }
  // The rename comes after the comparison, so this path puts nothing under the staged name that
  // differs from the manifest.
  if (auto e = platform::renameReplace(staged.Partial, staged.Final)) return e;
  (void)platform::syncParentDirectory(staged.Final);
  return ok();
}

// Exactly `size` bytes of the file at `path`, read into memory allocated once: a file of
// another size is the error.
updater::result<std::string> readExactly(const std::string& path, std::int64_t size, const std::string& what) {
  std::string bytes;
  try {
    // A negative size turns huge in the cast (-1 becomes the largest size_t), which resize refuses
    // with length_error, so it ends as an error too.
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return {{}, fail("no memory for the " + std::to_string(size) + " bytes of " + what)};
  } catch (const std::length_error&) {
    return {{}, fail("no memory for the " + std::to_string(size) + " bytes of " + what)};
  }
  auto file = platform::openForReading(path);
  if (!file) return {{}, file.err};
  platform::fileCloser closer(file.value);
  std::size_t got = 0;
  updater::error failure;
  // One read may return fewer bytes than asked, so reading goes on until the buffer is full, the
  // file ends or a read fails.
  while (got < bytes.size()) {
    auto read = platform::readSome(file.value, bytes.data() + got, bytes.size() - got);
    if (!read) failure = read.err;
    if (!read || read.value == 0) break;
    got += read.value;
  }
  // One more byte is asked for once the buffer is full. Getting it shows that the file has grown,
  // which the filled buffer alone would not reveal.
  char beyond = 0;
  bool longer = false;
  if (!failure && got == bytes.size()) {
    auto read = platform::readSome(file.value, &beyond, 1);
    if (!read) failure = read.err;
    longer = read && read.value > 0;
  }
  closer.close();
  if (failure) return {{}, failure};
  if (got != bytes.size() || longer) {
    return {{}, fail(what + " (" + path + ") is no longer " + std::to_string(size) + " bytes long")};
  }
  return {std::move(bytes), ok()};
}

updater::error checkDigest(std::string_view bytes, const std::string& wanted, const std::string& what) {
  const std::string digest = updater::crypto::lowerHexDigits(updater::crypto::sha256(bytes));
  if (digest == wanted) return ok();
  return fail(what + " has the SHA-256 " + digest + ", the patch list says " + wanted);
}

}  // namespace

// Restarts the partial, appends the installed file piece by piece and leaves the verdict to
// placeWhenItMatches. A failed or stopped copy restarts the partial again, so no half copy stays
// in it.
updater::error copyInstalledFile(const std::string& installed, const updater::updateFile& entry,
                                 const stagedFile& staged, const copyProgress& going) {
  partialFile part(staged.Partial);
  if (auto e = part.restart()) return e;
  auto file = platform::openForReading(installed);
  if (!file) return file.err;
  platform::fileCloser closer(file.value);
  std::vector<char> buffer(kCopyPiece);
  updater::error failure;
  // Never more than the manifest's size: a file that grew since it was hashed shows as
  // one byte more.
  while (part.size() <= entry.Size) {
    // For a manifest size of 300000 the reads ask for 262144, then 37857 bytes. A file of the
    // right size gives 37856, and a last read of 1 byte finds the end. A longer one reaches
    // 300001, which ends the loop and fails the size check.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), entry.Size + 1 - part.size()));
    auto read = platform::readSome(file.value, buffer.data(), wanted);
    if (!read) failure = read.err;
    if (!read || read.value == 0) break;
    if ((failure = part.append(std::string_view(buffer.data(), read.value)))) break;
    // An empty callback is allowed and means that the copy cannot be stopped.
    if (going && !going(part.size())) {
      failure = fail("stopped");
      break;
    }
  }
  closer.close();
  if (failure) {
    (void)part.restart();
    return failure;
  }
  return placeWhenItMatches(part, entry, staged, "the copy of " + installed);
}

// Failures are not reported as errors: Held stays as constructed and Bytes is empty. A limit of
// zero or less hashes the file without keeping its bytes.
installedBytes readInstalledFile(const std::string& path, std::int64_t keepUpTo) {
  installedBytes read;
  backgroundDigest digest;
  if (digest.restart()) return read;
  auto file = platform::openForReading(path);
  if (!file) return read;
  platform::fileCloser closer(file.value);
  bool keeping = keepUpTo > 0;
  if (keeping) {
    try {
      // Without memory for the bytes the digest is still worth having, so the pass goes on and
      // just does not keep them.
      read.Bytes.reserve(static_cast<std::size_t>(keepUpTo));
    } catch (const std::exception&) {
      keeping = false;
    }
  }
  std::string piece;
  std::int64_t size = 0;
  bool failed = false;
  while (true) {
    // The string that add returned serves as the next buffer, and the last read may have shortened
    // it, so it gets its full length back.
    piece.resize(kCopyPiece);
    auto got = platform::readSome(file.value, piece.data(), piece.size());
    if (!got) failed = true;
    if (!got || got.value == 0) break;
    piece.resize(got.value);
    size += static_cast<std::int64_t>(got.value);
    // The file is longer than the limit. The bytes kept so far are released, while counting and
    // hashing go on to the end.
    if (keeping && size > keepUpTo) {
      keeping = false;
      read.Bytes = std::string();
    }
    if (keeping) read.Bytes.append(piece);
    piece = digest.add(std::move(piece));
  }
  closer.close();
  auto hashed = digest.finish();
  if (failed || !hashed) {
    read.Bytes = std::string();
    return read;
  }
  read.Held = {true, size, hashed.value};
  read.Kept = keeping;
  return read;
}

updater::error decodeInstalledPatch(std::string_view source, const std::string& patchFile,
                                    const updater::patchEntry& patch, const updater::updateFile& entry,
                                    const stagedFile& staged) {
  // A source that was not kept is empty and stops here, unless the patch is made from an empty
  // file.
  if (static_cast<std::int64_t>(source.size()) != patch.SourceSize) {
    return fail("the installed file was not read into memory as the patch's source");
  }
  auto patchBytes = readExactly(patchFile, patch.PatchSize, "the patch");
  if (!patchBytes) return patchBytes.err;
  if (auto e = checkDigest(patchBytes.value, patch.PatchSHA256, "the patch")) return e;

  partialFile part(staged.Partial);
  if (auto e = part.restart()) return e;
  updater::error decoded = updater::decodePatch(source, patchBytes.value, patch.ResultSize,
                                                [&](std::string_view piece) { return part.append(piece); });
  // The patch is used up, so its memory is given back before the result is finished and placed.
  patchBytes.value = std::string();
  if (decoded) {
    (void)part.restart();
    return decoded;
  }
  return placeWhenItMatches(part, entry, staged, "the file decoded from the patch");
}

}  // namespace launcher_fetch::detail
