/*
 * Decides whether an install may take a release that is being rolled out in stages. rolloutBucket
 * turns the roll-out's salt and the install's id into a fixed bucket number; decideRollout
 * compares that number with the share in force at `now`, and turnOfBucket finds when a bucket left
 * out will be let in. The roll-out must have passed validateRollout first, because stage times are
 * read here without looking at the parse error.
 */
#include "trust/rollout.h"

#include <string>

#include "trust/crypto.h"

namespace updater {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of lowercase hexadecimal digits of the given count, or nothing.
std::optional<std::string> hexBytes(std::string_view text, std::size_t digits) {
  // `digits` must be even, since the loop reads in pairs.
  if (text.size() != digits) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < digits; i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The stages' times, which validateRollout has proven to parse.
platform::wallTime stageTime(const rolloutStage& stage) { return parseUtcTime(stage.At).value; }

}  // namespace

result<std::uint32_t> rolloutBucket(std::string_view salt, std::string_view installId) {
  const auto saltBytes = hexBytes(salt, kRolloutSaltDigits);
  if (!saltBytes) return {0, fail("the salt is not 16 lowercase hexadecimal digits")};
  const auto idBytes = hexBytes(installId, kInstallIdDigits);
  if (!idBytes) return {0, fail("the install id is not 32 lowercase hexadecimal digits")};
  if (error e = crypto::ready()) return {0, e};
  const crypto::sha256Digest digest = crypto::sha256(*saltBytes + *idBytes);
  // The first four bytes are joined with the highest first, so the bucket is the same on each
  // machine: 00 00 30 39 gives 12345 before the remainder is taken.
  const std::uint32_t first = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                              (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return {first % kRolloutBuckets, ok()};
}

std::int32_t shareInForce(const pointerRollout& rollout, platform::wallTime now) {
  std::int32_t share = 0;
  for (const rolloutStage& stage : rollout.Stages) {
    // Stages rise in time, so none after this one can have begun. Before the first stage the share
    // is 0.
    if (stageTime(stage) > now) break;
    share = stage.Percent;
  }
  return share;
}

std::optional<platform::wallTime> turnOfBucket(const pointerRollout& rollout, std::uint32_t bucket,
                                               platform::wallTime now) {
  // One percent is 100 buckets, so 25 % covers buckets 0 to 2499.
  if (bucket < static_cast<std::uint32_t>(shareInForce(rollout, now)) * 100) return std::nullopt;
  for (const rolloutStage& stage : rollout.Stages) {
    const platform::wallTime at = stageTime(stage);
    // With 10 % in force and 50 % to come, bucket 3000 gets the time of the 50 % stage; bucket
    // 7000 gets nothing unless a later stage exceeds 70 %.
    if (at > now && bucket < static_cast<std::uint32_t>(stage.Percent) * 100) return at;
  }
  return std::nullopt;
}

rolloutDecision decideRollout(const releasePointer& pointer, std::int32_t installedSequence, std::uint32_t bucket,
                              platform::wallTime now) {
  rolloutDecision decision;
  if (!pointer.HasRollout) return decision;
  const pointerRollout& rollout = pointer.Rollout;
  decision.Percent = shareInForce(rollout, now);
  // The halt is tested before RequiredBelow, so it holds back required installs as well.
  if (rollout.Halted) {
    decision.Verdict = rolloutVerdict::halted;
    return decision;
  }
  if (installedSequence < pointer.RequiredBelow) {
    decision.Required = true;
    return decision;
  }
  if (bucket < static_cast<std::uint32_t>(decision.Percent) * 100) return decision;
  decision.Verdict = rolloutVerdict::notYet;
  decision.TurnAt = turnOfBucket(rollout, bucket, now);
  return decision;
}

}  // namespace updater
