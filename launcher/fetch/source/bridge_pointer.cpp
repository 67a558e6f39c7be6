#include "bridge_pointer.h"

#include <algorithm>
#include <vector>

#include "http_get.h"
#include "trust/signature.h"
#include "trust/trusted_key.h"

namespace launcher_fetch::detail {

bool namesAnUntrustedKey(std::string_view signatureBytes) {
  auto document = updater::parseSignature(signatureBytes);
  return document && updater::selectKey(updater::trustedKeys(), document.value.KeyID) == nullptr;
}

updater::result<updater::releasePointer> findBridge(const std::string& channelURL, const std::string& channel,
                                                    std::string_view pointerBytes, std::int32_t installedSequence,
                                                    const transportOptions& options) {
  const auto none = [&](const std::string& why) {
    return updater::result<updater::releasePointer>{
        {},
        updater::fail("no bridging release above the installed sequence " + std::to_string(installedSequence) +
                      " that this build can verify: " + why)};
  };
  auto hinted = updater::parsePointer(pointerBytes);
  if (!hinted) return none("the pointer lists none");
  std::vector<updater::pointerBridge> bridges;
  for (const updater::pointerBridge& bridge : hinted.value.Bridges) {
    if (bridge.Sequence > installedSequence && updater::selectKey(updater::trustedKeys(), bridge.KeyID) != nullptr) {
      bridges.push_back(bridge);
    }
  }
  if (bridges.empty())
    return none(hinted.value.Bridges.empty() ? "the pointer lists none" : "none is signed by a key it trusts");
  std::sort(bridges.begin(), bridges.end(),
            [](const updater::pointerBridge& a, const updater::pointerBridge& b) { return a.Sequence > b.Sequence; });

  std::string why;
  for (const updater::pointerBridge& bridge : bridges) {
    const std::string pointerURL = channelURL + updater::bridgePointerPath(bridge.Sequence);
    auto bytes = fetchDocument(pointerURL, updater::kPointerSizeLimit, true, options, nullptr);
    if (!bytes) {
      why = bytes.err.message;
      continue;
    }
    auto signature = fetchDocument(channelURL + updater::bridgeSignaturePath(bridge.Sequence),
                                   updater::kSignatureSizeLimit, true, options, nullptr);
    if (!signature) {
      why = signature.err.message;
      continue;
    }
    if (auto verified = updater::verifySignature(bytes.value.Bytes, signature.value.Bytes, updater::trustedKeys());
        !verified) {
      why = pointerURL + ": signature rejected: " + verified.err.message;
      continue;
    }
    auto pointer = updater::parsePointer(bytes.value.Bytes);
    if (!pointer) {
      why = pointerURL + ": unreadable: " + pointer.err.message;
      continue;
    }
    if (auto invalid = updater::validatePointer(pointer.value)) {
      why = pointerURL + ": invalid: " + invalid.message;
      continue;
    }
    if (pointer.value.Channel != channel || pointer.value.Sequence != bridge.Sequence) {
      why = pointerURL + ": not the bridge of sequence " + std::to_string(bridge.Sequence) + " in the channel \"" +
            channel + "\"";
      continue;
    }
    return {std::move(pointer.value), updater::ok()};
  }
  return none(why);
}

}  // namespace launcher_fetch::detail
