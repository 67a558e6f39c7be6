// GET requests as the library makes them: the address and every redirect checked against
// the transport rules, and small documents read whole within a limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher_platform/error.h"
#include "http_transfer.h"
#include "launcher_fetch/transport_options.h"
#include "trust/signature.h"

namespace launcher_fetch::detail {

struct getOutcome {
  transferEnd End = transferEnd::failed;
  bool HeadReceived = false;
  std::string FinalURL;  // after redirects
  std::string Error;     // for cancelled, timedOut and failed: "GET <address>: what happened"
};

// What bounds a request beyond the connect and stall time-outs: a document (pointer,
// signature, manifest) must be complete within DocumentDeadline of its first request,
// redirects included; a file must keep to MinimumFileRate.
enum class requestKind { document, file };

// Follows up to 5 redirects, each to the same scheme and allowed by the transport rules;
// the receiver sees only the last response. `url` must pass the rules too.
getOutcome getFollowingRedirects(const std::string& url, std::int64_t rangeFrom, bool fresh, requestKind kind,
                                 const transportOptions& options, const std::atomic<bool>* cancel,
                                 const transferReceiver& receiver);

// "GET <url>: HTTP status <status>", marked not found for 404 and 410.
updater::error httpStatusError(const std::string& url, int status);

struct fetchedDocument {
  std::string Bytes;
  std::int64_t ServerTime = -1;  // the answering server's Date, Unix seconds; -1 when it gave none
};

// A whole document answered with status 200, at most `limit` bytes, or the error.
updater::result<fetchedDocument> fetchDocument(const std::string& url, updater::sizeLimit limit, bool fresh,
                                               const transportOptions& options, const std::atomic<bool>* cancel);

}  // namespace launcher_fetch::detail
