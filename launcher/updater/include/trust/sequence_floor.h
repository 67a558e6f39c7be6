// The sequence floor: every release is validly signed forever, so an install refuses any
// release below the one it holds; otherwise an old release with a long-fixed fault could
// be put back by whoever can write the stage.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_platform/error.h"
#include "trust/manifest.h"

namespace updater {

// The lowest sequence this build applies to an install that has no record of its own
// (UPDATER_MINIMUM_SEQUENCE at configure time; 0 unless set).
std::int32_t builtInMinimumSequence();

// "sequence %d is below the installed sequence %d" when the manifest's sequence is below
// `installed`; an equal sequence (the same release again, to repair an install) passes.
error checkSequenceFloor(const manifest& m, std::int32_t installed);

}  // namespace updater
