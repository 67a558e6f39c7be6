// Which installs take a release that a pointer rolls out: each install's bucket, from its
// own id and the release's salt, against the share of the schedule in force. Decided on
// the install, from the signed pointer alone; nothing of the install leaves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher_platform/error.h"
#include "launcher_platform/clock.h"
#include "trust/release_pointer.h"

namespace updater {

// An install id: 128 bits, written as 32 lowercase hexadecimal digits.
inline constexpr std::size_t kInstallIdDigits = 32;

// The buckets: a share of p percent lets in the buckets below p * 100.
inline constexpr std::uint32_t kRolloutBuckets = 10000;

// The bucket of an install for a roll-out: the SHA-256 of the salt's 8 bytes (its 16
// hexadecimal digits decoded, the first two digits the first byte) followed by the install
// id's 16 bytes (decoded the same way), of which the first 4 bytes, read as an unsigned
// big-endian number, modulo 10000. An error for a salt or an id not of that form.
result<std::uint32_t> rolloutBucket(std::string_view salt, std::string_view installId);

// The share in force at `now`: that of the last stage whose time has come, 0 before the
// first. The stages must be valid (validateRollout).
std::int32_t shareInForce(const pointerRollout& rollout, platform::wallTime now);

// When a bucket's turn comes after `now`: the time of the first later stage whose share
// lets it in; none when the share in force lets it in already, or no stage does.
std::optional<platform::wallTime> turnOfBucket(const pointerRollout& rollout, std::uint32_t bucket,
                                               platform::wallTime now);

enum class rolloutVerdict {
  take,    // the install takes the release now
  notYet,  // not in the share in force (TurnAt: when it will be, if a stage says so)
  halted,  // the roll-out is halted: no install takes it
};

struct rolloutDecision {
  rolloutVerdict Verdict = rolloutVerdict::take;
  std::int32_t Percent = 100;  // the share in force
  bool Required = false;       // taken because the install is below required_below
  std::optional<platform::wallTime> TurnAt;
};

// What the pointer's roll-out says to an install at `installedSequence` whose bucket is
// `bucket`: halted before anything else; taken below required_below; else taken when the
// bucket is below the share in force times 100. A pointer without a roll-out is taken.
rolloutDecision decideRollout(const releasePointer& pointer, std::int32_t installedSequence, std::uint32_t bucket,
                              platform::wallTime now);

}  // namespace updater
