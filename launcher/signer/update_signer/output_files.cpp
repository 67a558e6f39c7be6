#include "update_signer/output_files.h"

#include <filesystem>
#include <system_error>

#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "update_signer/key_file.h"

namespace updater::signer {

namespace {

constexpr const char* kRefusal = "refusing to overwrite existing file: ";

// Creates `path` exclusively with `mode` and writes `bytes`; `refusal` is the message for a
// name that is taken (a link of that name included, dangling or not). A file left
// half-written is removed.
error writeNewFile(const std::string& path, std::string_view bytes, unsigned mode, const std::string& refusal) {
  auto created = platform::createExclusive(path, mode);
  if (!created) return created.err.exists ? fail(refusal) : created.err;
  error outcome = platform::writeAll(created.value, bytes);
  if (!outcome) outcome = platform::syncFile(created.value);
  const error closed = platform::closeFile(created.value);
  if (!outcome) outcome = closed;
  if (outcome) (void)platform::removePath(path);
  return outcome;
}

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
  platform::fileCloser closer(file.value);
  std::string text(kLargestKeyFile + 1, '\0');
  std::size_t filled = 0;
  error failure;
  while (filled < text.size()) {
    auto got = platform::readSome(file.value, text.data() + filled, text.size() - filled);
    if (!got) failure = got.err;
    if (!got || got.value == 0) break;
    filled += got.value;
  }
  closer.close();
  text.resize(filled);
  const bool found = !failure && filled <= kLargestKeyFile && holdsPrivateKey(text);
  wipe(text);
  return {found, failure};
}

std::filesystem::path nativePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

error writeNewPrivateFile(const std::string& path, std::string_view bytes) {
  return writeNewFile(path, bytes, 0600, kRefusal + path);
}

error writeOutputFile(const std::string& path, std::string_view bytes, bool replace) {
  // A missing folder is made, as keygen makes the folder of a key file.
  if (error made = makeParentDirectories(path, 0755))
    return fail("cannot make the folder of " + path + ": " + made.message);
  if (!replace) return writeNewFile(path, bytes, 0644, kRefusal + path + " (give --force to replace it)");
  // A key file given as the output by mistake would be lost for good: --force is no
  // licence for that.
  auto isKey = holdsPrivateKeyFile(path);
  if (!isKey) return fail("cannot tell whether " + path + " holds a private key, so it stays: " + isKey.err.message);
  if (isKey.value) {
    return fail("refusing to overwrite a private key file, --force or not: " + path);
  }
  return replaceThroughTemporary(path, 0644,
                                 [&](platform::fileHandle file) { return platform::writeAll(file, bytes); });
}

bool sameExistingFile(const std::string& first, const std::string& second) {
  std::error_code failure;
  return std::filesystem::equivalent(nativePath(first), nativePath(second), failure) && !failure;
}

error makeParentDirectories(const std::string& path, unsigned mode) {
  return platform::makeDirectories(platform::joinPath({path, ".."}), mode);
}

}  // namespace updater::signer
