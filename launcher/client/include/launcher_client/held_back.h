// Releases that failed on this install, held back so that a launcher does not download
// and apply them again at every start: "<install>/updates/launcher_held_back.json", a
// record of the kit's own, readable and writable by its owner only. A release is held
// back when its applying run ended with status 10 or 11, or its new launcher ended
// before it confirmed its health, as the updater's record of the last attempt tells.
// The fetch library's check for an install (launcher_fetch/update_check.h) answers
// "held back" for such a release; a higher one is offered as usual.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher_client/error.h"

namespace launcher_client {

struct heldBackRelease {
  std::int32_t Sequence = 0;
  std::string Release;
  // When the run that failed ended: the "ended_at" of the updater's attempt record, UTC
  // ("2026-12-16T11:00:21.123456789Z"). Messages say "held back: failed here at <FailedAt>".
  std::string FailedAt;
  int Status = 0;                                // the run's exit status (10 or 11)
  std::optional<std::int64_t> LauncherExitCode;  // the new launcher's, when it ended first
};

// The releases held back on this install, oldest first. The updater's record of the last
// attempt is taken in first: a failed applying run that the record does not hold yet is
// added to it (so this call writes the record when there is something to add). No record
// and no failure: an empty list. A record that is not one of ours (cut short, edited) is
// started anew; one that cannot be read or written is an error.
result<std::vector<heldBackRelease>> heldBackReleases(const std::string& installDir);

// The release of `sequence` when it is held back, else nothing; as heldBackReleases.
result<std::optional<heldBackRelease>> findHeldBackRelease(const std::string& installDir, std::int32_t sequence);

// What a person calls to try a held-back release once more: it is offered again until
// it fails again (a later failure holds it back anew). The value is true when it was
// held back, false when it was not.
result<bool> retryHeldBackRelease(const std::string& installDir, std::int32_t sequence);

// "held back: failed here at <FailedAt>", with the status and the launcher's exit code.
std::string heldBackText(const heldBackRelease& release);

}  // namespace launcher_client
