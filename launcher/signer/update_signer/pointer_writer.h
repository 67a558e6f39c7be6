// The channel's signed pointer as the publisher writes and reads it: "latest.json" and
// its detached signature "latest.sig" in the channel folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_platform/error.h"
#include "trust/release_pointer.h"
#include "update_signer/key_file.h"

namespace updater::signer {

// The pointer's text: JSON with two-space indentation, LF line ends and a final line
// feed, read back and checked before it is returned.
result<std::string> pointerText(const releasePointer& pointer);

// Signs the pointer and puts both files in place: each is written to "<name>.tmp" and
// forced to disk first, and only then are the two renamed over the old ones, so that a
// server never hands out a half-written pointer.
error writeSignedPointer(const std::string& channelDirectory, const signingKey& key, const releasePointer& pointer);

// The same for a bridging release's pointer, at bridges/<sequence>.json and .sig in the
// channel folder.
error writeBridgePointer(const std::string& channelDirectory, const signingKey& key, const releasePointer& pointer);

// The channel's current pointer, checked: present = false when the channel has none yet.
// A pointer that none of `keys` signed, that is damaged or that names another channel is
// an error: nothing may be published over it with these keys.
struct currentPointer {
  bool Present = false;
  releasePointer Pointer;
};
result<currentPointer> readCurrentPointer(const std::string& channelDirectory, const std::string& channel,
                                          const std::vector<trustedKeyMaterial>& keys);

// The keys whose pointer a channel may hold for `signing` to sign over it: its own, and,
// when this build trusts it, every other key the build trusts (the primary key's pointer
// before the backup key takes over from a lost one, the backup key's before the new key
// takes over from it). A key that the build does not trust never takes a channel over.
std::vector<trustedKeyMaterial> acceptedPointerKeys(const trustedKeyMaterial& signing);

// Marks `pointer` issued now (to the second, and after the issue time it held) and
// expiring `lifetime` seconds later.
void stampPointer(releasePointer& pointer, std::int64_t lifetime);

// What a command that signs the channel's pointer again starts from (refresh, and the
// roll-out's commands): the key, the channel folder, and its current pointer, signed by a
// key that `acceptedPointerKeys` gives for it, whose release is still there as published.
struct pointerToResign {
  signingKey Key;
  std::string ChannelDir;
  releasePointer Pointer;
};
// The error names what is wrong ("refusing to <verb>: ..."); key warnings go to `warnings`.
result<pointerToResign> readPointerToResign(const std::string& keyFile, const std::string& site,
                                            const std::string& channel, const std::string& verb, std::string& warnings);

}  // namespace updater::signer
