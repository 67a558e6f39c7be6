// Installs that missed a key rotation: the channel's pointer is signed by a key that
// this build does not trust yet. The release that brought the new keys (a bridge) has a
// pointer of its own, signed by a key of the set before it, which such an install can
// verify and follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher_platform/error.h"
#include "launcher_fetch/transport_options.h"
#include "trust/release_pointer.h"

namespace launcher_fetch::detail {

// True when the signature document names a key that this build does not trust (as
// opposed to a signature that does not verify under a key it trusts).
bool namesAnUntrustedKey(std::string_view signatureBytes);

// The bridge to take from `installedSequence`: of the bridges that the channel's pointer
// lists (read as a hint only: `pointerBytes` did not verify), the highest one above
// the installed sequence that names a key this build trusts and whose own pointer at
// "<channel>/bridges/<sequence>.json" verifies under it, is for `channel` and names that
// sequence. Its times do not count: it only ever moves an install up to the bridge, and
// the key that signed it may never sign again. The error says why there is none.
updater::result<updater::releasePointer> findBridge(const std::string& channelURL, const std::string& channel,
                                                    std::string_view pointerBytes, std::int32_t installedSequence,
                                                    const transportOptions& options);

}  // namespace launcher_fetch::detail
