// The tests' own small HTTP server, for the faults that a real server does not make on
// request: a connection cut in the middle of a file, a server that stops sending, a
// redirect to another scheme. One connection at a time, each closed after its response.
#pragma once

#include <atomic>
#include <cstddef>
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
  std::string Bytes;                             // status line, headers, blank line and body
  std::size_t CutAfter = std::string::npos;      // close (or stall, below) after this many bytes
  bool Stall = false;                            // then send nothing more and keep the connection open
};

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

 private:
  void serve();
  void answer(socketHandle client);

  responder respond_;
  socketHandle listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<faultRequest> requests_;
  std::thread thread_;
};

}  // namespace launcher_fetch::testing
