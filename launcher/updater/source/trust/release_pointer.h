// The signed pointer to a channel's current release: "<channel>/latest.json", with its
// detached signature in "latest.sig" (the same document and key as a manifest's). It says
// which sequence is current, where that release's manifest lies and what its SHA-256 is,
// and until when the pointer may be believed. The publisher writes it; launchers read it
// before they download anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/clock.h"
#include "trust/signature.h"

namespace updater {

// A release that carries a new key set: installs below it take it first. Its own pointer,
// signed by a key of the set before it, lies at "<channel>/bridges/<sequence>.json".
struct pointerBridge {
  std::int32_t Sequence = 0;
  std::string KeyID;  // the key that signed the bridging release and its pointer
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
};

inline constexpr std::int32_t kPointerVersion = 1;
inline constexpr std::string_view kPointerFile = "latest.json";
inline constexpr std::string_view kPointerSignatureFile = "latest.sig";
inline constexpr std::string_view kPublishedManifestFile = "manifest.json";
inline constexpr std::string_view kPublishedSignatureFile = "manifest.sig";
// A pointer is a few hundred bytes.
inline constexpr sizeLimit kPointerSizeLimit{64 * 1024, "64 KiB"};

// Reads pointer bytes by the JSON reading rules; the error is the reader's.
result<releasePointer> parsePointer(std::string_view bytes);

// Every member present and well formed: version 1, a plain channel name, a positive
// sequence, a release that is not blank, a manifest path of plain names ending in
// "manifest.json", 64 lowercase hexadecimal digits, and two UTC times, the expiry after
// the issue; bridges, when there are any, by rising sequence from 1 to the pointer's,
// each with a key id of 16 lowercase hexadecimal digits. The first fault is the error.
error validatePointer(const releasePointer& pointer);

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
