/*
 * Asks a feed's channel whether it has a newer release for an install. checkChannel fetches the
 * signed pointer, verifies it, judges its freshness against the install's record, raises that
 * record and then applies the roll-out; noteOffer afterwards stores an available update with the
 * install. The order matters: nothing is parsed before its signature verifies, and the record is
 * read, judged and written under one lock. Refusals carry both an answer and an error text, so
 * callers can tell the cases apart.
 */
#include "launcher_fetch/update_check.h"

#include "launcher_client/install_id.h"
#include "launcher_contract/offered_release.h"

#include "bridge_pointer.h"
#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "channel_check.h"
#include "freshness_record.h"
#include "freshness_rules.h"
#include "http_get.h"
#include "launcher_platform/clock.h"
#include "launcher_client_internal/public_error.h"
#include "trust/release_pointer.h"
#include "trust/rollout.h"
#include "trust/signature.h"
#include "url.h"

namespace launcher_fetch {
namespace {

using namespace detail;

// Fills the value as well as the error, so that a caller can read the kind of refusal and, where
// one is passed, the release it concerns.
launcher_client::result<updateCheck> refusal(checkAnswer answer, const std::string& message,
                                             const offeredUpdate& offer = {}) {
  launcher_client::result<updateCheck> out;
  out.value.Answer = answer;
  out.value.Update = offer;
  out.err = launcher_client::fail(message);
  return out;
}

// Joined without a separator, so channelURL must end in a slash, as checkChannel builds it.
offeredUpdate offerOf(const updater::releasePointer& pointer, const std::string& channelURL) {
  offeredUpdate offer;
  offer.Channel = pointer.Channel;
  offer.Release = pointer.Release;
  offer.Sequence = pointer.Sequence;
  offer.ManifestURL = channelURL + pointer.Manifest;
  offer.ManifestSHA256 = pointer.ManifestSHA256;
  offer.IssuedAt = pointer.IssuedAt;
  offer.ExpiresAt = pointer.ExpiresAt;
  return offer;
}

// Bridge tells the caller that this is not the channel's current release. Rollout and
// InstalledSequence keep their defaults here.
launcher_client::result<updateCheck> bridgeOffer(const updater::releasePointer& bridge, const std::string& channelURL) {
  launcher_client::result<updateCheck> out;
  out.value.Answer = checkAnswer::updateAvailable;
  out.value.Update = offerOf(bridge, channelURL);
  out.value.Bridge = true;
  return out;
}

struct signedPointer {
  std::string Bytes;
  std::string Signature;
  std::int64_t ServerTime = -1;
};

// Either both documents arrive or the error of the first that failed is returned. ServerTime is
// taken from the pointer's response, not the signature's.
updater::result<signedPointer> fetchPointer(const std::string& pointerURL, const std::string& signatureURL,
                                            const transportOptions& options) {
  signedPointer fetched;
  auto bytes = fetchDocument(pointerURL, updater::kPointerSizeLimit, true, options, nullptr);
  if (!bytes) return {{}, bytes.err};
  auto signature = fetchDocument(signatureURL, updater::kSignatureSizeLimit, true, options, nullptr);
  if (!signature) return {{}, signature.err};
  fetched.Bytes = std::move(bytes.value.Bytes);
  fetched.Signature = std::move(signature.value.Bytes);
  fetched.ServerTime = bytes.value.ServerTime;
  return {std::move(fetched), updater::ok()};
}

// Maps the verdicts that refuse a pointer. The last two do not refuse, and checkChannel does not
// ask for them, so noUpdate is merely the fallback.
checkAnswer answerFor(freshnessVerdict verdict) {
  switch (verdict) {
    case freshnessVerdict::issuedInFuture: return checkAnswer::issuedInFuture;
    case freshnessVerdict::replayed: return checkAnswer::replayedPointer;
    case freshnessVerdict::expired: return checkAnswer::expiredPointer;
    case freshnessVerdict::belowInstalled: return checkAnswer::pointerBelowInstalled;
    case freshnessVerdict::fresh:
    case freshnessVerdict::behindInstall: break;
  }
  return checkAnswer::noUpdate;
}

// Release "2.1" with sequence 7 reads "release 2.1 (sequence 7)".
std::string releaseText(const updater::releasePointer& pointer) {
  return "release " + pointer.Release + " (sequence " + std::to_string(pointer.Sequence) + ")";
}

// What the pointer's roll-out says to this install, by its id: the answer and its words.
struct rolloutAnswer {
  // Stays updateAvailable with an empty Message when the verdict is take.
  checkAnswer Answer = checkAnswer::updateAvailable;
  std::string Message;
  rolloutStanding Standing;
};

// Derives the install's bucket from the pointer's salt and the install id, then lets decideRollout
// judge it at the given time. An error means that the id or the bucket could not be had; halted
// and notYet are ordinary values, not errors.
updater::result<rolloutAnswer> decideForInstall(const std::string& installDir, const updater::releasePointer& pointer,
                                                std::int32_t installedSequence, updater::platform::wallTime now) {
  auto id = launcher_client::installId(installDir);
  if (!id) return {{}, updater::fail("the install id cannot be had: " + id.err.message)};
  auto bucket = updater::rolloutBucket(pointer.Rollout.Salt, id.value);
  if (!bucket) return {{}, bucket.err};
  const updater::rolloutDecision decided = updater::decideRollout(pointer, installedSequence, bucket.value, now);
  rolloutAnswer out;
  // The standing is filled before the verdict is looked at, so an install that may take the
  // release learns the percentage too.
  out.Standing.Staged = true;
  out.Standing.Percent = decided.Percent;
  out.Standing.Halted = decided.Verdict == updater::rolloutVerdict::halted;
  out.Standing.Required = decided.Required;
  // Must come before the switch, because the "not yet" message quotes this text.
  if (decided.TurnAt) out.Standing.TurnAt = updater::formatUtcTime(*decided.TurnAt);
  switch (decided.Verdict) {
    case updater::rolloutVerdict::take: break;
    case updater::rolloutVerdict::halted:
      out.Answer = checkAnswer::halted;
      out.Message = "halted: the roll-out of " + releaseText(pointer) +
                    " is halted; no install takes it until it is resumed or another release is published";
      break;
    case updater::rolloutVerdict::notYet:
      out.Answer = checkAnswer::notYet;
      // At 25 percent the message says "rolled out to 25 % of the installs so far", followed by
      // the time of this install's turn when there is one.
      out.Message = "not yet: " + releaseText(pointer) + " is rolled out to " + std::to_string(decided.Percent) +
                    " % of the installs so far, " +
                    (decided.TurnAt ? "and this install's share comes at " + out.Standing.TurnAt
                                    : std::string("and no stage of its schedule brings it to this install yet"));
      break;
  }
  return {std::move(out), updater::ok()};
}

}  // namespace

namespace detail {

// Runs from the cheapest checks to the ones that change the install: arguments, fetch, signature,
// pointer contents, freshness, record, roll-out. Each step relies on those before it, so moving
// one up means working on data that has not been checked yet.
launcher_client::result<updateCheck> checkChannel(const std::string& installDir, const std::string& feedURL,
                                                  const std::string& channel, std::int32_t installedSequence,
                                                  const transportOptions& options) {
  // Checked before anything else because the name becomes a folder in the URLs below.
  if (!updater::isPlainChannelName(channel)) {
    return refusal(checkAnswer::invalidRequest, "the channel is not a plain folder name: \"" + channel + "\"");
  }
  if (installedSequence < 0) return refusal(checkAnswer::invalidRequest, "the installed sequence is negative");
  if (installDir.empty()) return refusal(checkAnswer::invalidRequest, "no install folder given");
  auto feed = parseWebAddress(feedURL);
  if (!feed) return refusal(checkAnswer::invalidRequest, feed.err.message);
  // Decided before the first request, so a feed that the policy refuses is not contacted.
  if (auto refused = checkTransportPolicy(feed.value, options.AllowPlainHttpToRemoteHosts)) {
    return refusal(checkAnswer::invalidRequest, refused.message);
  }
  // The slash at the end is needed: the file names here and the manifest's path in offerOf are
  // appended as they are. Channel "beta" gives a URL ending in "beta/".
  const std::string channelURL = appendPath(feed.value, channel + "/");
  const std::string pointerURL = channelURL + std::string(updater::kPointerFile);
  const std::string signatureURL = channelURL + std::string(updater::kPointerSignatureFile);

  auto fetched = fetchPointer(pointerURL, signatureURL, options);
  if (!fetched) return refusal(checkAnswer::transportFailed, fetched.err.message);
  // Any key that this build trusts may have signed it, as for a manifest.
  auto verified = updater::verifySignature(fetched.value.Bytes, fetched.value.Signature, updater::trustedKeys());
  if (!verified) {
    // The publisher replaces the pointer and its signature one after the other; a reader
    // that came in between holds a mismatched pair. Once more settles that.
    fetched = fetchPointer(pointerURL, signatureURL, options);
    // A failed second fetch is answered as a transport failure, although the first pair was
    // refused for its signature.
    if (!fetched) return refusal(checkAnswer::transportFailed, fetched.err.message);
    verified = updater::verifySignature(fetched.value.Bytes, fetched.value.Signature, updater::trustedKeys());
  }
  if (!verified) {
    // Signed by keys this build does not trust yet: the install missed a key rotation,
    // and a bridging release that it can verify brings the new keys.
    std::string message = "pointer signature rejected: " + verified.err.message;
    // A bridge is looked for just when the signature names a key that is not trusted here. A bad
    // signature that names none is refused at once.
    if (namesAnUntrustedKey(fetched.value.Signature)) {
      auto bridge = findBridge(channelURL, channel, fetched.value.Bytes, installedSequence, options);
      // Returns before the freshness record and the roll-out below, so a bridge neither raises the
      // record here nor waits for a share.
      if (bridge) return bridgeOffer(bridge.value, channelURL);
      message += "; " + bridge.err.message;
    }
    return refusal(checkAnswer::badSignature, message);
  }

  // Parsing starts here, on bytes whose signature has verified.
  auto parsed = updater::parsePointer(fetched.value.Bytes);
  if (!parsed) return refusal(checkAnswer::badPointer, "pointer unreadable: " + parsed.err.message);
  const updater::releasePointer& pointer = parsed.value;
  if (auto invalid = updater::validatePointer(pointer)) {
    return refusal(checkAnswer::badPointer, "pointer invalid: " + invalid.message);
  }

  // Made before the remaining checks so that their refusals can name the release. The refusals
  // above carry an empty offer.
  offeredUpdate offer = offerOf(pointer, channelURL);

  // A valid signature does not say where the pointer was served. One signed for "beta" but found
  // in the "stable" folder verifies and is stopped by this comparison.
  if (pointer.Channel != channel) {
    return refusal(checkAnswer::wrongChannel,
                   "the pointer at " + pointerURL + " is signed for the channel \"" + pointer.Channel + "\"", offer);
  }
  // The record is read, judged against and raised under its lock, so that two checks at
  // once never lower it. Only a record that nobody but the install's owner could have put
  // there is believed.
  const updater::installLayout layout = updater::layoutOf(installDir);
  // Comes before the lock and the read, so a record that fails this check is not opened for its
  // contents.
  if (auto e = updater::checkInstallFile(layout, freshnessRecordPath(installDir))) {
    return refusal(checkAnswer::freshnessRecordFailed, "install not trusted: " + e.message, offer);
  }
  // Held until the function returns, so it covers reading, judging and writing the record.
  // Releasing it between the read and the write would let another check's newer record be
  // overwritten.
  const freshnessRecordLock held(installDir);
  if (held.failure()) return refusal(checkAnswer::freshnessRecordFailed, held.failure().message, offer);
  const std::string recordPath = freshnessRecordPath(installDir);
  auto record = readFreshnessRecord(recordPath);
  if (!record) return refusal(checkAnswer::freshnessRecordFailed, record.err.message, offer);
  pointerSighting seen;
  seen.Pointer = &pointer;
  seen.PointerURL = pointerURL;
  seen.InstalledSequence = installedSequence;
  // Taken once and used for both the freshness and the roll-out, so the two are judged at the same
  // moment.
  seen.Now = updater::platform::wallClockNow();
  seen.ServerTime = fetched.value.ServerTime;
  const freshnessJudgement judged = judgeFreshness(seen, record.value, options.Freshness);
  // A pointer behind the install is no refusal: it goes on and is compared by sequence further
  // down.
  if (judged.Verdict != freshnessVerdict::fresh && judged.Verdict != freshnessVerdict::behindInstall) {
    return refusal(answerFor(judged.Verdict), judged.Message, offer);
  }
  // The file is written just when rememberPointer reports a change. If that write fails the check
  // is refused, so no release is offered whose pointer went unrecorded.
  if (rememberPointer(record.value, pointer, installedSequence)) {
    if (auto e = writeFreshnessRecord(recordPath, record.value)) {
      return refusal(checkAnswer::freshnessRecordFailed,
                     "the record of accepted pointers cannot be written: " + e.message, offer);
    }
  }
  launcher_client::result<updateCheck> out;
  // With sequence 7 installed, a pointer at 7 or 6 means no update and one at 8 is an update.
  out.value.Answer = pointer.Sequence <= installedSequence ? checkAnswer::noUpdate : checkAnswer::updateAvailable;
  out.value.InstalledSequence = installedSequence;
  // A believed pointer raised the record above, whatever its roll-out says to this install.
  if (out.value.Answer == checkAnswer::updateAvailable && pointer.HasRollout) {
    auto decided = decideForInstall(installDir, pointer, installedSequence, seen.Now);
    if (!decided) return refusal(checkAnswer::invalidRequest, decided.err.message, offer);
    out.value.Rollout = decided.value.Standing;
    if (decided.value.Answer != checkAnswer::updateAvailable) {
      // Halted and not yet are returned as errors too, yet the value still carries the standing
      // and, below, the release concerned.
      out.value.Answer = decided.value.Answer;
      out.err = launcher_client::fail(decided.value.Message);
    }
  }
  out.value.Update = std::move(offer);
  return out;
}

// Does its work on a best-effort basis: a lock that cannot be had or a note that cannot be stored
// leaves the check's answer as it is.
void noteOffer(const std::string& installDir, const updateCheck& check) {
  if (check.Answer != checkAnswer::updateAvailable) return;
  updater::offeredRelease offered;
  offered.Channel = check.Update.Channel;
  offered.Sequence = check.Update.Sequence;
  offered.Release = check.Update.Release;
  // Without a staged roll-out the percentage keeps its default, so the note does not claim one.
  if (check.Rollout.Staged) offered.RolloutPercent = check.Rollout.Percent;
  offered.RolloutRequired = check.Rollout.Required;
  // Under the lock of the install's record, so that two checks at once never mix their notes.
  const freshnessRecordLock held(installDir);
  if (held.failure()) return;
  (void)updater::noteOfferedRelease(installDir, offered);
}

}  // namespace detail

// The note is taken after checkChannel has returned and so let go of the record's lock, which
// noteOffer takes for itself. A bridge's offer is noted like any other, since its answer is
// updateAvailable too.
launcher_client::result<updateCheck> checkForUpdate(const std::string& installDir, const std::string& feedURL,
                                                    const std::string& channel, std::int32_t installedSequence,
                                                    const transportOptions& options) {
  auto check = detail::checkChannel(installDir, feedURL, channel, installedSequence, options);
  if (check) detail::noteOffer(installDir, check.value);
  return check;
}

launcher_client::result<std::int32_t> rolloutBucket(const std::string& salt, const std::string& installId) {
  auto bucket = updater::rolloutBucket(salt, installId);
  // Value and error are passed on together, so the error must be looked at before the bucket is
  // used.
  return {static_cast<std::int32_t>(bucket.value), launcher_client::publicError(bucket.err)};
}

}  // namespace launcher_fetch
