/*
 * Keeps a small JSON note in the install of the release offered to it. Writing compares the offer
 * with the note already there and replaces the file only when they differ. Reading gives back a
 * value only for a whole, well-formed note of the known version, so a missing, oversized or
 * malformed one all come out as an empty answer.
 */
#include "launcher_contract/offered_release.h"

#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/json_text.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_contract/json_reader.h"

namespace updater {
namespace {

constexpr std::int32_t kVersion = 1;
constexpr std::size_t kNoteSizeLimit = 16 * 1024;

std::string encode(const offeredRelease& offered) {
  return "{\n  \"offered_version\": " + std::to_string(kVersion) + ",\n  \"channel\": " + jsonString(offered.Channel) +
         ",\n  \"sequence\": " + std::to_string(offered.Sequence) + ",\n  \"release\": " + jsonString(offered.Release) +
         ",\n  \"rollout_percent\": " + (offered.RolloutPercent ? std::to_string(*offered.RolloutPercent) : "null") +
         ",\n  \"rollout_required\": " + (offered.RolloutRequired ? "true" : "false") + "\n}\n";
}

}  // namespace

std::optional<offeredRelease> readOfferedRelease(const std::string& installDir) {
  const installLayout layout = layoutOf(installDir);
  // A note that someone else could have put there says nothing.
  if (checkInstallFile(layout, layout.Offered)) return std::nullopt;
  // One byte beyond the limit is requested, so a note of exactly 16384 bytes passes, while a
  // longer one shows up as 16385 and is refused rather than parsed cut short.
  auto bytes = platform::readFileUpTo(layout.Offered, kNoteSizeLimit + 1);
  if (!bytes || bytes.value.size() > kNoteSizeLimit) return std::nullopt;
  offeredRelease offered;
  std::int32_t version = 0;
  std::int32_t percent = 0;
  bool percentNull = true;
  json::field percentField{"rollout_percent", json::kind::int32, &percent};
  percentField.isNull = &percentNull;
  if (json::readDocument(bytes.value, {{"offered_version", json::kind::int32, &version},
                                       {"channel", json::kind::text, &offered.Channel},
                                       {"sequence", json::kind::int32, &offered.Sequence},
                                       {"release", json::kind::text, &offered.Release},
                                       percentField,
                                       {"rollout_required", json::kind::flag, &offered.RolloutRequired}})) {
    return std::nullopt;
  }
  if (version != kVersion || offered.Sequence <= 0 || offered.Channel.empty()) return std::nullopt;
  // An absent percentage stays an empty optional, which is not the same as 0: encode writes the
  // first as null and the second as 0.
  if (!percentNull) offered.RolloutPercent = percent;
  return offered;
}

error noteOfferedRelease(const std::string& installDir, const offeredRelease& offered) {
  const installLayout layout = layoutOf(installDir);
  // The check is repeated here because readOfferedRelease turns its failure into an empty answer,
  // and the caller would lose the error.
  if (auto e = checkInstallFile(layout, layout.Offered)) return e;
  // An empty answer never equals an offer, so a missing or unreadable note is written anew.
  if (readOfferedRelease(installDir) == offered) return ok();
  const std::string& path = layout.Offered;
  const std::string text = encode(offered);
  if (auto e = platform::makeDirectories(platform::joinPath({path, ".."}), 0755)) return e;
  return replaceThroughTemporary(path, 0600, [&](platform::fileHandle file) { return platform::writeAll(file, text); });
}

}  // namespace updater
