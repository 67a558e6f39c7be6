// One GET through libcurl's multi interface, driven here in slices of at most 100 ms so
// that a cancel request and a stalled server are noticed within that time.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "http_transfer.h"

namespace launcher_fetch::detail {
namespace {

using steady = std::chrono::steady_clock;

constexpr int kSliceMilliseconds = 100;
// libcurl's default of 16 KiB per read costs a callback, and a write, per 16 KiB.
constexpr long kReceiveBuffer = 512 * 1024;

// Owns one easy handle. It is null when libcurl could not create it, which runTransfer tests
// before use. Do not copy these owners: two copies would clean up the same handle.
struct curlEasy {
  CURL* handle = curl_easy_init();
  ~curlEasy() {
    if (handle) curl_easy_cleanup(handle);
  }
};
struct curlMulti {
  CURLM* handle = curl_multi_init();
  ~curlMulti() {
    if (handle) curl_multi_cleanup(handle);
  }
};
// libcurl keeps a pointer to this list, not a copy, so the object has to outlive the transfer. An
// empty list is null, which curl_slist_free_all accepts.
struct curlHeaderList {
  curl_slist* list = nullptr;
  void add(const char* line) { list = curl_slist_append(list, line); }
  ~curlHeaderList() { curl_slist_free_all(list); }
};

// What the callbacks share with the loop.
struct transferState {
  explicit transferState(const transferRequest& request) : rate(request) {}
  const transferReceiver* receiver = nullptr;
  CURL* easy = nullptr;
  responseHead head;
  bool headDelivered = false;
  // libcurl reports a callback's refusal as a write error; this flag lets runTransfer report it as
  // stopped instead of failed.
  bool stoppedByReceiver = false;
  steady::time_point lastActivity = steady::now();
  rateWindow rate;
};

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in lower case:
// "HTTP/1.1 200" matches "http/".
bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Line ends are cut from the back only, so a bare "\r\n" becomes empty, which onHeaderLine takes
// as the end of a head.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Hands the head to the receiver once; false when the receiver wants no body.
bool deliverHead(transferState& state) {
  // The blank line after the head, each body piece and the end of the transfer all come through
  // here; later calls repeat the decision without calling the receiver again.
  if (state.headDelivered) return !state.stoppedByReceiver;
  state.headDelivered = true;
  long status = 0;
  curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
  state.head.Status = static_cast<int>(status);
  if (!state.receiver->Head(state.head)) state.stoppedByReceiver = true;
  return !state.stoppedByReceiver;
}

// libcurl calls this for each header line. Returning anything but `length` makes it abort the
// transfer, which is how a refused body is stopped before it is read.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* context) {
  auto& state = *static_cast<transferState*>(context);
  const std::size_t length = size * count;
  state.lastActivity = steady::now();
  const std::string_view line(data, length);
  if (startsWithFolded(line, "http/")) {
    // A new response begins (after an interim "100 Continue" too): forget the last head.
    state.head = responseHead{};
    return length;
  }
  if (trimmed(line).empty()) {
    long status = 0;
    curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
    // The blank line after an interim response ends no head the receiver should see; the real one
    // is still to come.
    if (status >= 100 && status < 200) return length;
    return deliverHead(state) ? length : 0;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  // The colon stays part of the name, so "location:" cannot match a longer name that merely starts
  // the same way.
  const std::string_view name = line.substr(0, colon + 1);
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (startsWithFolded(name, "location:") && name.size() == 9) state.head.Location = std::string(value);
  if (startsWithFolded(name, "content-range:") && name.size() == 14) state.head.ContentRange = std::string(value);
  if (startsWithFolded(name, "content-length:") && name.size() == 15)
    state.head.ContentLength = parseContentLength(value);
  if (startsWithFolded(name, "date:") && name.size() == 5) {
    const time_t date = curl_getdate(std::string(value).c_str(), nullptr);
    // curl_getdate gives -1 for a date it cannot read; dates before 1970 are folded into the same
    // value.
    state.head.ServerTime = date < 0 ? -1 : static_cast<std::int64_t>(date);
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& state = *static_cast<transferState*>(context);
  const std::size_t length = size * count;
  state.lastActivity = steady::now();
  state.rate.add(length);
  // Usually the head has gone out already and this only repeats the receiver's answer; the call
  // keeps the order of head before body in any case.
  if (!deliverHead(state)) return 0;
  if (!state.receiver->Body(std::string_view(data, length))) {
    state.stoppedByReceiver = true;
    return 0;
  }
  return length;
}

}  // namespace

transferOutcome runTransfer(const transferRequest& request, const transferReceiver& receiver) {
  static std::once_flag initialised;
  // The global set-up has to come before the first handle and run once per process; call_once
  // makes concurrent first callers wait for it.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  transferOutcome outcome;
  curlEasy easy;
  curlMulti multi;
  if (!easy.handle || !multi.handle) {
    outcome.Message = "libcurl could not start a transfer";
    return outcome;
  }
  transferState state(request);
  state.receiver = &receiver;
  state.easy = easy.handle;
  char errorText[CURL_ERROR_SIZE] = {};

  const std::string url = request.Address.text();
  CURL* e = easy.handle;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect has to come back as a plain response, so that getFollowingRedirects can check its
  // target before anything is sent there.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this libcurl may use signals to time out name lookups, which affects the whole process
  // and does not suit a threaded program.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.ConnectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, "launcher_fetch/1");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &state);
  // A proxy for the machine's own addresses would only get in the way.
  if (request.Address.Loopback) curl_easy_setopt(e, CURLOPT_PROXY, "");
  if (!request.CertificateAuthorityFile.empty()) {
    // The given file replaces the default authorities; clearing CAPATH as well keeps a built-in
    // certificate directory from adding more.
    curl_easy_setopt(e, CURLOPT_CAINFO, request.CertificateAuthorityFile.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  const std::string range = std::to_string(request.RangeFrom) + "-";
  // libcurl adds the unit itself: RangeFrom 1000 gives "1000-" here and "bytes=1000-" in the
  // header. At 0 no range is asked for and the whole file comes.
  if (request.RangeFrom > 0) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  curlHeaderList headers;
  if (request.Fresh) headers.add("Cache-Control: no-cache");
  if (headers.list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);

  curl_multi_add_handle(multi.handle, e);
  bool connected = false;
  CURLcode finished = CURLE_OK;
  bool done = false;
  // Each pass moves data, collects a finished result, and only then looks at cancel and the
  // limits, so a transfer that completed in this pass keeps its own result even if a cancel
  // arrived meanwhile.
  while (!done) {
    int running = 0;
    curl_multi_perform(multi.handle, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (request.Cancel && request.Cancel->load()) {
      outcome.End = transferEnd::cancelled;
      break;
    }
    // The stall clock runs from the moment the request could be sent; before that the
    // connect time-out rules.
    if (!connected) {
      curl_off_t pretransfer = 0;
      // This time stays 0 until the connection, TLS included, is ready for the request.
      curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0) {
        connected = true;
        state.lastActivity = steady::now();
        state.rate.start(state.lastActivity);
      }
    }
    const steady::time_point now = steady::now();
    if (connected && now - state.lastActivity > request.StallTimeout) {
      outcome.End = transferEnd::timedOut;
      outcome.Message = stallMessage(request);
      break;
    }
    if (pastDeadline(request, now)) {
      outcome.End = transferEnd::timedOut;
      outcome.Message = deadlineMessage(request);
      break;
    }
    // With a MinimumRate of 1000 and a StallTimeout of 30000 ms, a window needs 1000 * 30000 /
    // 1000 = 30000 bytes; a server that trickles less ends here although it never stalls.
    if (state.rate.tooSlow(now)) {
      outcome.End = transferEnd::timedOut;
      outcome.Message = tooSlowMessage(request, state.rate.bytes());
      break;
    }
    // Returns as soon as a socket is ready, so the slice delays only the checks, not the data.
    curl_multi_poll(multi.handle, nullptr, 0, kSliceMilliseconds, nullptr);
  }
  // The easy handle must leave the multi handle before the destructors clean up either of them.
  curl_multi_remove_handle(multi.handle, e);
  outcome.HeadReceived = state.headDelivered;
  // The loop was left by a break, which has already set End and, for a time-out, the message.
  if (!done) return outcome;

  if (finished == CURLE_OK) {
    // A body-less response (a redirect, a 404 without text) still has a head to hand over.
    if (!state.headDelivered && !deliverHead(state))
      outcome.End = transferEnd::stopped;
    else
      outcome.End = transferEnd::complete;
    outcome.HeadReceived = true;
  } else if (state.stoppedByReceiver) {
    outcome.End = transferEnd::stopped;
  } else if (finished == CURLE_OPERATION_TIMEDOUT) {
    // The connect time-out is the only one handed to libcurl, so its time-out error can be worded
    // as that one.
    outcome.End = transferEnd::timedOut;
    outcome.Message = connectTimeoutMessage(request);
  } else {
    outcome.End = transferEnd::failed;
    // libcurl does not fill the error buffer for every failure; the general text for the code
    // stands in then.
    outcome.Message = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(finished));
  }
  return outcome;
}

}  // namespace launcher_fetch::detail
