// How the fetch library talks to web servers. Portable C++17.
#pragma once

#include <chrono>
#include <string>

namespace launcher_fetch {

struct transportOptions {
  // Connecting (name lookup, TCP and TLS handshakes) must be done within this time.
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(20)};
  // A transfer that receives nothing for this long (no response, or a body that stops
  // flowing) is given up as stalled.
  std::chrono::milliseconds StallTimeout{std::chrono::seconds(30)};
  // Plain http is accepted for loopback hosts (localhost, 127.0.0.0/8, [::1]) only,
  // everything else must be https. A local mirror on another host served over http needs
  // this set; the signatures still protect every byte, but not the user's privacy.
  bool AllowPlainHttpToRemoteHosts = false;
  // Linux only: PEM certificates to trust instead of the system's (a private CA). On
  // Windows the system's store decides; add such a certificate there instead.
  std::string CertificateAuthorityFile;
};

}  // namespace launcher_fetch
