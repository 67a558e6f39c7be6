// The signed pointer to a channel's current release: "<channel>/latest.json", with its
// detached signature in "latest.sig" (the same document and key as a manifest's). It says
// which sequence is current, where that release's manifest lies and what its SHA-256 is,
// and until when the pointer may be believed. The publisher writes it; launchers read it
// before they download anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_contract/size_limits.h"
#include "launcher_platform/error.h"
#include "launcher_platform/clock.h"
#include "trust/signature.h"

namespace updater {

// A release that carries a new key set: installs below it take it first. Its own pointer,
// signed by a key of the set before it, lies at "<channel>/bridges/<sequence>.json".
struct pointerBridge {
  std::int32_t Sequence = 0;
  std::string KeyID;  // the key that signed the bridging release and its pointer
};

// A stage of a roll-out: from `At` on (UTC), `Percent` of the installs take the release.
struct rolloutStage {
  std::string At;
  std::int32_t Percent = 0;
};

// "rollout": which installs take the release, decided on each install from its own id
// (trust/rollout.h). The share in force is that of the last stage whose time has come,
// none before the first; a halted roll-out is taken by no install.
struct pointerRollout {
  std::string Salt;                  // 16 lowercase hexadecimal digits, new for each release
  std::vector<rolloutStage> Stages;  // by rising time and rising share
  bool Halted = false;
};

struct releasePointer {
  std::int32_t PointerVersion = 0;
  std::string Channel;
  std::int32_t Sequence = 0;
  std::string Release;
  std::string Manifest;        // relative to the channel folder: "<sequence>/manifest.json"
  std::string ManifestSHA256;  // 64 lowercase hexadecimal digits
  std::string IssuedAt;        // UTC, as the state record writes its time: 2024-05-01T13:45:10Z
  std::string ExpiresAt;
  // "bridges", when the channel's key set was ever rotated: every bridging release, by
  // ascending sequence. A launcher that cannot verify this pointer reads the list as a
  // hint only, and believes nothing but the bridge's own signed pointer.
  std::vector<pointerBridge> Bridges;
  // A staged roll-out, and the sequence below which an install takes the release whatever
  // the roll-out's share (0: none). Only a pointer of kRolloutPointerVersion has them, so
  // that a reader that knows nothing of roll-outs refuses it instead of installing a
  // release meant for a share of the installs, or halted.
  bool HasRollout = false;
  pointerRollout Rollout;
  std::int32_t RequiredBelow = 0;
};

inline constexpr std::int32_t kPointerVersion = 1;
inline constexpr std::int32_t kRolloutPointerVersion = 2;
// More stages than any schedule needs; a pointer stays a few hundred bytes.
inline constexpr std::size_t kMostRolloutStages = 32;
inline constexpr std::string_view kPointerFile = "latest.json";
inline constexpr std::string_view kPointerSignatureFile = "latest.sig";
inline constexpr std::string_view kPublishedManifestFile = "manifest.json";
inline constexpr std::string_view kPublishedSignatureFile = "manifest.sig";

// Reads pointer bytes by the JSON reading rules; the error is the reader's.
result<releasePointer> parsePointer(std::string_view bytes);

// Every member present and well formed: version 1, or 2 with a roll-out, a plain channel
// name, a positive sequence, a release that is not blank, a manifest path of plain names
// ending in "manifest.json", 64 lowercase hexadecimal digits, and two UTC times, the
// expiry after the issue; bridges, when there are any, by rising sequence from 1 to the
// pointer's, each with a key id of 16 lowercase hexadecimal digits; a roll-out (version 2
// only, and always there) with a salt of 16 lowercase hexadecimal digits and 1 to 32
// stages, each a UTC time and a share from 0 to 100, both strictly rising; and
// "required_below", when given (version 2 only), from 1 to the pointer's sequence. The
// first fault is the error.
error validatePointer(const releasePointer& pointer);

// The roll-out's own rules, as validatePointer applies them.
inline constexpr std::size_t kRolloutSaltDigits = 16;
error validateRollout(const pointerRollout& rollout);

// A channel name is one plain folder name that every file system and URL takes as it
// is: 1 to 64 ASCII letters, digits, "-", "_" and ".", beginning with a letter or a digit,
// not ending in ".", and no Windows device name.
bool isPlainChannelName(std::string_view name);

// A single file name that every Windows file system can hold (the health token's rule):
// what a staged or published file may be called.
bool isPlainFileName(std::string_view name);

// "<sequence>/manifest.json" for a published sequence.
std::string publishedManifestPath(std::int32_t sequence);

// "bridges/<sequence>.json" and "bridges/<sequence>.sig", relative to the channel folder:
// the pointer of a bridging release and its signature.
std::string bridgePointerPath(std::int32_t sequence);
std::string bridgeSignaturePath(std::int32_t sequence);

// The time text of the state record (RFC 3339 in UTC, ending in Z, with an optional
// fraction of up to nine digits), and its reading. Anything else is an error.
result<platform::wallTime> parseUtcTime(std::string_view text);
std::string formatUtcTime(platform::wallTime moment);

// True once `now` has reached the pointer's expiry (which must parse).
bool pointerExpired(const releasePointer& pointer, platform::wallTime now);

}  // namespace updater
