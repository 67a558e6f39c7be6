#include "freshness_rules.h"

#include <algorithm>

namespace launcher_fetch::detail {
namespace {

using updater::parseUtcTime;
using updater::platform::wallTime;

wallTime atSecond(std::int64_t unixSeconds) {
  wallTime moment;
  moment.unixSeconds = unixSeconds;
  return moment;
}

std::string timeText(wallTime moment) {
  moment.nanoseconds = 0;
  return updater::formatUtcTime(moment);
}

// A UTC text of the record or of a validated pointer; an unreadable one counts as the
// earliest moment, which no rule takes for a reason to refuse.
wallTime readTime(const std::string& text) {
  auto parsed = parseUtcTime(text);
  return parsed ? parsed.value : wallTime{};
}

std::string unit(std::int64_t count, const char* singular) {
  return std::to_string(count) + " " + singular + (count == 1 ? "" : "s");
}

}  // namespace

std::string durationText(std::int64_t seconds) {
  if (seconds != 0 && seconds % 86400 == 0) return unit(seconds / 86400, "day");
  if (seconds != 0 && seconds % 3600 == 0) return unit(seconds / 3600, "hour");
  if (seconds != 0 && seconds % 60 == 0) return unit(seconds / 60, "minute");
  return unit(seconds, "second");
}

freshnessJudgement judgeFreshness(const pointerSighting& seen, const freshnessRecord& record,
                                  const freshnessLimits& limits) {
  const updater::releasePointer& pointer = *seen.Pointer;
  const wallTime now = seen.Now;
  const wallTime issued = readTime(pointer.IssuedAt);
  const wallTime expires = readTime(pointer.ExpiresAt);
  const std::string at = "the pointer at " + seen.PointerURL;
  const auto refuse = [](freshnessVerdict verdict, std::string message) {
    return freshnessJudgement{verdict, std::move(message)};
  };

  // Issued in the future: a pointer the record took would turn away every honest one
  // until that moment, so it is never believed.
  const std::int64_t futureSkew = limits.FutureSkew.count();
  if (issued > atSecond(now.unixSeconds + futureSkew)) {
    std::string message = at + " was issued at " + pointer.IssuedAt + ", more than " + durationText(futureSkew) +
                          " after this computer's time " + timeText(now) + ": it is not valid yet";
    if (seen.ServerTime < 0) {
      message += "; the clock may be wrong";
    } else if (seen.ServerTime > now.unixSeconds + futureSkew) {
      message += "; the clock may be wrong: the server's time is " + timeText(atSecond(seen.ServerTime));
    }
    return refuse(freshnessVerdict::issuedInFuture, message);
  }

  // Below what this install believed before on this channel: whatever its expiry says.
  const channelFreshness* known = record.find(pointer.Channel);
  if (known && !known->IssuedAt.empty() && (pointer.Sequence < known->Sequence || issued < readTime(known->IssuedAt))) {
    return refuse(freshnessVerdict::replayed,
                  "replayed pointer: " + at + " names sequence " + std::to_string(pointer.Sequence) + " issued at " +
                      pointer.IssuedAt + ", older than the pointer of sequence " + std::to_string(known->Sequence) +
                      " issued at " + known->IssuedAt + ", which this install accepted from the channel \"" +
                      pointer.Channel + "\" before");
  }

  // Past its expiry, or past the longest validity believed, by more than the clock may be ahead.
  const std::int64_t expirySkew = limits.ExpirySkew.count();
  const wallTime capped = atSecond(issued.unixSeconds + limits.MaximumValidity.count());
  const bool capRules = capped < expires;
  const wallTime believedUntil = capRules ? capped : expires;
  if (now >= atSecond(believedUntil.unixSeconds + expirySkew)) {
    std::string message = capRules ? at + " was issued at " + pointer.IssuedAt + ", and a pointer is believed for " +
                                         durationText(limits.MaximumValidity.count()) +
                                         " at most, whatever its expiry (" + pointer.ExpiresAt + ") says"
                                   : at + " expired at " + pointer.ExpiresAt;
    message += ": the feed is stale, or an old pointer is being served";
    wallTime latest = issued;
    for (const channelFreshness& channel : record.Channels) {
      if (!channel.IssuedAt.empty()) latest = std::max(latest, readTime(channel.IssuedAt));
    }
    if (seen.ServerTime >= 0) latest = std::max(latest, atSecond(seen.ServerTime));
    if (now > atSecond(latest.unixSeconds + expirySkew)) {
      message += "; or the clock may be wrong: it says " + timeText(now) +
                 ", past every time this install has seen (the latest: " + timeText(latest) + ")";
    }
    return refuse(freshnessVerdict::expired, message);
  }

  if (pointer.Sequence < seen.InstalledSequence) {
    if (known && known->EnteredBySwitch) return {freshnessVerdict::behindInstall, ""};
    return refuse(freshnessVerdict::belowInstalled,
                  at + " names sequence " + std::to_string(pointer.Sequence) + ", below the installed sequence " +
                      std::to_string(seen.InstalledSequence) + ": an old pointer is being served");
  }
  return {freshnessVerdict::fresh, ""};
}

bool rememberPointer(freshnessRecord& record, const updater::releasePointer& pointer, std::int32_t installedSequence) {
  const bool existed = record.find(pointer.Channel) != nullptr;
  channelFreshness& channel = record.entry(pointer.Channel);
  const channelFreshness before = channel;
  if (channel.IssuedAt.empty() || pointer.Sequence > channel.Sequence) channel.Sequence = pointer.Sequence;
  if (channel.IssuedAt.empty() || readTime(pointer.IssuedAt) > readTime(channel.IssuedAt)) {
    channel.IssuedAt = pointer.IssuedAt;
  }
  if (pointer.Sequence >= installedSequence) channel.EnteredBySwitch = false;
  return !existed || channel.Sequence != before.Sequence || channel.IssuedAt != before.IssuedAt ||
         channel.EnteredBySwitch != before.EnteredBySwitch;
}

}  // namespace launcher_fetch::detail
