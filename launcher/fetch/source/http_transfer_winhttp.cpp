// One GET through WinHTTP (the system's proxy settings and TLS). WinHTTP's synchronous
// calls block for as long as the server keeps them waiting, so they run on a thread of
// their own that hands the head and the body over in pieces; this thread waits at most
// 100 ms at a time, so that a cancel request and a stalled server are noticed within
// that time. A transfer given up is left to end on its own (WinHTTP's own time-outs
// bound it); the thread then touches nothing but what it shares with nobody else.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "http_transfer.h"
#include "launcher_platform/wide_text_windows.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// Lets the code build with SDK headers that lack the constant; a system that does not accept the
// value is dealt with in openSession.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
// Also for older SDK headers; readResponse falls back to TLS 1.2 where the system refuses this
// flag.
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace launcher_fetch::detail {
namespace {

using steady = std::chrono::steady_clock;

// The longest single wait of the calling thread, and so roughly how late a cancel or an expired
// limit can be noticed.
constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr std::size_t kPiece = 512 * 1024;
// The reading thread waits while this much is handed over and not yet taken.
constexpr std::size_t kMostBuffered = 2 * 1024 * 1024;

// Closes its handle on every way out of readResponse. Declared in the order session, connection,
// request, the handles are closed in reverse, children before parents.
struct internetHandle {
  HINTERNET handle = nullptr;
  ~internetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// What the reading thread and the caller share; it lives as long as either needs it.
struct exchange {
  // Held for each access to the fields below, by either thread. It is not recursive, so finish and
  // abandon must be called without it.
  std::mutex lock;
  // Serves both directions, so each wait tests its own condition and every change is announced
  // with notify_all.
  std::condition_variable changed;
  // reading thread -> caller
  bool requestSent = false;
  // Means something only once requestSent is true.
  steady::time_point sentAt;
  bool headReady = false;
  responseHead head;
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  // Nothing more will be added to `pieces`, but some may still wait there to be taken.
  bool finished = false;
  // Stays ERROR_SUCCESS when the response ended normally or the receiver wanted no body.
  DWORD failure = ERROR_SUCCESS;
  bool failedBeforeHead = false;
  // caller -> reading thread
  bool bodyWanted = false;
  // Separates "no body wanted" from "not answered yet", as bodyWanted is false in both cases.
  bool decided = false;
  // Each wait of the reading thread tests this too; otherwise it would sleep for ever once the
  // caller has gone.
  bool abandoned = false;
};

// Gives an empty string for an absent header. `name` matters only for headers asked for with
// WINHTTP_QUERY_CUSTOM.
std::string queryText(HINTERNET request, DWORD info, const wchar_t* name) {
  DWORD bytes = 0;
  // Meant to fail: called without a buffer, it reports the size needed, in bytes and with the
  // terminator.
  WinHttpQueryHeaders(request, info, name, WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return "";
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, name, value.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) return "";
  // On success the count leaves out the terminator. For 12 characters the first call asks for 26
  // bytes, the buffer gets 26 / 2 + 1 = 14 characters, and the second call reports 24 bytes, which
  // cuts the text back to 12.
  value.resize(bytes / sizeof(wchar_t));
  return updater::platform::narrowToUtf8(value);
}

// The Date header in Unix seconds, -1 when absent or unreadable.
std::int64_t queryServerTime(HINTERNET request) {
  SYSTEMTIME date{};
  DWORD size = sizeof date;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_DATE | WINHTTP_QUERY_FLAG_SYSTEMTIME, WINHTTP_HEADER_NAME_BY_INDEX,
                           &date, &size, WINHTTP_NO_HEADER_INDEX)) {
    return -1;
  }
  FILETIME asFileTime{};
  if (!SystemTimeToFileTime(&date, &asFileTime)) return -1;
  // A FILETIME counts steps of 100 ns from 1601 in two 32-bit halves, hence the joining and the
  // ten million per second below.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(asFileTime.dwHighDateTime) << 32) | asFileTime.dwLowDateTime;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::uint64_t kUnixEpochInSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
  const std::uint64_t seconds = ticks / kTicksPerSecond;
  // One second into 1970 is 11644473601 s after 1601 and gives 1. An earlier date gives -1, as the
  // unsigned subtraction would otherwise wrap.
  return seconds < kUnixEpochInSeconds ? -1 : static_cast<std::int64_t>(seconds - kUnixEpochInSeconds);
}

// WinHTTP says when the request has gone out: from then on, waiting is the server's stall.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  // The context is 0 until WinHttpSendRequest sets it, so a notification before that has no
  // exchange to write to.
  if (status != WINHTTP_CALLBACK_STATUS_REQUEST_SENT || context == 0) return;
  auto& shared = *reinterpret_cast<exchange*>(context);
  std::lock_guard<std::mutex> held(shared.lock);
  // Keeps the first time, so a second notification for the same request does not move the start of
  // the stall clock.
  if (!shared.requestSent) shared.sentAt = steady::now();
  shared.requestSent = true;
}

