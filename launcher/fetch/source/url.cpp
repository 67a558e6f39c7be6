#include "url.h"

#include <cstdio>
#include <vector>

#include "launcher_platform/text.h"

namespace launcher_fetch::detail {
namespace {

using updater::fail;
using updater::ok;

int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// 127.0.0.0/8 written as four decimal parts.
bool isLoopbackIPv4(std::string_view host) {
  int parts = 0;
  std::size_t at = 0;
  int first = -1;
  // Using <= lets a trailing dot produce one more, empty part, which is refused: "127.0.0.1." is
  // not accepted.
  while (at <= host.size()) {
    const std::size_t dot = host.find('.', at);
    const std::string_view part = host.substr(at, dot == std::string_view::npos ? host.npos : dot - at);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4 && first == 127;
}

bool isLoopbackHost(std::string_view host) { return host == "localhost" || host == "[::1]" || isLoopbackIPv4(host); }

bool allowedInAddress(char c) {
  // Printable ASCII without blanks, quotes, angle brackets and the like: a server's
  // address is never anything else once encoded.
  return c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' && c != '{' &&
         c != '|' && c != '}';
}

// The path of a reference with its "." and ".." elements worked out; the query stays.
std::string withoutDotElements(std::string_view target) {
  // The query is set aside first, because dots and slashes in it are not path elements.
  const std::size_t queryAt = target.find('?');
  const std::string_view path = target.substr(0, queryAt);
  std::vector<std::string_view> kept;
  // Skips the leading slash, which the target must have.
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view element = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    const bool last = slash == std::string_view::npos;
    // In "/a/b/../c" the ".." removes "b" and leaves "/a/c". At the root there is nothing to
    // remove, so it has no effect.
    if (element == "..") {
      if (!kept.empty()) kept.pop_back();
      // A final ".." or "." names a folder, and the empty element keeps its closing slash:
      // "/a/b/.." becomes "/a/".
      if (last) kept.emplace_back();
    } else if (element == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(element);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string_view element : kept) {
    out += '/';
    out += element;
  }
  if (out.empty()) out.push_back('/');
  if (queryAt != std::string_view::npos) out += target.substr(queryAt);
  return out;
}

}  // namespace

std::string webAddress::text() const {
  std::string out = Scheme + "://" + Host;
  if (Port != defaultPort(Scheme)) {
    out.push_back(':');
    out += std::to_string(Port);
  }
  return out + Target;
}

updater::result<webAddress> parseWebAddress(std::string_view text) {
  const auto refused = [&](const std::string& why) {
    return updater::result<webAddress>{{}, fail("unusable address \"" + std::string(text) + "\": " + why)};
  };
  for (char c : text) {
    if (!allowedInAddress(c)) return refused("it holds a character that must be percent-encoded");
  }
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return refused("no scheme");
  webAddress address;
  address.Scheme = updater::lowerCase(text.substr(0, schemeEnd));
  if (address.Scheme != "http" && address.Scheme != "https") return refused("only http and https are supported");
  std::string_view rest = text.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view("/") : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return refused("user names and passwords are not supported");

  std::string_view host = authority;
  std::string_view port;
  bool portGiven = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused("unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refused("bad port");
      port = after.substr(1);
      portGiven = true;
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    portGiven = true;
  }
  if (host.empty() || host == "[]") return refused("no host");
  address.Host = updater::lowerCase(host);  // printable ASCII only, checked above
  address.Port = defaultPort(address.Scheme);
  if (portGiven) {
    if (port.empty() || port.size() > 5) return refused("bad port");
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return refused("bad port");
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return refused("bad port");
    address.Port = value;
  }
  if (target.front() == '?')
    address.Target = std::string(1, '/').append(target);
  else
    address.Target = std::string(target);
  address.Loopback = isLoopbackHost(address.Host);
  return {std::move(address), ok()};
}

// A remote http address passes only with the caller's explicit permission. The parser does not
// apply this rule, so each address to be contacted needs this check as well.
updater::error checkTransportPolicy(const webAddress& address, bool allowPlainHttpToRemoteHosts) {
  if (address.Scheme == "https" || address.Loopback || allowPlainHttpToRemoteHosts) return ok();
  return fail("refusing plain http to " + address.Host + ": use https (plain http is only for loopback addresses)");
}

updater::result<webAddress> resolveRedirect(const webAddress& from, std::string_view location) {
  if (location.empty()) return {{}, fail("a redirect without a location")};
  if (location.find("://") != std::string_view::npos) return parseWebAddress(location);
  const std::string origin = from.Scheme + "://" + from.Host + ":" + std::to_string(from.Port);
  // Tested before the single slash, which would also match. "//other/x" names another host and
  // takes over only the scheme.
  if (location.substr(0, 2) == "//") return parseWebAddress(from.Scheme + ":" + std::string(location));
  if (location.front() == '/') return parseWebAddress(origin + withoutDotElements(location));
  // From "/a/b/c?q", the location "../d" becomes "/a/b/../d" and then "/a/d".
  return parseWebAddress(origin + withoutDotElements(folderOf(from) + std::string(location)));
}

std::string folderOf(const webAddress& address) {
  // The query goes first because it may hold slashes: "/a/b?x=/y" gives "/a/".
  const std::string path = address.Target.substr(0, address.Target.find('?'));
  return path.substr(0, path.rfind('/') + 1);
}

std::string appendPath(const webAddress& base, std::string_view relative) {
  webAddress joined = base;
  std::string path = base.Target.substr(0, base.Target.find('?'));
  // Appends to the whole path, not to its folder: "/feed" and "beta/" give "/feed/beta/". The
  // base's query is dropped, and `relative` goes in as it is, so the caller must have encoded it.
  if (path.empty() || path.back() != '/') path += '/';
  joined.Target = path + std::string(relative);
  return joined.text();
}

// Works on single bytes, so a character of several UTF-8 bytes becomes several escapes. A slash is
// escaped too, which keeps the name one path element; "a b" becomes "a%20b".
std::string encodePathElement(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the closing zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace launcher_fetch::detail
