/*
 * Exposes the built-in sequence floor as a function result.
 */
#include "minimum_sequence.h"

#include "trust/sequence_floor.h"

namespace updater {

std::int32_t builtInMinimumSequence() { return built_in::kMinimumSequence; }

}  // namespace updater
