// How the fetch library talks to web servers, how far it believes what they serve, and
// how much memory it may spend on a patch.
// Portable C++17.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "launcher_fetch/freshness.h"

namespace launcher_fetch {

struct transportOptions {
  // Connecting (name lookup, TCP and TLS handshakes) must be done within this time.
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(20)};
  // A transfer that receives nothing for this long (no response, or a body that stops
  // flowing) is given up as stalled.
  std::chrono::milliseconds StallTimeout{std::chrono::seconds(30)};
  // Each document (the pointer, its signature, the manifest, its signature) must have
  // arrived whole within this time of its first request, redirects included, however
  // the server spreads its bytes: "not complete within <n> ms (the deadline for a
  // document)". The largest of them is the 1 MiB manifest.
  std::chrono::milliseconds DocumentDeadline{std::chrono::seconds(60)};
  // A file of the release must arrive at no less than this many bytes per second on
  // average over every StallTimeout of each request, or the request is given up: "... below
  // the minimum of <n> bytes per second for a file (the server is too slow)". What arrived
  // stays for the next call to resume. 0 turns the floor off.
  std::int64_t MinimumFileRate = 4096;
  // Plain http is accepted for loopback hosts (localhost, 127.0.0.0/8, [::1]) only,
  // everything else must be https. A local mirror on another host served over http needs
  // this set; the signatures still protect every byte, but not the user's privacy.
  bool AllowPlainHttpToRemoteHosts = false;
  // Linux only: PEM certificates to trust instead of the system's (a private CA). On
  // Windows the system's store decides; add such a certificate there instead.
  std::string CertificateAuthorityFile;
  // How far a channel's pointer is believed (launcher_fetch/freshness.h).
  freshnessLimits Freshness;
  // A patch is taken only when decoding it needs no more memory than this: the installed
  // file, the patch and the result are held together while it is decoded (the decoder's
  // own context and buffers, under 1 MiB, come on top). A file whose patch needs more is
  // fetched whole. 0 takes no patches at all.
  std::int64_t PatchMemoryLimit = std::int64_t{256} << 20;
};

}  // namespace launcher_fetch
