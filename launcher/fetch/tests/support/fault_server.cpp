/*
 * Runs a small HTTP/1.1 server on loopback whose answers come from a callback, and builds the
 * responses that such a callback can return. An accept thread hands each connection to a thread of
 * its own, which reads one request, records it, asks the callback for a response and plays that
 * out, faults included. The request list is shared between those threads under a mutex, while an
 * atomic stop flag ends their loops. Waits are cut into short slices so that the flag is noticed
 * soon.
 */
#include "support/fault_server.h"

#include <gtest/gtest.h>

#include <ctime>

#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"

namespace launcher_fetch::testing {
namespace {

// Bounds how long the accept loop, a read or a stalled response waits before it looks at the stop
// flag again.
constexpr int kSliceMilliseconds = 50;

std::string reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
  }
}

// Starts after the first line break, so the request line is never taken for a header. Names are
// lowered before comparing, hence `lowerName` must be lower case already: "Range: bytes=4-" looked
// up as "range" gives "bytes=4-". A missing header and one without a value both give "".
std::string headerValue(const std::string& head, const std::string& lowerName) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    std::string line = head.substr(at, head.find("\r\n", at) - at);
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == lowerName && line.size() > name.size() + 1) {
      std::string value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
  }
  return "";
}

}  // namespace

faultResponse fileResponse(const std::string& content, const std::string& range) {
  const std::string prefix = "bytes=";
  // Only the open-ended form is honoured; another range falls through to the full 200 response.
  if (range.rfind(prefix, 0) == 0 && range.back() == '-') {
    const std::size_t from = std::stoull(range.substr(prefix.size()));
    // With 10 bytes of content, "bytes=4-" gives 6 bytes and "Content-Range: bytes 4-9/10", while
    // "bytes=10-" starts past the last byte and gets 416.
    if (from >= content.size())
      return statusResponse(416, "Content-Range: bytes */" + std::to_string(content.size()) + "\r\n");
    const std::string body = content.substr(from);
    return {"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/" +
            std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + body};
  }
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" +
          content};
}

faultResponse withHeader(faultResponse response, const std::string& line) {
  const std::size_t afterStatus = response.Bytes.find("\r\n") + 2;
  response.Bytes.insert(afterStatus, line + "\r\n");
  // The cut counts from the start of the response, so it moves with the inserted line: adding
  // "Date: x" (7 characters and a line break) turns a cut after 100 bytes into one after 109.
  if (response.CutAfter != std::string::npos && response.CutAfter >= afterStatus) response.CutAfter += line.size() + 2;
  return response;
}

std::string httpDateFromNow(std::int64_t seconds) {
  const std::time_t moment = std::time(nullptr) + static_cast<std::time_t>(seconds);
  std::tm parts{};
#ifdef _WIN32
  // The two platforms take these arguments in opposite order.
  gmtime_s(&parts, &moment);
#else
  gmtime_r(&moment, &parts);
#endif
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// `extraHeaders` goes in as it stands, so each line in it must bring its own "\r\n".
faultResponse statusResponse(int status, const std::string& extraHeaders) {
  return {"HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n" + extraHeaders +
          "Content-Length: 0\r\nConnection: close\r\n\r\n"};
}

faultResponse folderResponse(const std::string& root, const faultRequest& request) {
  auto content = updater::platform::readWholeFile(updater::platform::joinPath({root, request.Path}));
  if (!content) return statusResponse(404);
  return fileResponse(content.value, request.Range);
}

// The thread starts last, once the listener and port that it and the callers read are set.
faultServer::faultServer(responder respond) : respond_(std::move(respond)) {
  listener_ = listenOnLoopback(port_);
  EXPECT_NE(listener_, kNoSocket) << "the fault server found no port";
  thread_ = std::thread([this] { serve(); });
}

faultServer::~faultServer() { stop(); }

void faultServer::stop() {
  stopping_ = true;
  // The accept thread is joined first because it alone adds to `connections_`; after that the list
  // can be walked without a lock. A second call, as from the destructor after an explicit stop,
  // finds nothing left to join or close.
  if (thread_.joinable()) thread_.join();
  for (std::thread& connection : connections_) {
    if (connection.joinable()) connection.join();
  }
  closeSocket(listener_);
  listener_ = kNoSocket;
}

int faultServer::requestsFor(const std::string& path) const {
  std::lock_guard<std::mutex> held(lock_);
  int count = 0;
  for (const auto& seen : requests_) count += seen.Path == path ? 1 : 0;
  return count;
}

void faultServer::serve() {
  while (!stopping_) {
    const socketHandle client = acceptWithin(listener_, kSliceMilliseconds);
    if (client == kNoSocket) continue;
    connections_.emplace_back([this, client] {
      answer(client);
      closeSocket(client);
    });
  }
}

void faultServer::answer(socketHandle client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int got = receiveWithin(client, buffer, sizeof buffer, kSliceMilliseconds);
    // A quiet slice is retried until the server stops; then -2 falls through to the return below,
    // like a close or an error.
    if (got == -2 && !stopping_) continue;
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  faultRequest request;
  const std::size_t pathStart = head.find(' ') + 1;
  request.Path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
  // Keeps the line break of the last header but drops the blank line.
  request.Range = headerValue(head.substr(0, head.find("\r\n\r\n") + 2), "range");
  int earlier = 0;
  {
    // Counting and recording under one lock gives simultaneous requests for the same path
    // different counts.
    std::lock_guard<std::mutex> held(lock_);
    for (const auto& seen : requests_) earlier += seen.Path == request.Path ? 1 : 0;
    requests_.push_back(request);
  }

  // Called without the lock, so the callback may use requestsFor, but it can run on several
  // connection threads at once.
  const faultResponse response = respond_(request, earlier);
  const std::string_view bytes(response.Bytes);
  if (!sendAll(client, bytes.substr(0, response.CutAfter))) return;
  // The default cut, npos, has sent everything above; the check keeps substr from throwing on a
  // cut beyond the end.
  std::string_view rest = response.CutAfter < bytes.size() ? bytes.substr(response.CutAfter) : std::string_view();
  if (response.TrickleMilliseconds > 0) {
    // A byte at a time; a client that gives up is noticed while waiting for the next.
    while (!rest.empty() && !stopping_) {
      if (!sendAll(client, rest.substr(0, 1))) return;
      rest.remove_prefix(1);
      // This wait is also the pause between two bytes.
      const int got = receiveWithin(client, buffer, sizeof buffer, response.TrickleMilliseconds);
      if (got == 0 || got == -1) return;
    }
    return;
  }
  if (!response.Stall) return;
  // Hold the connection, sending nothing, until the client gives up, the test lets the
  // rest go or the test ends.
  while (!stopping_) {
    if (response.ResumeWhen && response.ResumeWhen->load()) {
      (void)sendAll(client, rest);
      return;
    }
    const int got = receiveWithin(client, buffer, sizeof buffer, kSliceMilliseconds);
    if (got == 0 || got == -1) return;
  }
}

}  // namespace launcher_fetch::testing
