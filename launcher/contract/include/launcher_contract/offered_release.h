// The kit's note of the release that the fetch library's check last offered the install,
// "updates/launcher_offered_release.json", owner-only: the channel it came from and what
// the roll-out said, which the updater's record of the attempt cannot know. The attempt
// report (launcher_client/last_attempt.h) takes them from here for the attempt of that
// sequence.
//
//   {
//     "offered_version": 1,
//     "channel": "stable",
//     "sequence": 8,
//     "release": "2.1.0",
//     "rollout_percent": 10 | null,     (the share in force at the offer; null: no roll-out)
//     "rollout_required": true | false  (taken below the pointer's required_below)
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher_platform/error.h"

namespace updater {

struct offeredRelease {
  std::string Channel;
  std::int32_t Sequence = 0;
  std::string Release;
  std::optional<std::int32_t> RolloutPercent;
  bool RolloutRequired = false;
  bool operator==(const offeredRelease&) const = default;
};

// The note; nothing when there is none or it is not one of ours (a note that cannot be
// read only leaves the report without its channel).
std::optional<offeredRelease> readOfferedRelease(const std::string& installDir);

// Writes the note, through a temporary file and a rename, mode 0600, unless it holds
// exactly this already.
updater::error noteOfferedRelease(const std::string& installDir, const offeredRelease& offered);

}  // namespace updater
