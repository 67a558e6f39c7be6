#include "launcher_client/held_back.h"

#include <algorithm>

#include "launcher_contract/install_layout.h"
#include "launcher_contract/last_attempt_record.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/json_text.h"
#include "launcher_contract/file_placement.h"
#include "launcher_client/exit_status.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_contract/json_reader.h"
#include "launcher_contract/size_limits.h"

#include "launcher_client_internal/public_error.h"

namespace launcher_client {
namespace {

namespace platform = updater::platform;
namespace json = updater::json;

// The record as it is kept: every failure it took in, one per sequence (the latest), a
// retried one marked as such so that the attempt it came from is not taken in again.
//
//   {
//     "held_back_version": 1,
//     "releases": [
//       { "sequence": <n>, "release": "<label>", "failed_at": "<UTC>", "status": <10|11>,
//         "launcher_exit_code": <code> | null, "retried": true | false }, ...
//     ]
//   }
struct entry {
  heldBackRelease Release;
  bool Retried = false;
  std::int64_t ExitCode = 0;
  bool ExitCodeNull = true;
};

struct record {
  std::int32_t Version = 0;
  std::vector<entry> Entries;
};

constexpr std::int32_t kVersion = 1;
// Only the latest failures matter: older ones lie below anything a channel still offers.
constexpr std::size_t kMostEntries = 64;

std::vector<json::field> entryFields(void* target) {
  auto& e = *static_cast<entry*>(target);
  json::field exitCode{"launcher_exit_code", json::kind::int64, &e.ExitCode};
  exitCode.isNull = &e.ExitCodeNull;
  return {
      {"sequence", json::kind::int32, &e.Release.Sequence},
      {"release", json::kind::text, &e.Release.Release},
      {"failed_at", json::kind::text, &e.Release.FailedAt},
      {"status", json::kind::int32, &e.Release.Status},
      exitCode,
      {"retried", json::kind::flag, &e.Retried},
  };
}

// The record; an empty one when there is none, and also when what is there is not one of
// ours (cut short, edited): a record that could never be read again would stop every
// update, while starting anew costs at most one more try of a failed release.
updater::result<record> readRecord(const std::string& path) {
  record held;
  held.Version = kVersion;
  auto bytes = platform::readFileUpTo(path, updater::kHeldBackRecordSizeLimit.Bytes + 1);
  if (!bytes) {
    if (bytes.err.notFound) return {std::move(held), updater::ok()};
    return {{}, bytes.err};
  }
  record read;
  const bool readable =
      bytes.value.size() <= updater::kHeldBackRecordSizeLimit.Bytes &&
      !json::readDocument(bytes.value, {{"held_back_version", json::kind::int32, &read.Version},
                                        json::objectArrayField("releases", read.Entries, entryFields)}) &&
      read.Version == kVersion && std::all_of(read.Entries.begin(), read.Entries.end(), [](const entry& e) {
        return e.Release.Sequence > 0 && !e.Release.FailedAt.empty();
      });
  if (!readable) return {std::move(held), updater::ok()};
  for (entry& e : read.Entries) {
    if (!e.ExitCodeNull) e.Release.LauncherExitCode = e.ExitCode;
  }
  return {std::move(read), updater::ok()};
}

std::string encodeRecord(const record& held) {
  using updater::jsonString;
  std::string out = "{\n  \"held_back_version\": " + std::to_string(kVersion) + ",\n  \"releases\": [";
  for (std::size_t i = 0; i < held.Entries.size(); ++i) {
    const entry& e = held.Entries[i];
    const heldBackRelease& r = e.Release;
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"sequence\": " + std::to_string(r.Sequence) + ", \"release\": " + jsonString(r.Release) +
           ", \"failed_at\": " + jsonString(r.FailedAt) + ", \"status\": " + std::to_string(r.Status) +
           ", \"launcher_exit_code\": " + (r.LauncherExitCode ? std::to_string(*r.LauncherExitCode) : "null") +
           ", \"retried\": " + (e.Retried ? "true" : "false") + "}";
  }
  out += held.Entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// Only its owner may read or change it: what it says decides which releases are applied.
updater::error writeRecord(const std::string& path, const record& held) {
  const std::string text = encodeRecord(held);
  if (auto e = platform::makeDirectories(platform::joinPath({path, ".."}), 0755)) return e;
  return updater::replaceThroughTemporary(path, 0600,
                                          [&](platform::fileHandle file) { return platform::writeAll(file, text); });
}

// The failure that the updater's record of its last run tells of, if any: an applying run
// that ended with status 10 or 11, or whose new launcher ended before it confirmed.
std::optional<heldBackRelease> failureOfLastAttempt(const updater::installLayout& layout) {
  auto attempt = updater::readAttempt(layout.LastAttempt);
  if (!attempt) return std::nullopt;
  const updater::attemptRecord& a = attempt.value;
  if (a.Mode != updater::kAttemptModeApply || !a.Status || !a.EndedAt || a.Sequence <= 0) return std::nullopt;
  const bool failed = *a.Status == exit_status::kHandshakeRestoreFailed ||
                      *a.Status == exit_status::kHandshakeRolledBack || a.LauncherExitCode.has_value();
  if (!failed) return std::nullopt;
  heldBackRelease release;
  release.Sequence = a.Sequence;
  release.Release = a.Release;
  release.FailedAt = *a.EndedAt;
  release.Status = *a.Status;
  release.LauncherExitCode = a.LauncherExitCode;
  return release;
}

// The record with the last attempt's failure taken in, written when that changed it.
updater::result<record> currentRecord(const std::string& installDir) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  auto held = readRecord(layout.HeldBack);
  if (!held) return held;
  const std::optional<heldBackRelease> failure = failureOfLastAttempt(layout);
  if (!failure) return held;
  std::vector<entry>& entries = held.value.Entries;
  const auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const entry& e) { return e.Release.Sequence == failure->Sequence; });
  if (same != entries.end() && same->Release.FailedAt == failure->FailedAt) return held;  // taken in before
  if (same != entries.end()) entries.erase(same);
  entries.push_back({*failure, false});
  if (entries.size() > kMostEntries) entries.erase(entries.begin(), entries.end() - kMostEntries);
  if (auto e = writeRecord(layout.HeldBack, held.value)) return {{}, e};
  return held;
}

