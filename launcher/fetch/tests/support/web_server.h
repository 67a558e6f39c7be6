// nginx serving a site folder of the test's own on a loopback port. On Linux the test
// starts it (scripts/static-web-server.sh, which writes its configuration) and stops it
// when done; a Windows test under wine cannot start a Linux program, so ctest starts one
// server before the Windows tests and stops it after them (the fetch_web_server fixture)
// and each test gets a folder of its own under that server's site.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher_fetch::testing {

// One line of the server's access log.
struct loggedRequest {
  std::string Path;  // relative to webServer::baseURL(), such as "/stable/2/manifest.json"
  int Status = 0;
  std::int64_t BodyBytes = 0;
};

class webServer {
 public:
  // `name`: the test's own folder under the site; `tls`: https with a certificate made for
  // the test (Linux only), whose file is certificateFile().
  explicit webServer(const std::string& name, bool tls = false);
  ~webServer();
  webServer(const webServer&) = delete;
  webServer& operator=(const webServer&) = delete;

  bool running() const { return port_ > 0; }
  const std::string& failure() const { return failure_; }
  // The folder this server shows at baseURL() (and, with range requests off, at
  // noRangesURL()); empty at the start of each test.
  const std::string& siteDir() const { return siteDir_; }
  std::string baseURL() const;
  std::string noRangesURL() const;
  const std::string& certificateFile() const { return certificate_; }
  // What the server has answered for this test's folder since the last call (or since
  // the test began), in the order answered, from its access log. A request of its own
  // comes last, and the log is read once that one is in it: every request answered
  // before it is then in the log too.
  std::vector<loggedRequest> requestsLogged();

 private:
  std::string name_;
  std::string stateDir_;
  std::string siteDir_;
  std::string certificate_;
  std::string failure_;
  bool ownServer_ = false;
  bool tls_ = false;
  int port_ = 0;
  int marks_ = 0;
  std::size_t logStart_ = 0;  // the access log's size when this test began
};

}  // namespace launcher_fetch::testing
