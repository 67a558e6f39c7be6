// The record of the last update that succeeded, "<install>/updates/launcher_last_update.json",
// and the installed release's sequence. Only a confirmed update writes the record; a
// failed one leaves the previous record in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_client/error.h"

namespace launcher_client {

// One of the four targets of the update.
struct recordedFile {
  std::string Target;    // the manifest entry's target as written
  bool Existed = false;  // the installed file existed and was backed up
};

struct updateRecord {
  std::string UpdatedAt;      // when the update began: UTC, RFC 3339 ("2024-05-01T13:45:10.123456789Z")
  std::string Release;        // the manifest's release label
  std::int32_t Sequence = 0;  // the manifest's sequence, above 0
  std::string RollbackDir;    // the folder that holds the files the update replaced
  std::vector<recordedFile> Items;
};

// The record. An error when there is none (never updated: `err.notFound` is set) or it
// is damaged.
result<updateRecord> readLastUpdate(const std::string& installDir);

// The sequence of the installed release, which a staged release must exceed: the
// record's, or `builtInSequence` (the sequence of the launcher's own release, built into
// it) when that is higher or there is no record yet. Taking the higher of the two means
// that a launcher put in place by other means (a full reinstall of a newer release) is
// never followed by an older release. An error when the record is there but cannot be
// read: the launcher then cannot tell what is installed and should not update.
// A mixed install (launcher_client/install_state.h) counts the record alone.
result<std::int32_t> installedSequence(const std::string& installDir, std::int32_t builtInSequence);

// Writes the first record of a fresh install from the launcher's own release and
// sequence (built into it), so that the updater refuses every older release from the
// start, whatever minimum sequence its own build has. Only while the install has no
// record and no journal and no update runs (it takes the update lock for the moment):
// the value is true when it wrote the record, false when there was one already, a
// journal is there or an update runs. The record names the rollback root as its rollback
// folder and no files, since no earlier release was replaced. An error for a sequence
// below 1 or a blank release, and when the record cannot be written.
result<bool> recordFreshInstall(const std::string& installDir, const std::string& release, std::int32_t sequence);

}  // namespace launcher_client
