/*
 * Writes the one-line report of a verified release and reads it back. The reader locates the
 * labels from both ends of the line, so the release text between them may itself contain something
 * like a label. It gives nothing unless every label is in order, the key is present and the
 * sequence is a positive number.
 */
#include "launcher_contract/verification_report.h"

#include <charconv>

namespace updater {
namespace {

constexpr std::string_view kPrefix = "[OK] launcher signed channel verified | updater=";
constexpr std::string_view kReleaseField = " | release=";
constexpr std::string_view kSequenceField = " | sequence=";
constexpr std::string_view kKeyField = " | key=";

bool isDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string formatVerificationReport(const verifiedRelease& release) {
  std::string line(kPrefix);
  line += release.UpdaterBuild;
  line += kReleaseField;
  line += release.Release;
  line += kSequenceField;
  line += std::to_string(release.Sequence);
  line += kKeyField;
  line += release.KeyID;
  return line;
}

std::optional<verifiedRelease> parseVerificationReport(std::string_view line) {
  // One line ending is tolerated, either "\n" or "\r\n".
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());

  // The build identity holds no " | "; the key and the sequence at the end hold none either.
  const std::size_t releaseAt = line.find(kReleaseField);
  const std::size_t keyAt = line.rfind(kKeyField);
  if (releaseAt == std::string_view::npos || keyAt == std::string_view::npos || keyAt < releaseAt) return std::nullopt;
  const std::size_t sequenceAt = line.rfind(kSequenceField, keyAt);
  // The sequence label must start after the whole release label, or the unsigned length computed
  // for the release below would wrap around. With "7 | release=2.0 | sequence=12 | key=ab" the
  // labels are at 1, 15 and 29, and the release is 15 - 1 - 11 = 3 characters long.
  if (sequenceAt == std::string_view::npos || sequenceAt < releaseAt + kReleaseField.size()) return std::nullopt;

  verifiedRelease found;
  found.UpdaterBuild = std::string(line.substr(0, releaseAt));
  found.Release =
      std::string(line.substr(releaseAt + kReleaseField.size(), sequenceAt - releaseAt - kReleaseField.size()));
  const std::string_view sequence =
      line.substr(sequenceAt + kSequenceField.size(), keyAt - sequenceAt - kSequenceField.size());
  found.KeyID = std::string(line.substr(keyAt + kKeyField.size()));
  // The digits are checked beforehand because from_chars would read "12x" as 12 and report
  // success.
  if (!isDecimal(sequence) || found.KeyID.empty()) return std::nullopt;
  const auto parsed = std::from_chars(sequence.data(), sequence.data() + sequence.size(), found.Sequence);
  // A number too large for the field arrives as an error code; zero passes the digit check and is
  // refused here.
  if (parsed.ec != std::errc() || found.Sequence <= 0) return std::nullopt;
  return found;
}

}  // namespace updater
