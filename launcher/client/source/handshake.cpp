#include "launcher_client/handshake.h"

#include "launcher_contract/health_token.h"
#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/ownership.h"
#include "launcher_platform/paths.h"
#include "launcher_platform/random.h"
#include "launcher_contract/health_token.h"

#include "launcher_client_internal/public_error.h"

namespace launcher_client {

namespace platform = updater::platform;

std::optional<std::string> startedByUpdate(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments[0] != kHealthTokenOption) return std::nullopt;
  if (!updater::isValidHealthToken(arguments[1])) return std::nullopt;
  return arguments[1];
}

error confirmHealth(const std::string& installDir, const std::string& token) {
  if (!updater::isValidHealthToken(token)) return fail("health token refused: it cannot name the marker file");
  // The updater's own rule for the marker's place, so both sides agree on every token.
  const std::string marker = updater::healthMarkerPath(installDir, token);
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFolders(layout)) return untrusted(e);
  if (auto e = platform::checkOwnedEntry(layout.HealthFolder, platform::entryKind::folder); e && !e.notFound) {
    return untrusted(e);
  }
  if (auto e = platform::makeDirectories(platform::joinPath({marker, ".."}), 0755)) return publicError(e);
  return publicError(updater::replaceThroughTemporary(
      marker, 0644, [](platform::fileHandle file) { return platform::writeAll(file, "OK\n"); }));
}

result<std::string> makeHealthToken() {
  auto bytes = platform::randomBytes(16);
  if (!bytes) return {{}, publicError(bytes.err)};
  constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const char byte : bytes.value) {
    const auto value = static_cast<unsigned char>(byte);
    // The unsigned value keeps both indexes within 0 to 15 even where char is signed: byte 0xA7
    // gives 10 and 7, so "a7", and 16 bytes give 32 digits.
    token += kDigits[value >> 4];
    token += kDigits[value & 0x0F];
  }
  return {std::move(token), ok()};
}

}  // namespace launcher_client
