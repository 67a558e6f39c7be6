// Whether a signed pointer is fresh: judged against the local clock, the install's record
// of what it accepted before, the installed sequence and the limits, and what accepting it
// changes in the record. No file and no clock is read here: everything comes in.
#pragma once

#include <cstdint>
#include <string>

#include "freshness_record.h"
#include "launcher_fetch/freshness.h"
#include "launcher_platform/clock.h"
#include "trust/release_pointer.h"

namespace launcher_fetch::detail {

enum class freshnessVerdict {
  fresh,           // believe it
  behindInstall,   // believe it; the channel (entered by a switch) is below the install
  issuedInFuture,  // issued more than FutureSkew after the local time
  replayed,        // below the sequence or issue time this install accepted on the channel
  expired,         // past its expiry or its capped validity, by more than ExpirySkew
  belowInstalled,  // below the installed sequence on a channel not entered by a switch
};

struct freshnessJudgement {
  freshnessVerdict Verdict = freshnessVerdict::fresh;
  std::string Message;  // why, for every verdict but fresh and behindInstall
};

struct pointerSighting {
  const updater::releasePointer* Pointer = nullptr;  // signed, valid, for the channel asked
  std::string PointerURL;                            // for the messages
  std::int32_t InstalledSequence = 0;
  updater::platform::wallTime Now;
  std::int64_t ServerTime = -1;  // the server's Date with the pointer, -1 when none
};

// The rules, in this order: a future issue time, a replay, an expiry, the installed
// sequence. A refusal of an expiry says the clock may be wrong when the local time is
// past every time seen (the issue times the record holds, the pointer's, the server's
// time) by more than ExpirySkew; a refusal of a future issue time says so unless the
// server's time agrees with the local one.
freshnessJudgement judgeFreshness(const pointerSighting& seen, const freshnessRecord& record,
                                  const freshnessLimits& limits);

// Raises the record of the pointer's channel to an accepted pointer; true when anything
// changed. The mark of a switch goes once the channel reaches the installed sequence.
bool rememberPointer(freshnessRecord& record, const updater::releasePointer& pointer, std::int32_t installedSequence);

// "30 days", "1 day", "12 hours", "90 seconds": a limit as the messages name it.
std::string durationText(std::int64_t seconds);

}  // namespace launcher_fetch::detail
