#include "launcher_fetch/update_check.h"

#include "bridge_pointer.h"
#include "http_get.h"
#include "platform/clock.h"
#include "trust/release_pointer.h"
#include "trust/signature.h"
#include "url.h"

namespace launcher_fetch {
namespace {

using namespace detail;

launcher_client::result<updateCheck> refusal(checkAnswer answer, const std::string& message,
                                             const offeredUpdate& offer = {}) {
  launcher_client::result<updateCheck> out;
  out.value.Answer = answer;
  out.value.Update = offer;
  out.err = launcher_client::fail(message);
  return out;
}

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
};

updater::result<signedPointer> fetchPointer(const std::string& pointerURL, const std::string& signatureURL,
                                            const transportOptions& options) {
  signedPointer fetched;
  auto bytes = fetchDocument(pointerURL, updater::kPointerSizeLimit, true, options, nullptr);
  if (!bytes) return {{}, bytes.err};
  auto signature = fetchDocument(signatureURL, updater::kSignatureSizeLimit, true, options, nullptr);
  if (!signature) return {{}, signature.err};
  fetched.Bytes = std::move(bytes.value);
  fetched.Signature = std::move(signature.value);
  return {std::move(fetched), updater::ok()};
}

}  // namespace

launcher_client::result<updateCheck> checkForUpdate(const std::string& feedURL, const std::string& channel,
                                                   std::int32_t installedSequence, const transportOptions& options) {
  if (!updater::isPlainChannelName(channel)) {
    return refusal(checkAnswer::invalidRequest, "the channel is not a plain folder name: \"" + channel + "\"");
  }
  if (installedSequence < 0) return refusal(checkAnswer::invalidRequest, "the installed sequence is negative");
  auto feed = parseWebAddress(feedURL);
  if (!feed) return refusal(checkAnswer::invalidRequest, feed.err.message);
  if (auto refused = checkTransportPolicy(feed.value, options.AllowPlainHttpToRemoteHosts)) {
    return refusal(checkAnswer::invalidRequest, refused.message);
  }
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
    if (!fetched) return refusal(checkAnswer::transportFailed, fetched.err.message);
    verified = updater::verifySignature(fetched.value.Bytes, fetched.value.Signature, updater::trustedKeys());
  }
  if (!verified) {
    // Signed by keys this build does not trust yet: the install missed a key rotation,
    // and a bridging release that it can verify brings the new keys.
    std::string message = "pointer signature rejected: " + verified.err.message;
    if (namesAnUntrustedKey(fetched.value.Signature)) {
      auto bridge = findBridge(channelURL, channel, fetched.value.Bytes, installedSequence, options);
      if (bridge) return bridgeOffer(bridge.value, channelURL);
      message += "; " + bridge.err.message;
    }
    return refusal(checkAnswer::badSignature, message);
  }

  auto parsed = updater::parsePointer(fetched.value.Bytes);
  if (!parsed) return refusal(checkAnswer::badPointer, "pointer unreadable: " + parsed.err.message);
  const updater::releasePointer& pointer = parsed.value;
  if (auto invalid = updater::validatePointer(pointer)) {
    return refusal(checkAnswer::badPointer, "pointer invalid: " + invalid.message);
  }

  offeredUpdate offer = offerOf(pointer, channelURL);

  if (pointer.Channel != channel) {
    return refusal(checkAnswer::wrongChannel,
                   "the pointer at " + pointerURL + " is signed for the channel \"" + pointer.Channel + "\"", offer);
  }
  if (updater::pointerExpired(pointer, updater::platform::wallClockNow())) {
    return refusal(checkAnswer::expiredPointer,
                   "the pointer at " + pointerURL + " expired at " + pointer.ExpiresAt +
                       ": the feed is stale, or an old pointer is being served",
                   offer);
  }
  if (pointer.Sequence < installedSequence) {
    return refusal(checkAnswer::pointerBelowInstalled,
                   "the pointer at " + pointerURL + " names sequence " + std::to_string(pointer.Sequence) +
                       ", below the installed sequence " + std::to_string(installedSequence) +
                       ": an old pointer is being served",
                   offer);
  }
  launcher_client::result<updateCheck> out;
  out.value.Answer = pointer.Sequence == installedSequence ? checkAnswer::noUpdate : checkAnswer::updateAvailable;
  out.value.Update = std::move(offer);
  return out;
}

}  // namespace launcher_fetch
