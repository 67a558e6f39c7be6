// The record of the last good update, "updates/launcher_last_update.json": written by a
// confirmed update alone (its commit point), read by the updater for its sequence floor
// and by the launcher kit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_contract/install_layout.h"
#include "launcher_platform/error.h"

namespace updater {

struct rollbackItem {
  std::string Target;    // the manifest entry's target as written
  bool Existed = false;  // the installed file existed and was backed up
};

struct updateState {
  std::string UpdatedAt;
  std::string Release;
  std::int32_t Sequence = 0;
  std::string RollbackDir;
  std::vector<rollbackItem> Items;
};

// The record as indented JSON (two blanks a level, LF line ends, one final LF).
std::string encodeState(const updateState& state);

// Writes through "<path>.tmp", forced to stable storage and renamed over the state
// file, so a cut-short write never leaves a partial record.
error writeState(const std::string& path, const updateState& state);

// Reads a state file back. A file that is not such a record (cut short, not JSON, a
// member of the wrong type, or without its release, sequence or rollback directory) is
// an error, as is one that cannot be read.
result<updateState> readState(const std::string& path);

struct installedSequence {
  // The higher of the record's sequence and the build's minimum.
  std::int32_t Sequence = 0;
  // Set when the record exists but gave no sequence (unreadable, not JSON, no positive
  // "sequence", or in an install that another account could change:
  // launcher_contract/install_trust.h): the build's minimum stands alone. A missing record is no
  // fault.
  error Unknown;
};

// Reads "sequence" from the install's "updates/launcher_last_update.json", the record that
// only a confirmed update writes, and takes the higher of it and `minimum`.
installedSequence readInstalledSequence(const installLayout& layout, std::int32_t minimum);

}  // namespace updater
