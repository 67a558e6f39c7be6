// The one-time health token of an applying run. It becomes the file name of the health
// marker ("<token>.ok" in "updates/launcher_health"), so it must be a single plain file
// name that every Windows file system can hold: no separators, no volume colon, no
// control characters, none of < > " | ? *, not "." or "..", not ending in a blank or a
// dot, and no device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and their
// superscript forms) alone or before a dot, in any case.
#pragma once

#include <string>
#include <string_view>

namespace updater {

bool isValidHealthToken(std::string_view token);

// "<install>/updates/launcher_health/<token>.ok", with the install directory and the
// token used exactly as given: where the new launcher confirms its health.
std::string healthMarkerPath(const std::string& installDir, const std::string& token);

}  // namespace updater