// Reports a failed WinHTTP call and ends the reading thread's part. Callers pass GetLastError() as
// an argument, so the code is read before the handles are closed and can change it.
void finish(exchange& shared, DWORD failure, bool beforeHead) {
  std::lock_guard<std::mutex> held(shared.lock);
  shared.failure = failure;
  shared.failedBeforeHead = beforeHead;
  shared.finished = true;
  shared.changed.notify_all();
}

HINTERNET openSession(bool loopback) {
  const wchar_t* agent = L"launcher_fetch/1";
  // Requests to the machine itself go past any proxy.
  if (loopback)
    return WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // The system's proxy settings, automatic configuration included where the system has
  // it (Windows 8.1 on); older systems know only the WinHTTP default.
  HINTERNET session =
      WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return session;
}

// Runs on the detached thread and may outlive runTransfer, so both parameters are its own copies.
// Through `shared` it hands over the head, waits for the decision, then queues the body piece by
// piece; it never calls the receiver.
void readResponse(std::shared_ptr<exchange> shared, transferRequest request) {
  const webAddress& address = request.Address;
  internetHandle session{openSession(address.Loopback)};
  if (!session.handle) return finish(*shared, GetLastError(), true);
  const int connectMs = static_cast<int>(request.ConnectTimeout.count());
  const int stallMs = static_cast<int>(request.StallTimeout.count());
  // The caller's own watch ends a stalled transfer; WinHTTP's limit is a little longer
  // only so that a call never waits for ever.
  WinHttpSetTimeouts(session.handle, connectMs, connectMs, stallMs + 1000, stallMs + 1000);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // A system that does not know TLS 1.3 rejects the whole set, so the second attempt asks for TLS
  // 1.2 alone.
  if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }

  std::string host = address.Host;
  // An IPv6 address stands in brackets in a URL, but WinHttpConnect wants it bare: "[::1]" becomes
  // "::1".
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  internetHandle connection{WinHttpConnect(session.handle, updater::platform::widenUtf8(host).c_str(),
                                           static_cast<INTERNET_PORT>(address.Port), 0)};
  if (!connection.handle) return finish(*shared, GetLastError(), true);
  internetHandle httpRequest{WinHttpOpenRequest(
      connection.handle, L"GET", updater::platform::widenUtf8(address.Target).c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, address.Scheme == "https" ? WINHTTP_FLAG_SECURE : 0)};
  if (!httpRequest.handle) return finish(*shared, GetLastError(), true);
  // Redirects are judged by the caller, one at a time.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(httpRequest.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  // WinHTTP would otherwise keep cookies and send them back by itself.
  WinHttpSetOption(httpRequest.handle, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);

  // Has to be set before the send, or the notification that starts the stall clock would be
  // missed.
  WinHttpSetStatusCallback(httpRequest.handle, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);

  std::wstring headers;
  // RangeFrom 1000 gives "Range: bytes=1000-"; at 0 the line is left out and the whole file is
  // asked for.
  if (request.RangeFrom > 0) headers += L"Range: bytes=" + std::to_wstring(request.RangeFrom) + L"-\r\n";
  if (request.Fresh) headers += L"Cache-Control: no-cache\r\n";
  // A length of -1 lets WinHTTP measure the header text itself. The raw pointer to the exchange
  // stays valid for the callback because this function holds `shared` until after the request
  // handle is closed.
  if (!WinHttpSendRequest(httpRequest.handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                          reinterpret_cast<DWORD_PTR>(shared.get()))) {
    return finish(*shared, GetLastError(), true);
  }
  {
    std::lock_guard<std::mutex> held(shared->lock);
    // Sets the time only if the callback has not done so, so the caller's clocks start in either
    // case.
    if (!shared->requestSent) shared->sentAt = steady::now();
    shared->requestSent = true;
  }
  if (!WinHttpReceiveResponse(httpRequest.handle, nullptr)) return finish(*shared, GetLastError(), true);

  responseHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(httpRequest.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.Status = static_cast<int>(status);
  head.Location = queryText(httpRequest.handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX);
  head.ContentRange = queryText(httpRequest.handle, WINHTTP_QUERY_CUSTOM, L"Content-Range");
  const std::string length = queryText(httpRequest.handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX);
  head.ContentLength = parseContentLength(length);
  head.ServerTime = queryServerTime(httpRequest.handle);
  {
    std::unique_lock<std::mutex> held(shared->lock);
    // The head is complete before headReady is set, and both change under one lock, so the caller
    // cannot see half of it.
    shared->head = head;
    shared->headReady = true;
    shared->changed.notify_all();
    // No body is read before the caller has answered, so a refused response costs no further
    // reading. The wait releases the lock, which the caller needs to store its answer.
    shared->changed.wait(held, [&] { return shared->decided || shared->abandoned; });
    if (shared->abandoned || !shared->bodyWanted) {
      shared->finished = true;
      shared->changed.notify_all();
      return;
    }
  }

  std::string buffer(kPiece, '\0');
  while (true) {
    // Asking what is there first: a read of more than that would wait for the rest.
    DWORD available = 0;
    // Blocks until something has arrived or the response is over. At the end it reports 0, the
    // read is skipped, and `got` stays 0, which closes the loop below.
    if (!WinHttpQueryDataAvailable(httpRequest.handle, &available)) return finish(*shared, GetLastError(), false);
    DWORD got = 0;
    if (available > 0 && !WinHttpReadData(httpRequest.handle, buffer.data(),
                                          available < kPiece ? available : static_cast<DWORD>(kPiece), &got)) {
      return finish(*shared, GetLastError(), false);
    }
    std::unique_lock<std::mutex> held(shared->lock);
    if (got == 0 || shared->abandoned) {
      shared->finished = true;
      shared->changed.notify_all();
      return;
    }
    shared->pieces.emplace_back(buffer.data(), got);
    shared->buffered += got;
    shared->changed.notify_all();
    // The limit is tested after adding, so the queue can pass it by less than one piece: just
    // under 2 MiB held plus 512 KiB makes at most about 2.5 MiB.
    shared->changed.wait(held, [&] { return shared->buffered < kMostBuffered || shared->abandoned; });
  }
}

