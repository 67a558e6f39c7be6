// The state file "launcher_last_update.json": the record of the last good update.
#pragma once

#include <string>

#include "launcher_platform/error.h"
#include "install/update_state.h"

namespace updater {

// The record as indented JSON (two blanks a level, LF line ends, one final LF).
std::string encodeState(const updateState& state);

// Writes through "<path>.tmp", forced to stable storage and renamed over the state
// file, so a cut-short write never leaves a partial record.
error writeState(const std::string& path, const updateState& state);

// Reads a state file back. A file that is not such a record (cut short, not JSON, a
// member of the wrong type, or without its release, sequence or rollback directory) is
// an error, as is one that cannot be read.
result<updateState> readState(const std::string& path);

}  // namespace updater
