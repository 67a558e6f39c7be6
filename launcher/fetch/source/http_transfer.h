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
  // A document's deadline: the transfer must have ended by `Deadline`, which the caller
  // set `DeadlineLength` after the document's first request. None when the length is 0.
  std::chrono::steady_clock::time_point Deadline{};
  std::chrono::milliseconds DeadlineLength{0};
  // A file's floor: fewer body bytes than this many per second within any StallTimeout
  // (counted from the moment the request is out) end the transfer. None when 0.
  std::int64_t MinimumRate = 0;
  std::string CertificateAuthorityFile;
  const std::atomic<bool>* Cancel = nullptr;
};

struct responseHead {
  int Status = 0;
  std::string Location;             // empty when absent
  std::string ContentRange;         // empty when absent
  std::int64_t ContentLength = -1;  // -1 when absent
  std::int64_t ServerTime = -1;     // the Date header in Unix seconds; -1 when absent or unreadable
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
  timedOut,  // no connection within ConnectTimeout, nothing received for StallTimeout,
             // past the document's deadline, or below the file's minimum rate
  failed,    // anything else: refused, reset, cut short, TLS, name lookup ...
};

struct transferOutcome {
  transferEnd End = transferEnd::failed;
  bool HeadReceived = false;
  std::string Message;  // for timedOut and failed: what happened, without the address
};

// Cancel is looked at, and the stall, the deadline and the rate measured, at least every
// 100 ms.
transferOutcome runTransfer(const transferRequest& request, const transferReceiver& receiver);

// What the transports count to judge a file's rate: body bytes within the current window
// of one StallTimeout.
class rateWindow {
 public:
  explicit rateWindow(const transferRequest& request) : request_(request) {}
  // The window starts when the request is out.
  void start(std::chrono::steady_clock::time_point now) {
    started_ = now;
    bytes_ = 0;
    running_ = true;
  }
  void add(std::size_t bytes) { bytes_ += static_cast<std::int64_t>(bytes); }
  // True when a window has ended with fewer bytes than the floor asks; a window that
  // met it is followed by the next.
  bool tooSlow(std::chrono::steady_clock::time_point now) {
    if (!running_ || request_.MinimumRate <= 0 || now - started_ < request_.StallTimeout) return false;
    const std::int64_t wanted = request_.MinimumRate * request_.StallTimeout.count() / 1000;
    if (bytes_ < wanted) return true;
    start(now);
    return false;
  }
  std::int64_t bytes() const { return bytes_; }

 private:
  const transferRequest& request_;
  std::chrono::steady_clock::time_point started_{};
  std::int64_t bytes_ = 0;
  bool running_ = false;
};

inline bool pastDeadline(const transferRequest& request, std::chrono::steady_clock::time_point now) {
  return request.DeadlineLength.count() > 0 && now >= request.Deadline;
}

// What both transports say, and how both read a header, in one place.
inline std::string connectTimeoutMessage(const transferRequest& request) {
  return "no connection within " + std::to_string(request.ConnectTimeout.count()) + " ms";
}
inline std::string stallMessage(const transferRequest& request) {
  return "nothing received for " + std::to_string(request.StallTimeout.count()) + " ms (the server stalled)";
}
inline std::string deadlineMessage(const transferRequest& request) {
  return "not complete within " + std::to_string(request.DeadlineLength.count()) + " ms (the deadline for a document)";
}
inline std::string tooSlowMessage(const transferRequest& request, std::int64_t received) {
  return std::to_string(received) + " bytes in " + std::to_string(request.StallTimeout.count()) +
         " ms, below the minimum of " + std::to_string(request.MinimumRate) +
         " bytes per second for a file (the server is too slow)";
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
