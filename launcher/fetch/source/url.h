// Web addresses as the fetch library uses them: http and https only, a host, an optional
// port, a path and query. No user name or password, no fragment.
#pragma once

#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace launcher_fetch::detail {

struct webAddress {
  std::string Scheme;  // "http" or "https"
  std::string Host;    // as written, lower case; an IPv6 address keeps its brackets
  int Port = 0;        // the scheme's default when none is written
  std::string Target;  // path and query, beginning with "/"
  bool Loopback = false;

  std::string text() const;  // scheme://host[:port]target, the port only when not the default
};

updater::result<webAddress> parseWebAddress(std::string_view text);

// https always; http to loopback hosts, and to others only when the caller allowed it.
updater::error checkTransportPolicy(const webAddress& address, bool allowPlainHttpToRemoteHosts);

// The address a redirect's Location names, resolved against the address that was asked.
updater::result<webAddress> resolveRedirect(const webAddress& from, std::string_view location);

// `base` (whose path is a folder, with or without a final "/") followed by "/" and
// `relative`; the query of `base` is dropped.
std::string appendPath(const webAddress& base, std::string_view relative);

// A name as one path element: every byte but ASCII letters, digits and "-._~" as %XX.
std::string encodePathElement(std::string_view name);

// Everything up to and including the last "/" of the path (the query dropped).
std::string folderOf(const webAddress& address);

}  // namespace launcher_fetch::detail
