/*
 * Compares a manifest's sequence with the installed one: 7 over 7 passes, 6 over 7 fails.
 */
#include "trust/sequence_floor.h"

namespace updater {

error checkSequenceFloor(const manifest& m, std::int32_t installed) {
  if (m.Sequence >= installed) return ok();
  return fail("sequence " + std::to_string(m.Sequence) + " is below the installed sequence " +
              std::to_string(installed));
}

}  // namespace updater
