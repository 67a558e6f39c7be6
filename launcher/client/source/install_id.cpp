#include "launcher_client/install_id.h"

#include <optional>

#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_platform/random.h"

#include "launcher_client_internal/public_error.h"

namespace launcher_client {
namespace {

namespace platform = updater::platform;

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kIdDigits = 2 * kIdBytes;

bool isIdText(const std::string& text) {
  if (text.size() != kIdDigits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// The id the file holds: its digits, with one line end after them at most.
std::optional<std::string> idIn(std::string text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
    text.resize(text.size() - 2);
  } else if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  if (!isIdText(text)) return std::nullopt;
  return text;
}

// The id on disk; nothing when there is none or what is there is not one.
updater::result<std::optional<std::string>> readId(const std::string& path) {
  auto bytes = platform::readFileUpTo(path, kIdDigits + 3);
  if (!bytes) {
    if (bytes.err.notFound) return {std::nullopt, updater::ok()};
    return {std::nullopt, bytes.err};
  }
  return {idIn(std::move(bytes.value)), updater::ok()};
}

// Through a temporary file of this writer's own, so that two writers at once never mix
// their bytes: the last rename wins, and each file renamed is complete.
updater::error writeId(const std::string& path, const std::string& id) {
  auto tag = platform::randomBytes(4);
  if (!tag) return tag.err;
  if (auto e = platform::makeDirectories(platform::joinPath({path, ".."}), 0755)) return e;
  const std::string temporary = path + "." + hexOf(tag.value) + ".tmp";
  const std::string text = id + "\n";
  if (auto e = updater::writeTemporary(temporary, 0600,
                                       [&](platform::fileHandle file) { return platform::writeAll(file, text); })) {
    return e;
  }
  if (auto e = updater::renameIntoPlace(temporary, path)) {
    (void)platform::removePath(temporary);
    return e;
  }
  return updater::ok();
}

}  // namespace

result<std::string> installId(const std::string& installDir) {
  if (installDir.empty()) return {{}, fail("no install folder given")};
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, layout.InstallId)) return {{}, untrusted(e)};
  const std::string& path = layout.InstallId;
  auto existing = readId(path);
  if (!existing) return {{}, publicError(existing.err)};
  if (existing.value) return {std::move(*existing.value), ok()};
  auto bytes = platform::randomBytes(kIdBytes);
  if (!bytes) return {{}, publicError(bytes.err)};
  const std::string made = hexOf(bytes.value);
  if (auto e = writeId(path, made)) return {{}, fail("the install id " + path + " cannot be written: " + e.message)};
  // Another start may have made one at the same moment: the one on disk counts.
  auto settled = readId(path);
  if (settled && settled.value) return {std::move(*settled.value), ok()};
  return {made, ok()};
}

error setInstallId(const std::string& installDir, const std::string& id) {
  if (installDir.empty()) return fail("no install folder given");
  if (!isIdText(id)) return fail("an install id is 32 lowercase hexadecimal digits, not \"" + id + "\"");
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, layout.InstallId)) return untrusted(e);
  const std::string& path = layout.InstallId;
  if (auto e = writeId(path, id)) return fail("the install id " + path + " cannot be written: " + e.message);
  return ok();
}

}  // namespace launcher_client