// Words the common failures for the user; for the rest, the system's text with the code added.
// Time-outs do not come here, runTransfer words them itself.
std::string describe(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset or closed";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the secure connection failed (certificate not trusted or TLS refused)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's response could not be read";
    default: return updater::platform::systemErrorText(code) + " (WinHTTP error " + std::to_string(code) + ")";
  }
}

}  // namespace

transferOutcome runTransfer(const transferRequest& request, const transferReceiver& receiver) {
  transferOutcome outcome;
  if (!request.CertificateAuthorityFile.empty()) {
    // Refused openly instead of ignored, so nobody believes the file is in use. End keeps its
    // default, failed.
    outcome.Message = "a certificate file is not used on Windows: add the certificate to the system's store";
    return outcome;
  }
  auto shared = std::make_shared<exchange>();
  // Tells the reading thread that nothing more will be taken. It takes the lock itself, so `held`
  // must be released first.
  const auto abandon = [&] {
    std::lock_guard<std::mutex> held(shared->lock);
    shared->abandoned = true;
    shared->changed.notify_all();
  };
  try {
    // The thread gets copies of the pointer and the request, so it can go on after this function
    // has returned.
    std::thread(readResponse, shared, request).detach();
  } catch (const std::system_error&) {
    outcome.Message = "no thread for the transfer";
    return outcome;
  }

  const steady::time_point start = steady::now();
  steady::time_point lastActivity = start;
  bool headDelivered = false;
  bool rateStarted = false;
  rateWindow rate(request);
  while (true) {
    std::unique_lock<std::mutex> held(shared->lock);
    // Wakes early for a new head, a piece or the end. A slice that passes with nothing is no
    // error: the checks below run either way.
    shared->changed.wait_for(held, kSlice, [&] {
      return (shared->headReady && !headDelivered) || !shared->pieces.empty() || shared->finished;
    });
    // Looked at before anything is handed over, so pieces still queued are dropped on a cancel.
    if (request.Cancel && request.Cancel->load()) {
      held.unlock();
      abandon();
      outcome.End = transferEnd::cancelled;
      outcome.HeadReceived = headDelivered;
      return outcome;
    }
    // The deadline and the rate, whatever keeps arriving; the stall and the connection
    // below, when nothing does.
    if (shared->requestSent && !rateStarted) {
      // Counted from the recorded moment, not from now, since this loop may notice it up to a
      // slice later.
      rate.start(shared->sentAt);
      rateStarted = true;
    }
    // A finished transfer whose pieces have all been taken is exempt: it can no longer be late,
    // and its result should stand.
    if (!shared->finished || !shared->pieces.empty()) {
      const steady::time_point now = steady::now();
      std::string why;
      if (pastDeadline(request, now))
        why = deadlineMessage(request);
      else if (rate.tooSlow(now))
        why = tooSlowMessage(request, rate.bytes());
      if (!why.empty()) {
        held.unlock();
        abandon();
        outcome.End = transferEnd::timedOut;
        outcome.HeadReceived = headDelivered;
        outcome.Message = why;
        return outcome;
      }
    }
    if (shared->headReady && !headDelivered) {
      const responseHead head = shared->head;
      // The receiver is called without the lock, so however long it takes, the reading thread is
      // not kept from the exchange.
      held.unlock();
      headDelivered = true;
      outcome.HeadReceived = true;
      lastActivity = steady::now();
      const bool wanted = receiver.Head(head);
      {
        std::lock_guard<std::mutex> again(shared->lock);
        shared->bodyWanted = wanted;
        shared->decided = true;
        shared->changed.notify_all();
      }
      // No abandon is needed here: the reading thread sees the refusal in bodyWanted and ends by
      // itself.
      if (!wanted) {
        outcome.End = transferEnd::stopped;
        return outcome;
      }
      continue;
    }
    // Comes before the test for the end, so pieces queued before the end, or before a failure,
    // still reach the receiver.
    if (!shared->pieces.empty()) {
      std::string piece = std::move(shared->pieces.front());
      shared->pieces.pop_front();
      shared->buffered -= piece.size();
      // The reading thread may be waiting for room in the queue.
      shared->changed.notify_all();
      held.unlock();
      lastActivity = steady::now();
      // Counted when taken from the queue. The rate is running by then, as a piece exists only
      // after the request was sent.
      rate.add(piece.size());
      if (!receiver.Body(piece)) {
        abandon();
        outcome.End = transferEnd::stopped;
        return outcome;
      }
      continue;
    }
    if (shared->finished) {
      const DWORD failure = shared->failure;
      const bool beforeHead = shared->failedBeforeHead;
      const bool sent = shared->requestSent;
      held.unlock();
      if (failure == ERROR_SUCCESS) {
        outcome.End = transferEnd::complete;
      } else if (failure == ERROR_WINHTTP_TIMEOUT || failure == WSAETIMEDOUT) {
        outcome.End = transferEnd::timedOut;
        // A WinHTTP time-out before the request was out belongs to connecting; any later one is
        // the server's silence.
        outcome.Message = beforeHead && !sent ? connectTimeoutMessage(request) : stallMessage(request);
      } else {
        outcome.End = transferEnd::failed;
        outcome.Message = describe(failure);
      }
      return outcome;
    }
    // The time-outs: for connecting until the request is out, then for every wait.
    const bool sent = shared->requestSent;
    // Keeps the time spent connecting out of the stall. If connecting took 4 s and StallTimeout is
    // 5 s, the stall is declared after 9 s, not after 5.
    if (sent && !headDelivered) lastActivity = std::max(lastActivity, shared->sentAt);
    held.unlock();
    const steady::time_point now = steady::now();
    // Until the request is out only ConnectTimeout applies, and afterwards only StallTimeout, so
    // at most one of the two is true.
    const bool connectOver = !sent && now - start > request.ConnectTimeout;
    const bool stalled = sent && now - lastActivity > request.StallTimeout;
    if (connectOver || stalled) {
      abandon();
      outcome.End = transferEnd::timedOut;
      outcome.Message = connectOver ? connectTimeoutMessage(request) : stallMessage(request);
      return outcome;
    }
  }
}

}  // namespace launcher_fetch::detail
