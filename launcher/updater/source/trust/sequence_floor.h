// The sequence floor: every release is validly signed forever, so an install refuses any
// release below the one it holds; otherwise an old release with a long-fixed fault could
// be put back by whoever can write the stage.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_platform/error.h"
#include "common/install_layout.h"
#include "trust/manifest.h"

namespace updater {

// The lowest sequence this build applies to an install that has no record of its own
// (UPDATER_MINIMUM_SEQUENCE at configure time; 0 unless set).
std::int32_t builtInMinimumSequence();

struct installedSequence {
  // The higher of the record's sequence and the build's minimum.
  std::int32_t Sequence = 0;
  // Set when the record exists but gave no sequence (unreadable, not JSON, no positive
  // "sequence", or in an install that another account could change:
  // install/install_trust.h): the build's minimum stands alone. A missing record is no
  // fault.
  error Unknown;
};

// Reads "sequence" from the install's "updates/launcher_last_update.json", the record that
// only a confirmed update writes, and takes the higher of it and `minimum`.
installedSequence readInstalledSequence(const installLayout& layout, std::int32_t minimum);

// "sequence %d is below the installed sequence %d" when the manifest's sequence is below
// `installed`; an equal sequence (the same release again, to repair an install) passes.
error checkSequenceFloor(const manifest& m, std::int32_t installed);

}  // namespace updater
