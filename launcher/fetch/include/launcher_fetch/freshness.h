// How far the fetch library believes a channel's pointer, and the install's record of the
// pointers it accepted. Portable C++17.
//
// Every check remembers, per channel, the highest sequence and issue time it accepted, in
// "updates/launcher_feed_freshness.json" of the install. A pointer below either is refused
// as a replay, whatever its expiry says; so is one issued too far in the future, and one
// past its expiry or older than MaximumValidity. docs/publishing.md tells the rules.
#pragma once

#include <chrono>
#include <string>

#include "launcher_client/error.h"

namespace launcher_fetch {

struct freshnessLimits {
  // A pointer issued more than this after the local time is refused: it is not valid yet
  // (the key holder's clock, or this computer's, is wrong).
  std::chrono::seconds FutureSkew{std::chrono::hours(24)};
  // A pointer is believed for at most this long after its issue time, whatever its
  // expires_at says.
  std::chrono::seconds MaximumValidity{std::chrono::hours(24 * 30)};
  // How far this computer's clock may be ahead: a pointer is refused as expired once the
  // local time is past its expiry (or its capped validity) by more than this.
  std::chrono::seconds ExpirySkew{std::chrono::hours(24)};
};

// "<install>/updates/launcher_feed_freshness.json": the record (owner-only, written
// through "<record>.tmp" and a rename), and "launcher_feed_freshness.lock" beside it,
// which a check holds for the moment it reads and writes the record.
std::string freshnessRecordPath(const std::string& installDir);

// Switches the install to `channel`: its pointer is then taken even when its sequence is
// below the installed release (the channel is behind the one left), as "no update", until
// the channel reaches the installed sequence and from there on as usual. The remembered
// highest sequence and issue time of every channel stay, so a replay is refused on the
// new channel as on the old. The files stay those of the installed release until the
// channel publishes one at or above its sequence (the updater never goes back). An error
// when the name is not a plain channel name or the record cannot be read or written.
launcher_client::error switchChannel(const std::string& installDir, const std::string& channel);

}  // namespace launcher_fetch
