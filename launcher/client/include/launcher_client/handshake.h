// The launcher's side of the health handshake. After replacing the files, the updater
// starts the new launcher as `qel_vyn_launcher.exe --update-health-token <token>` and
// waits up to 20 seconds for the marker file "<token>.ok" holding "OK" in
// "<install>/updates/launcher_health". A launcher that is not confirmed in time is ended
// and the previous files are put back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_client/error.h"

namespace launcher_client {

inline constexpr std::string_view kHealthTokenOption = "--update-health-token";

// The token when the launcher was started by the updater: `arguments` (those after the
// program name) begin with "--update-health-token" and a token that the updater's own
// rule accepts, as two separate words, which is exactly how the updater passes them.
// Later arguments are left to the launcher. Anything else is an ordinary start: the
// option elsewhere, written with "=", without a token, or with a token the updater would
// never pass.
std::optional<std::string> startedByUpdate(const std::vector<std::string>& arguments);

// Confirms the launcher's health: writes "OK" and a line feed to the marker file for
// `token` under `installDir` (the directory the launcher gave the updater with
// -install-dir), creating the "launcher_health" folder when missing. The marker is
// written through a temporary file and a rename, so the updater never reads a part of
// it. Refuses, writing nothing, a token that the updater's rule refuses.
error confirmHealth(const std::string& installDir, const std::string& token);

// A fresh one-time token for an applying run: 32 lower-case hexadecimal digits made from
// the system's random bytes, so that it always passes the updater's rule.
result<std::string> makeHealthToken();

}  // namespace launcher_client
