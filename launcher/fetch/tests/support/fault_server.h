// The tests' own small HTTP server, for the faults that a real server does not make on
// request: a connection cut in the middle of a file, a server that stops sending or
// trickles, a redirect to another scheme, a clock of its own. Each connection is served
// on a thread of its own and closed after its response.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

namespace launcher_fetch::testing {

struct faultRequest {
  std::string Path;   // as requested, with its query
  std::string Range;  // the Range header's value, empty when none
};

struct faultResponse {
  std::string Bytes;                         // status line, headers, blank line and body
  std::size_t CutAfter = std::string::npos;  // close (or stall, or trickle, below) after this many bytes
  bool Stall = false;                        // then send nothing more and keep the connection open
  // With Stall: once this becomes true, send the rest after all.
  const std::atomic<bool>* ResumeWhen = nullptr;
  // Then send the rest one byte at a time, this many milliseconds apart (0: no trickle).
  int TrickleMilliseconds = 0;
};

// The response with one more header line (such as "Date: ...") after its status line.
faultResponse withHeader(faultResponse response, const std::string& line);
// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") `seconds` from now.
std::string httpDateFromNow(std::int64_t seconds);

// The response a plain static server gives for `content`, honouring "bytes=<from>-".
faultResponse fileResponse(const std::string& content, const std::string& range);
// A response without a body: "404 Not Found", or a redirect with its Location.
faultResponse statusResponse(int status, const std::string& extraHeaders = "");
// The file under `root` that the request names (fileResponse), or 404.
faultResponse folderResponse(const std::string& root, const faultRequest& request);

class faultServer {
 public:
  // `respond` gets each request and how many earlier requests had the same path.
  using responder = std::function<faultResponse(const faultRequest&, int earlierForPath)>;
  explicit faultServer(responder respond);
  ~faultServer();
  faultServer(const faultServer&) = delete;
  faultServer& operator=(const faultServer&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Ends the server; what it was asked can be read after that.
  void stop();
  const std::vector<faultRequest>& requests() const { return requests_; }
  // While it runs: how many requests for `path` it has had so far.
  int requestsFor(const std::string& path) const;

 private:
  void serve();
  void answer(socketHandle client);

  responder respond_;
  socketHandle listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<faultRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace launcher_fetch::testing
