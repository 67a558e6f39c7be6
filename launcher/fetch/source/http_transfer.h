// One HTTP GET, and nothing around it: no redirect is followed, every response is handed
// to the receiver as it is. The one header of the library whose implementation differs by
// system: http_transfer_curl.cpp (libcurl) and http_transfer_winhttp.cpp (WinHTTP).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "url.h"

namespace launcher_fetch::detail {

struct transferRequest {
  webAddress Address;
  std::int64_t RangeFrom = 0;  // above 0: "Range: bytes=<RangeFrom>-"
  bool Fresh = false;          // "Cache-Control: no-cache": ask caches on the way for a fresh copy
  std::chrono::milliseconds ConnectTimeout{0};
  std::chrono::milliseconds StallTimeout{0};
  std::string CertificateAuthorityFile;
  const std::atomic<bool>* Cancel = nullptr;
};

struct responseHead {
  int Status = 0;
  std::string Location;            // empty when absent
  std::string ContentRange;        // empty when absent
  std::int64_t ContentLength = -1;  // -1 when absent
};

// The receiver decides after the head whether it wants the body (false stops the
// transfer), and takes the body piece by piece (false stops it too).
struct transferReceiver {
  std::function<bool(const responseHead&)> Head;
  std::function<bool(std::string_view)> Body;
};

enum class transferEnd {
  complete,  // the whole response was received
  stopped,   // the receiver stopped it
  cancelled,
  timedOut,  // no connection within ConnectTimeout, or nothing received for StallTimeout
  failed,    // anything else: refused, reset, cut short, TLS, name lookup ...
};

struct transferOutcome {
  transferEnd End = transferEnd::failed;
  bool HeadReceived = false;
  std::string Message;  // for timedOut and failed: what happened, without the address
};

// Cancel is looked at, and the stall measured, at least every 100 ms.
transferOutcome runTransfer(const transferRequest& request, const transferReceiver& receiver);

// What both transports say, and how both read a header, in one place.
inline std::string connectTimeoutMessage(const transferRequest& request) {
  return "no connection within " + std::to_string(request.ConnectTimeout.count()) + " ms";
}
inline std::string stallMessage(const transferRequest& request) {
  return "nothing received for " + std::to_string(request.StallTimeout.count()) + " ms (the server stalled)";
}
// A Content-Length value: digits only, short enough for 64 bits; -1 for anything else.
inline std::int64_t parseContentLength(std::string_view value) {
  if (value.empty() || value.size() >= 19) return -1;
  std::int64_t parsed = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return -1;
    parsed = parsed * 10 + (c - '0');
  }
  return parsed;
}

}  // namespace launcher_fetch::detail
