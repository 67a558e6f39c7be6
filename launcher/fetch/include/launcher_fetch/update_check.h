// Asking a channel whether a newer release is published: the channel's signed pointer
// ("<feed>/<channel>/latest.json" and "latest.sig") is fetched and checked with the
// updater's own signature code and the keys this build trusts (launcher_fetch/
// trusted_keys.h) before anything in it is believed, and against the install's record of
// the pointers it accepted before (launcher_fetch/freshness.h). A pointer signed by a key
// this build does not trust, after the key holder rotated the keys, leads to the bridging
// release that brings the new keys, when the channel has one above the installed release.
// Portable C++17.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_client/error.h"
#include "launcher_fetch/transport_options.h"

namespace launcher_fetch {

// What a verified pointer offers.
struct offeredUpdate {
  std::string Channel;
  std::string Release;
  std::int32_t Sequence = 0;
  std::string ManifestURL;     // the release's manifest; its signature and files lie beside it
  std::string ManifestSHA256;  // what the manifest's bytes must hash to
  std::string IssuedAt;        // UTC, "2024-05-01T13:45:10Z"
  std::string ExpiresAt;
};

// Every answer of a check. Only `noUpdate` and `updateAvailable` come with no error;
// each other answer is a refusal of its own, never "no update" (`notYet` and `halted`
// too: the channel has a newer release, which this install does not take now).
enum class checkAnswer {
  noUpdate,               // the channel's release is the installed one, or (after switchChannel)
                          // below it: nothing to download
  updateAvailable,        // a newer release: see `Update`
  invalidRequest,         // the feed URL, the channel name or the installed sequence cannot be used
  transportFailed,        // the pointer could not be fetched (no connection, time-out, HTTP status ...)
  badSignature,           // the pointer's signature does not verify under the trusted key
  badPointer,             // signed, but not a pointer this library understands
  wrongChannel,           // signed for another channel than the one asked for
  expiredPointer,         // signed, but past its expiry or its capped validity: the feed is
                          // stale or being replayed, or this computer's clock is ahead
  pointerBelowInstalled,  // signed and current, but older than the installed release: a replay
  replayedPointer,        // signed, but below the sequence or issue time this install accepted before
  issuedInFuture,         // signed, but issued further ahead of the local time than FutureSkew
  freshnessRecordFailed,  // the install's record of accepted pointers cannot be read or written
  heldBack,               // the check for an install: the channel's release failed on it before
  notYet,                 // a staged roll-out: this install is not in the share in force yet
                          // (Rollout.TurnAt: when it will be, when the schedule says so)
  halted,                 // a staged roll-out that the key holder halted: no install takes it
};

// What the pointer's staged roll-out told this install (docs/publishing.md, "Staged
// roll-outs"). Without one, a release is for every install at once.
struct rolloutStanding {
  bool Staged = false;         // the pointer carries a roll-out
  std::int32_t Percent = 100;  // the share of installs in force at the check
  bool Halted = false;
  bool Required = false;  // taken whatever the share: the install is below the pointer's required_below
  std::string TurnAt;     // notYet: when this install's share comes (UTC); "" when no stage brings it
};

struct updateCheck {
  checkAnswer Answer = checkAnswer::invalidRequest;
  offeredUpdate Update;                // filled for updateAvailable (and noUpdate and heldBack, for information)
  std::int32_t InstalledSequence = 0;  // the installed sequence that the pointer was judged against
  // The offer is a bridging release: the channel's pointer is signed by a key this build
  // does not trust, and this release, signed by a key it does, brings the new key set.
  bool Bridge = false;
  // The check for an install: the install is mixed, and this release goes on over it (it
  // may be the installed sequence, or the install's own recorded release again).
  bool Repair = false;
  // A release above the installed one (updateAvailable, notYet, halted): what its roll-out
  // said. The bucket and the install id it comes from stay inside the library.
  rolloutStanding Rollout;
};

// What the check for an install knows of it.
struct installContext {
  std::string InstallDir;
  std::int32_t OwnSequence = 0;  // the sequence of the launcher's own release, built into it
};

// Fetches and checks the pointer of `channel` under `feedURL` (the site folder's URL,
// such as "https://downloads.example.org/launcher") for the install at `installDir`.
// `installedSequence` is the sequence of the installed release (0 before any). A pointer
// that passes raises the install's record of that channel; one that does not changes
// nothing. A pointer with a staged roll-out is decided for this install with its id
// (launcher_client/install_id.h, made at the first check): a release above the installed
// one is offered when the install is in the share in force or below the pointer's
// required_below, and answered notYet or halted otherwise; either way the pointer was
// believed and raised the record. An offer is noted in the install
// ("updates/launcher_offered_release.json"), for the attempt report. The result's error is
// set for every refusal and says why; its value's Answer says which refusal it is.
launcher_client::result<updateCheck> checkForUpdate(const std::string& installDir, const std::string& feedURL,
                                                    const std::string& channel, std::int32_t installedSequence,
                                                    const transportOptions& options = {});

// The same for an install, as a launcher checks at its start: the installed sequence is
// read from the install (launcher_client::readInstallState with `OwnSequence`); a release
// that failed on this install (launcher_client/held_back.h) is refused as heldBack, "held
// back: failed here at <time>", until it is retried or a higher one is published; and a
// mixed install is offered a release that goes on over it (Repair): the channel's, even
// at the installed sequence, or, when that one is held back, the install's own recorded
// release again from the channel's folder; the same when the channel's release is not yet
// for this install, or halted.
launcher_client::result<updateCheck> checkForUpdate(const std::string& feedURL, const std::string& channel,
                                                    const installContext& install,
                                                    const transportOptions& options = {});

// The bucket of an install id for a roll-out's salt, 0 to 9999: the first 4 bytes of
// SHA-256(the salt's 8 bytes, the id's 16 bytes; each decoded from its hexadecimal
// digits) as a big-endian number, modulo 10000. A share of p % takes the buckets below
// p * 100. An error for a salt or an id not of their form.
launcher_client::result<std::int32_t> rolloutBucket(const std::string& salt, const std::string& installId);

}  // namespace launcher_fetch
