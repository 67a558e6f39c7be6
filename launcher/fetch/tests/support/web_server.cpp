#include "support/web_server.h"

#include <chrono>
#include <cstdlib>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include "launcher_fetch/update_check.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/child_process.h"

namespace launcher_fetch::testing {

namespace platform = updater::platform;
using updater::testing::binaryDirectory;
using updater::testing::runChild;

namespace {

std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

#ifdef _WIN32
constexpr bool kStartsItsOwnServer = false;
#else
constexpr bool kStartsItsOwnServer = true;
#endif

}  // namespace

webServer::webServer(const std::string& name, bool tls) : name_(name), tls_(tls) {
  std::string root;
  if (kStartsItsOwnServer) {
    // A folder of the build tree, so that nginx (running as whoever runs the test) can
    // read it; removed again when the test ends.
    stateDir_ = platform::joinPath({binaryDirectory(), "..", "fetch_test_servers", name});
    (void)platform::removeTree(stateDir_);
    root = platform::joinPath({stateDir_, "site"});
    std::vector<std::string> arguments = {UPDATER_WEB_SERVER_SCRIPT, "start", platform::joinPath({stateDir_, "state"}),
                                          root};
    if (tls) {
      const std::string key = platform::joinPath({stateDir_, "key.pem"});
      certificate_ = platform::joinPath({stateDir_, "certificate.pem"});
      (void)platform::makeDirectories(stateDir_, 0755);
      const auto made =
          runChild("/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes", "-keyout", key, "-out", certificate_, "-days", "2", "-subj",
                                        "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
      if (made.exitCode != 0) {
        failure_ = "openssl could not make a certificate: " + made.standardError;
        return;
      }
      arguments.insert(arguments.end(), {"--tls", certificate_, key});
    }
    ownServer_ = true;
    const auto started = runChild("/bin/bash", arguments);
    if (started.exitCode != 0) {
      failure_ = "nginx did not start: " + started.standardOutput + started.standardError;
      return;
    }
  } else {
    stateDir_ = platform::joinPath({binaryDirectory(), "..", "fetch_web_server"});
    root = platform::joinPath({stateDir_, "site"});
  }
  siteDir_ = platform::joinPath({root, name});
  (void)platform::removeTree(siteDir_);
  (void)platform::makeDirectories(siteDir_, 0755);
  auto port = platform::readWholeFile(platform::joinPath({stateDir_, "state", "port"}));
  if (!port) {
    failure_ =
        "no web server: " + port.err.message + " (the Windows tests run it through ctest's fetch_web_server fixture)";
    return;
  }
  port_ = std::atoi(trimmedLine(port.value).c_str());
  // A server that ctest runs for every test has logged the requests of earlier runs.
  if (auto log = platform::readWholeFile(platform::joinPath({stateDir_, "state", "access.log"}))) {
    logStart_ = log.value.size();
  }
}

webServer::~webServer() {
  if (ownServer_) {
#ifndef _WIN32
    // A test that adopts orphans (adoptOrphans) has become nginx's parent once the script
    // that started it ended: nginx then stays a zombie after it has stopped, which the
    // script would wait out for ten seconds. Such a test reaps it here.
    if (auto pid = platform::readWholeFile(platform::joinPath({stateDir_, "state", "nginx.pid"}))) {
      const pid_t server = static_cast<pid_t>(std::atoi(trimmedLine(pid.value).c_str()));
      int status = 0;
      if (server > 0 && ::kill(server, SIGTERM) == 0) {
        // Not ours: waitpid says so at once, and the script waits. Ours: reaped once it
        // has stopped, within the script's own bound, after which the script kills it.
        for (int round = 0; round < 1000 && ::waitpid(server, &status, WNOHANG) == 0; ++round) {
          platform::sleepNanoseconds(10'000'000);
        }
      }
    }
#endif
    (void)runChild("/bin/bash", {UPDATER_WEB_SERVER_SCRIPT, "stop", platform::joinPath({stateDir_, "state"})});
    (void)platform::removeTree(stateDir_);
  } else if (!siteDir_.empty()) {
    (void)platform::removeTree(siteDir_);
  }
}

std::string webServer::baseURL() const {
  return std::string(tls_ ? "https" : "http") + "://" + (tls_ ? "localhost" : "127.0.0.1") + ":" +
         std::to_string(port_) + "/" + name_;
}

std::vector<loggedRequest> webServer::requestsLogged() {
  // The mark: a pointer that is not there. nginx answers one request after another and
  // logs each as it completes, so once the mark's line is in, so is every earlier one.
  const std::string mark = "/log-mark-" + std::to_string(++marks_) + "/latest.json";
  transportOptions options;
  options.CertificateAuthorityFile = certificate_;
  (void)checkForUpdate(platform::joinPath({stateDir_, "marks"}), baseURL(), mark.substr(1, mark.find('/', 1) - 1), 0,
                       options);
  const std::string prefix = "/" + name_;
  const std::string log = platform::joinPath({stateDir_, "state", "access.log"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    std::vector<loggedRequest> found;
    bool marked = false;
    auto text = platform::readWholeFile(log);
    std::size_t at = logStart_;
    while (text && !marked && at < text.value.size()) {
      std::size_t end = text.value.find('\n', at);
      if (end == std::string::npos) break;  // a line still being written
      const std::string line = text.value.substr(at, end - at);
      at = end + 1;
      // ... "GET <path> HTTP/1.1" <status> <bytes> ...
      const std::size_t request = line.find("\"GET ");
      if (request == std::string::npos) continue;
      const std::size_t pathStart = request + 5;
      const std::size_t pathEnd = line.find(' ', pathStart);
      const std::size_t quote = line.find('"', pathEnd);
      if (pathEnd == std::string::npos || quote == std::string::npos) continue;
      std::string path = line.substr(pathStart, pathEnd - pathStart);
      for (const std::string& root : {prefix, "/no-ranges" + prefix}) {
        if (path.rfind(root + "/", 0) == 0) {
          path = path.substr(root.size());
          if (path == mark) {
            marked = true;
          } else {
            loggedRequest entry;
            entry.Path = path;
            entry.Status = std::atoi(line.c_str() + quote + 2);
            const std::size_t bytes = line.find(' ', quote + 2);
            if (bytes != std::string::npos) entry.BodyBytes = std::atoll(line.c_str() + bytes + 1);
            found.push_back(entry);
          }
          break;
        }
      }
    }
    if (marked) {
      logStart_ = at;
      return found;
    }
    if (std::chrono::steady_clock::now() > deadline) return found;
    platform::sleepNanoseconds(10'000'000);
  }
}

std::string webServer::noRangesURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/no-ranges/" + name_;
}

}  // namespace launcher_fetch::testing
