// What a file of attempt reports says of a release: the lines a launcher team gathered
// from its installs, each the kit's report of one applying or recovering run
// (launcher_client::attemptReport: the updater's attempt record, with the channel and
// the roll-out's share added), counted for one sequence of one channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace updater::signer {

struct outcomeCounts {
  std::int64_t Ended = 0;   // applying runs of the release that ended (a status)
  std::int64_t Failed = 0;  // of them: status 10 or 11, or the new launcher ended before it confirmed
  std::int64_t Status10 = 0;
  std::int64_t Status11 = 0;
  std::int64_t OtherStatus = 0;     // failed with another status: the launcher ended before it confirmed
  std::int64_t LauncherExited = 0;  // of all failed: those whose launcher ended before it confirmed
  std::int64_t NotEnded = 0;        // applying runs of the release without a status (killed, or running)
  std::int64_t Elsewhere = 0;       // reports of other sequences, other channels, or recovering runs
  std::int64_t Unreadable = 0;      // lines that are not such a report
};

// Counts the reports in `text` (one per line; blank lines and a final line without a
// line feed are fine) for `sequence` on `channel`: a report without a channel counts
// for any channel. A failure is what the kit holds a release back for.
outcomeCounts countOutcomes(std::string_view text, std::int32_t sequence, const std::string& channel);

// Reads the file and counts it; an error when it cannot be read.
result<outcomeCounts> countOutcomeFile(const std::string& path, std::int32_t sequence, const std::string& channel);

}  // namespace updater::signer