// The record decides which releases are applied, and it is taken from the updater's record
// of its last attempt: both must be of the install's owner alone.
error checkRecords(const std::string& installDir) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  for (const std::string* record : {&layout.HeldBack, &layout.LastAttempt}) {
    if (auto e = updater::checkInstallFile(layout, *record)) return untrusted(e);
  }
  return ok();
}

}  // namespace

result<std::vector<heldBackRelease>> heldBackReleases(const std::string& installDir) {
  if (auto e = checkRecords(installDir)) return {{}, e};
  auto held = currentRecord(installDir);
  if (!held) return {{}, publicError(held.err)};
  std::vector<heldBackRelease> releases;
  for (const entry& e : held.value.Entries) {
    if (!e.Retried) releases.push_back(e.Release);
  }
  return {std::move(releases), ok()};
}

result<std::optional<heldBackRelease>> findHeldBackRelease(const std::string& installDir, std::int32_t sequence) {
  auto releases = heldBackReleases(installDir);
  if (!releases) return {{}, releases.err};
  for (const heldBackRelease& release : releases.value) {
    if (release.Sequence == sequence) return {release, ok()};
  }
  return {std::nullopt, ok()};
}

result<bool> retryHeldBackRelease(const std::string& installDir, std::int32_t sequence) {
  if (auto e = checkRecords(installDir)) return {false, e};
  auto held = currentRecord(installDir);
  if (!held) return {false, publicError(held.err)};
  bool wasHeld = false;
  for (entry& e : held.value.Entries) {
    if (e.Release.Sequence == sequence && !e.Retried) {
      e.Retried = true;
      wasHeld = true;
    }
  }
  if (!wasHeld) return {false, ok()};
  if (auto e = writeRecord(updater::layoutOf(installDir).HeldBack, held.value)) return {false, publicError(e)};
  return {true, ok()};
}

std::string heldBackText(const heldBackRelease& release) {
  std::string text = "held back: failed here at " + release.FailedAt + " (status " + std::to_string(release.Status);
  if (release.LauncherExitCode) {
    text += ", its launcher exited with code " + std::to_string(*release.LauncherExitCode) +
            " before confirming its health";
  }
  return text + ")";
}

}  // namespace launcher_client
