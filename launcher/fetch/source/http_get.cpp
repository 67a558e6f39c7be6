/*
 * Makes GET requests one hop at a time and, on top of that, reads small documents whole into
 * memory. getFollowingRedirects calls runTransfer once per hop and wraps the caller's receiver, so
 * a redirect's head stays inside while the final response passes through. fetchDocument supplies a
 * receiver that records the status, the server time and a bounded body, then judges them once the
 * transfer is over. Transport trouble and refused redirects come back in Error, but a stop asked
 * for by the receiver leaves Error empty, so the caller has to look at what its receiver recorded.
 */
#include "http_get.h"

namespace launcher_fetch::detail {
namespace {

constexpr int kMostRedirects = 5;

bool isRedirect(int status) {
  // Other 3xx answers, such as 304, count as final responses and go to the receiver.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

getOutcome getFollowingRedirects(const std::string& url, std::int64_t rangeFrom, bool fresh, requestKind kind,
                                 const transportOptions& options, const std::atomic<bool>* cancel,
                                 const transferReceiver& receiver) {
  getOutcome outcome;
  // Taken once before the loop, so all hops of a document share it: with 10 s allowed, a redirect
  // that took 4 s leaves 6 s for the rest.
  const auto deadline = std::chrono::steady_clock::now() + options.DocumentDeadline;
  auto address = parseWebAddress(url);
  if (!address) {
    outcome.Error = address.err.message;
    return outcome;
  }
  if (auto refused = checkTransportPolicy(address.value, options.AllowPlainHttpToRemoteHosts)) {
    outcome.Error = refused.message;
    return outcome;
  }
  for (int redirects = 0;; ++redirects) {
    outcome.FinalURL = address.value.text();
    transferRequest request;
    request.Address = address.value;
    request.RangeFrom = rangeFrom;
    request.Fresh = fresh;
    request.ConnectTimeout = options.ConnectTimeout;
    request.StallTimeout = options.StallTimeout;
    if (kind == requestKind::document) {
      request.Deadline = deadline;
      request.DeadlineLength = options.DocumentDeadline;
    } else {
      request.MinimumRate = options.MinimumFileRate;
    }
    request.CertificateAuthorityFile = options.CertificateAuthorityFile;
    request.Cancel = cancel;

    // A redirect's head is kept here; every other response goes to the receiver.
    std::string location;
    // Both a redirect and a receiver that wants no body end the transfer as stopped; this flag
    // tells them apart.
    bool redirected = false;
    transferReceiver inner;
    inner.Head = [&](const responseHead& head) {
      if (isRedirect(head.Status)) {
        redirected = true;
        location = head.Location;
        return false;
      }
      return receiver.Head(head);
    };
    inner.Body = receiver.Body;
    const transferOutcome transfer = runTransfer(request, inner);
    outcome.End = transfer.End;
    outcome.HeadReceived = transfer.HeadReceived;
    const std::string prefix = "GET " + outcome.FinalURL + ": ";
    if (!redirected) {
      if (transfer.End == transferEnd::cancelled) outcome.Error = prefix + "cancelled";
      if (transfer.End == transferEnd::timedOut || transfer.End == transferEnd::failed) {
        outcome.Error = prefix + transfer.Message;
      }
      return outcome;
    }
    // The transfer itself ended as stopped, yet each return below is a refusal and must read as a
    // failure.
    outcome.End = transferEnd::failed;
    // The counter holds the redirects already followed, so a sixth request (redirects == 5) may
    // still bring the answer, but not another redirect.
    if (redirects == kMostRedirects) {
      outcome.Error = prefix + "more than " + std::to_string(kMostRedirects) + " redirects";
      return outcome;
    }
    // Resolved against the address that has just answered, which after the first hop is no longer
    // `url`.
    auto next = resolveRedirect(address.value, location);
    if (!next) {
      outcome.Error = prefix + "redirect refused: " + next.err.message;
      return outcome;
    }
    // Refused in both directions, http to https included.
    if (next.value.Scheme != address.value.Scheme) {
      outcome.Error = prefix + "redirect to " + next.value.text() + " refused: it changes the scheme";
      return outcome;
    }
    if (auto refused = checkTransportPolicy(next.value, options.AllowPlainHttpToRemoteHosts)) {
      outcome.Error = prefix + "redirect to " + next.value.text() + " refused: " + refused.message;
      return outcome;
    }
    address = std::move(next);
  }
}

updater::result<fetchedDocument> fetchDocument(const std::string& url, updater::sizeLimit limit, bool fresh,
                                               const transportOptions& options, const std::atomic<bool>* cancel) {
  std::string body;
  int status = 0;
  std::int64_t serverTime = -1;
  bool tooLarge = false;
  transferReceiver receiver;
  receiver.Head = [&](const responseHead& head) {
    status = head.Status;
    serverTime = head.ServerTime;
    return status == 200;
  };
  receiver.Body = [&](std::string_view piece) {
    // Compares with the room left: with a limit of 100 and 90 held, 10 more bytes fit and 11 do
    // not. The body never grows past the limit, so the subtraction cannot go below zero.
    if (piece.size() > limit.Bytes - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  const getOutcome got = getFollowingRedirects(url, 0, fresh, requestKind::document, options, cancel, receiver);
  // Transport errors come first, because without a head the status is still 0 and would be
  // reported as an HTTP status.
  if (!got.Error.empty()) return {{}, updater::fail(got.Error)};
  const std::string prefix = "GET " + got.FinalURL + ": ";
  if (status != 200) return {{}, httpStatusError(got.FinalURL, status)};
  if (tooLarge) return {{}, updater::fail(prefix + "more than " + std::string(limit.Name))};
  if (body.empty()) return {{}, updater::fail(prefix + "empty response")};
  return {{std::move(body), serverTime}, updater::ok()};
}

updater::error httpStatusError(const std::string& url, int status) {
  updater::error e = updater::fail("GET " + url + ": HTTP status " + std::to_string(status));
  e.notFound = status == 404 || status == 410;
  return e;
}

}  // namespace launcher_fetch::detail
