/*
 * Sorts a text of attempt reports into counters for one release. countOutcomeFile reads the file
 * under a size limit and countOutcomes walks it line by line. Each line that is not blank lands in
 * exactly one of Unreadable, Elsewhere, NotEnded or Ended, and the failure counters then divide up
 * the Ended ones.
 */
#include "update_signer/outcome_counts.h"

#include "launcher_contract/last_attempt_record.h"
#include "launcher_platform/files.h"
#include "launcher_contract/json_reader.h"

namespace updater::signer {
namespace {

constexpr int kRestoreFailed = 10;
constexpr int kRolledBack = 11;
// A file a team gathers may be large; one report is a few kilobytes.
constexpr std::size_t kOutcomeFileLimit = std::size_t{256} << 20;

// The channel a report names; "" when it names none.
result<std::string> channelOf(std::string_view line) {
  std::string channel;
  if (error e = json::readDocument(line, {{"channel", json::kind::text, &channel}})) return {{}, e};
  return {std::move(channel), ok()};
}

}  // namespace

outcomeCounts countOutcomes(std::string_view text, std::int32_t sequence, const std::string& channel) {
  outcomeCounts counts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a line feed this gives size + 1, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    auto report = decodeAttempt(line);
    auto named = channelOf(line);
    if (!report || !named) {
      ++counts.Unreadable;
      continue;
    }
    const attemptRecord& r = report.value;
    if (r.Mode != kAttemptModeApply || r.Sequence != sequence || (!named.value.empty() && named.value != channel)) {
      ++counts.Elsewhere;
      continue;
    }
    if (!r.Status) {
      ++counts.NotEnded;
      continue;
    }
    ++counts.Ended;
    // Status 10 or 11 takes precedence over a launcher exit code, so Failed equals Status10 +
    // Status11 + OtherStatus. A report with status 11 and an exit code adds one to Status11 and
    // one to LauncherExited.
    if (*r.Status == kRestoreFailed) {
      ++counts.Status10;
    } else if (*r.Status == kRolledBack) {
      ++counts.Status11;
    } else if (r.LauncherExitCode) {
      ++counts.OtherStatus;
    } else {
      continue;
    }
    ++counts.Failed;
    if (r.LauncherExitCode) ++counts.LauncherExited;
  }
  return counts;
}

result<outcomeCounts> countOutcomeFile(const std::string& path, std::int32_t sequence, const std::string& channel) {
  // Asks for one byte past the limit, so a file of exactly 256 MiB can be told from a larger one.
  auto bytes = platform::readFileUpTo(path, kOutcomeFileLimit + 1);
  if (!bytes) return {{}, bytes.err};
  if (bytes.value.size() > kOutcomeFileLimit) return {{}, fail(path + " is larger than 256 MiB")};
  return {countOutcomes(bytes.value, sequence, channel), ok()};
}

}  // namespace updater::signer
