#include "support/web_server.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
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
    std::vector<std::string> arguments = {UPDATER_WEB_SERVER_SCRIPT, "start", platform::joinPath({stateDir_, "state"}), root};
    if (tls) {
      const std::string key = platform::joinPath({stateDir_, "key.pem"});
      certificate_ = platform::joinPath({stateDir_, "certificate.pem"});
      (void)platform::makeDirectories(stateDir_, 0755);
      const auto made = runChild("/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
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
    failure_ = "no web server: " + port.err.message + " (the Windows tests run it through ctest's fetch_web_server fixture)";
    return;
  }
  port_ = std::atoi(trimmedLine(port.value).c_str());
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
  return std::string(tls_ ? "https" : "http") + "://" + (tls_ ? "localhost" : "127.0.0.1") + ":" + std::to_string(port_) +
         "/" + name_;
}

std::string webServer::noRangesURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/no-ranges/" + name_;
}

}  // namespace launcher_fetch::testing
