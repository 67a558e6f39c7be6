// The check for an install: what the channel offers, judged against what the install
// holds on disk (launcher_client/install_state.h) and the releases that failed on it
// (launcher_client/held_back.h).
#include "launcher_client/held_back.h"
#include "launcher_client/install_state.h"
#include "launcher_fetch/update_check.h"

#include "channel_check.h"
#include "http_get.h"
#include "launcher_client_internal/public_error.h"
#include "trust/crypto.h"
#include "trust/manifest.h"
#include "trust/release_pointer.h"
#include "trust/signature.h"
#include "url.h"

namespace launcher_fetch {
namespace {

using namespace detail;

launcher_client::result<updateCheck> refused(checkAnswer answer, const std::string& message,
                                             const offeredUpdate& offer) {
  launcher_client::result<updateCheck> out;
  out.value.Answer = answer;
  out.value.Update = offer;
  out.err = launcher_client::fail(message);
  return out;
}

std::string releaseText(const offeredUpdate& offer) {
  return "release " + offer.Release + " (sequence " + std::to_string(offer.Sequence) + ")";
}

// The install's own recorded release, from the channel's folder: proven on this install,
// it goes on over a mixed one when the channel's current release failed here. No pointer
// names it, so its manifest must be the record's release: signed by a key this build
// trusts, of the record's sequence and label (a sequence is never signed twice with other
// files), and within its contract. The offer carries the digest of the manifest found.
updater::result<offeredUpdate> recordedReleaseOffer(const std::string& feedURL, const std::string& channel,
                                                    const launcher_client::installState& state,
                                                    const transportOptions& options) {
  if (state.Sequence <= 0 || state.Release.empty())
    return {{}, updater::fail("the install has no record of a release")};
  auto feed = parseWebAddress(feedURL);
  if (!feed) return {{}, feed.err};
  const std::string channelURL = appendPath(feed.value, channel + "/");
  const std::string manifestURL = channelURL + updater::publishedManifestPath(state.Sequence);
  auto manifestBytes = fetchDocument(manifestURL, updater::kManifestSizeLimit, false, options, nullptr);
  if (!manifestBytes) return {{}, manifestBytes.err};
  const std::string signatureURL =
      channelURL + std::to_string(state.Sequence) + "/" + std::string(updater::kPublishedSignatureFile);
  auto signatureBytes = fetchDocument(signatureURL, updater::kSignatureSizeLimit, false, options, nullptr);
  if (!signatureBytes) return {{}, signatureBytes.err};
  const auto key =
      updater::verifySignature(manifestBytes.value.Bytes, signatureBytes.value.Bytes, updater::trustedKeys());
  if (!key) return {{}, updater::fail(manifestURL + ": signature rejected: " + key.err.message)};
  auto parsed = updater::parseManifest(manifestBytes.value.Bytes);
  if (!parsed) return {{}, updater::fail(manifestURL + ": " + parsed.err.message)};
  if (auto broken = updater::validateManifest(parsed.value, key.value)) {
    return {{}, updater::fail(manifestURL + ": manifest contract: " + broken.message)};
  }
  if (parsed.value.Sequence != state.Sequence || parsed.value.Release != state.Release) {
    return {{},
            updater::fail(manifestURL + " is not the recorded release " + state.Release + " (sequence " +
                          std::to_string(state.Sequence) + ")")};
  }
  offeredUpdate offer;
  offer.Channel = channel;
  offer.Release = parsed.value.Release;
  offer.Sequence = parsed.value.Sequence;
  offer.ManifestURL = manifestURL;
  offer.ManifestSHA256 = updater::crypto::lowerHexDigits(updater::crypto::sha256(manifestBytes.value.Bytes));
  return {std::move(offer), updater::ok()};
}

}  // namespace

launcher_client::result<updateCheck> checkForUpdate(const std::string& feedURL, const std::string& channel,
                                                    const installContext& install, const transportOptions& options) {
  auto state = launcher_client::readInstallState(install.InstallDir, install.OwnSequence);
  if (!state) return refused(checkAnswer::invalidRequest, "what is installed cannot be told: " + state.err.message, {});
  auto check = detail::checkChannel(install.InstallDir, feedURL, channel, state.value.Sequence, options);
  const bool mixed = state.value.Mixed;
  const bool notForThisInstall = check.value.Answer == checkAnswer::notYet || check.value.Answer == checkAnswer::halted;
  if (mixed && notForThisInstall) {
    // A mixed install cannot wait for its share, nor for a halted release to be mended:
    // its own release, proven here, goes on over it.
    auto recorded = recordedReleaseOffer(feedURL, channel, state.value, options);
    if (!recorded) {
      auto out = refused(check.value.Answer,
                         check.err.message + "; " + launcher_client::mixedInstallText(state.value) +
                             ", and its recorded release cannot be had from the channel: " + recorded.err.message,
                         check.value.Update);
      out.value.Rollout = check.value.Rollout;
      out.value.InstalledSequence = check.value.InstalledSequence;
      return out;
    }
    check.err = launcher_client::ok();
    check.value.Answer = checkAnswer::updateAvailable;
    check.value.Update = std::move(recorded.value);
    check.value.Repair = true;
    check.value.Rollout = {};
    detail::noteOffer(install.InstallDir, check.value);
    return check;
  }
  if (!check) return check;
  const offeredUpdate& offer = check.value.Update;
  // An install that holds its channel's release whole has nothing to take.
  if (check.value.Answer == checkAnswer::noUpdate && !mixed) return check;

  auto held = launcher_client::findHeldBackRelease(install.InstallDir, offer.Sequence);
  if (!held) return refused(checkAnswer::invalidRequest, held.err.message, offer);
  if (held.value) {
    const std::string heldText = releaseText(offer) + " " + launcher_client::heldBackText(*held.value);
    if (!mixed) {
      return refused(checkAnswer::heldBack,
                     heldText +
                         "; a higher release is taken once published, and "
                         "launcher_client::retryHeldBackRelease tries this one again",
                     offer);
    }
    // A mixed install cannot wait for the next release: its own release goes on over it.
    auto recorded = recordedReleaseOffer(feedURL, channel, state.value, options);
    if (!recorded) {
      return refused(checkAnswer::heldBack,
                     heldText + "; " + launcher_client::mixedInstallText(state.value) +
                         ", and its recorded release cannot be had from the channel: " + recorded.err.message,
                     offer);
    }
    check.value.Update = std::move(recorded.value);
    check.value.Rollout = {};
  }
  if (mixed) {
    check.value.Answer = checkAnswer::updateAvailable;
    check.value.Repair = true;
  }
  detail::noteOffer(install.InstallDir, check.value);
  return check;
}

}  // namespace launcher_fetch
